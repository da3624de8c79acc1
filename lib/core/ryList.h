#pragma once

#include <cstdint>
#include <cstring>

// One link of a ryList. Destroying an item unlinks it from its neighbours and deletes the
// member when the item owns it.
template <class T>
class ryListItem {
public:
    ryListItem(T* member, bool owns) : mMember(member), mOwns(owns) {}
    ryListItem(const ryListItem&) = delete;
    ryListItem& operator=(const ryListItem&) = delete;
    virtual ~ryListItem() {
        if (mNext)
            mNext->mPrev = mPrev;
        if (mPrev)
            mPrev->mNext = mNext;
        if (mOwns)
            delete mMember;
    }

    T* GetMember() const { return mMember; }
    ryListItem* GetNext() const { return mNext; }
    ryListItem* GetPrev() const { return mPrev; }
    bool GetOwns() const { return mOwns; }
    void SetOwns(bool owns) { mOwns = owns; }

private:
    template <class>
    friend class ryList;

    ryListItem* mNext = nullptr;
    ryListItem* mPrev = nullptr;
    T* mMember;
    bool mOwns;
};

// Doubly linked list of pointers with per-item ownership and a cursor. The cursor names the
// item the running iteration visits next, so the loop body may remove the member it is
// visiting:
//     list.GetFirst();
//     while (T* member = list.GetNext())
//         if (Done(member)) list.RemovePtr(member, true);
// Not synchronised.
template <class T>
class ryList {
public:
    using Item = ryListItem<T>;

    ryList() = default;
    ryList(const ryList& other) { CopyFrom(other); }
    ryList& operator=(const ryList& other) {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }
    virtual ~ryList() { Clear(); }

    // Every insertion goes through here, so a sorted list orders all of them. Null when member
    // is null.
    virtual Item* AppendPtr(T* member, bool owns, bool atFront = false) {
        if (!member)
            return nullptr;
        Item* item = new Item(member, owns); // linked into the list right below, which owns it
        if (!mHead) {
            mHead = mTail = item;
        } else if (atFront) {
            LinkBefore(item, mHead);
        } else {
            LinkAfter(item, mTail);
        }
        ++mCount;
        return item;
    }

    // Appends an owned copy of value.
    Item* Append(const T& value, bool atFront = false) {
        return AppendPtr(new T(value), true, atFront);
    }

    // deleteMember: removes one item holding member (the one being visited, else the first)
    // and deletes the member. Otherwise removes every item holding member and deletes nothing.
    bool RemovePtr(T* member, bool deleteMember) {
        bool removed = false;
        // Without a cursor nothing is being visited, and the first holder is the one to go.
        Item* visited = mCursor ? mCursor->mPrev : nullptr;
        if (visited && visited->mMember == member) {
            RemoveMatching(visited, deleteMember);
            if (deleteMember)
                return true;
            removed = true;
        }
        for (Item* item = mHead; item;) {
            Item* next = item->mNext;
            if (item->mMember == member) {
                RemoveMatching(item, deleteMember);
                if (deleteMember)
                    return true;
                removed = true;
            }
            item = next;
        }
        return removed;
    }

    void Remove(Item* item) {
        if (!item)
            return;
        if (mHead == item)
            mHead = item->mNext;
        if (mTail == item)
            mTail = item->mPrev;
        if (mCursor == item)
            mCursor = item->mNext;
        --mCount;
        delete item;
    }

    // Unlinks item and hands its member to the caller, who then owns it.
    T* Detach(Item* item) {
        if (!item)
            return nullptr;
        T* member = item->mMember;
        item->mOwns = false;
        Remove(item);
        return member;
    }

    void Clear() {
        while (mHead) {
            Item* item = mHead;
            mHead = item->mNext;
            delete item;
        }
        mHead = mTail = mCursor = nullptr;
        mCount = 0;
    }

    // Index of the first member with the same length and bytes (lists of strings), or -1.
    int32_t GetMemberPosition(const T& value) const {
        int32_t index = 0;
        for (Item* item = mHead; item; item = item->mNext, ++index)
            if (item->mMember->GetLength() == value.GetLength() &&
                std::memcmp(item->mMember->GetText(), value.GetText(), size_t(value.GetLength())) ==
                    0)
                return index;
        return -1;
    }

    // Moves the first item to the end (a loop's fairness rotation); the cursor stays valid.
    void RotateFirstToEnd() {
        Item* first = mHead;
        if (!first || !first->mNext)
            return;
        mHead = first->mNext;
        mHead->mPrev = nullptr;
        first->mNext = nullptr;
        LinkAfter(first, mTail);
    }

    void GetFirst() { mCursor = mHead; }
    // The member of the cursor item, advancing the cursor; null at the end.
    T* GetNext() {
        if (!mCursor)
            return nullptr;
        T* member = mCursor->mMember;
        mCursor = mCursor->mNext;
        return member;
    }

    int32_t GetCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    Item* GetHead() const { return mHead; }
    Item* GetTail() const { return mTail; }
    T* GetFirstMember() const { return mHead ? mHead->mMember : nullptr; }
    T* GetLastMember() const { return mTail ? mTail->mMember : nullptr; }
    T* GetAt(int32_t index) const {
        Item* item = mHead;
        for (; item && index > 0; --index)
            item = item->mNext;
        return index == 0 && item ? item->mMember : nullptr;
    }

    // Read-only walk that leaves the cursor alone; the body must not remove items.
    class ConstIterator {
    public:
        explicit ConstIterator(const Item* item) : mItem(item) {}
        T* operator*() const { return mItem->GetMember(); }
        ConstIterator& operator++() {
            mItem = mItem->GetNext();
            return *this;
        }
        bool operator!=(const ConstIterator& other) const { return mItem != other.mItem; }

    private:
        const Item* mItem;
    };
    ConstIterator begin() const { return ConstIterator(mHead); }
    ConstIterator end() const { return ConstIterator(nullptr); }

protected:
    void LinkBefore(Item* item, Item* at) {
        item->mNext = at;
        item->mPrev = at->mPrev;
        if (at->mPrev)
            at->mPrev->mNext = item;
        else
            mHead = item;
        at->mPrev = item;
    }
    void LinkAfter(Item* item, Item* at) {
        item->mPrev = at;
        item->mNext = at->mNext;
        if (at->mNext)
            at->mNext->mPrev = item;
        else
            mTail = item;
        at->mNext = item;
    }
    void CopyFrom(const ryList& other) {
        for (Item* item = other.mHead; item; item = item->mNext)
            Append(*item->mMember);
    }

    Item* mHead = nullptr;
    Item* mTail = nullptr;
    Item* mCursor = nullptr;
    int32_t mCount = 0;

private:
    void RemoveMatching(Item* item, bool deleteMember) {
        item->mOwns = deleteMember;
        Remove(item);
    }
};
