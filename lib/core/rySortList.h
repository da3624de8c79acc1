#pragma once

#include "ryList.h"
#include "ryString.h"

#include <cstring>

// The key by which a rySortList orders its members: a member's GetSortKey(), or the string
// itself for lists of strings.
template <class T>
struct rySortKey {
    // decltype(auto) keeps a key returned by value alive in the caller's const reference.
    static decltype(auto) Get(const T& member) { return member.GetSortKey(); }
};
template <>
struct rySortKey<ryString> {
    static const ryString& Get(const ryString& member) { return member; }
};

// A ryList kept in ascending key order. Keys compare as bytes, the terminator included, so a
// key that is a prefix of another sorts first; a new member goes before members with an equal
// key. Not synchronised.
template <class T>
class rySortList : public ryList<T> {
public:
    using Item = typename ryList<T>::Item;

    rySortList() = default;
    rySortList(const rySortList& other) : ryList<T>() { this->CopyFrom(other); }
    rySortList& operator=(const rySortList& other) {
        ryList<T>::operator=(other);
        return *this;
    }

    // atFront is ignored: the key decides the place.
    Item* AppendPtr(T* member, bool owns, bool /*atFront*/ = false) override {
        if (!member)
            return nullptr;
        Item* item = new Item(member, owns); // linked into the list right below, which owns it
        const ryString& key = rySortKey<T>::Get(*member);
        if (!this->mHead) {
            this->mHead = this->mTail = item;
        } else if (Less(*this->mTail->GetMember(), key)) {
            this->LinkAfter(item, this->mTail);
        } else {
            Item* at = this->mHead;
            while (Less(*at->GetMember(), key))
                at = at->GetNext();
            this->LinkBefore(item, at);
        }
        ++this->mCount;
        return item;
    }

private:
    static bool Less(const T& member, const ryString& key) {
        const ryString& memberKey = rySortKey<T>::Get(member);
        int32_t shorter =
            memberKey.GetLength() < key.GetLength() ? memberKey.GetLength() : key.GetLength();
        return std::memcmp(memberKey.GetText(), key.GetText(), size_t(shorter) + 1) < 0;
    }
};
