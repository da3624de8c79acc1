#pragma once

#include "ryString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One occupied slot of a ryArray. Destroying it deletes the member when it owns it.
template <class T>
class ryArrayItem {
public:
    ryArrayItem(T* member, bool owns) : mMember(member), mOwns(owns) {}
    ryArrayItem(const ryArrayItem&) = delete;
    ryArrayItem& operator=(const ryArrayItem&) = delete;
    virtual ~ryArrayItem() {
        if (mOwns)
            delete mMember;
    }

    T* GetMember() const { return mMember; }
    bool GetOwns() const { return mOwns; }
    void SetOwns(bool owns) { mOwns = owns; }

private:
    T* mMember;
    bool mOwns;
};

// Sparse array of pointers with per-slot ownership. The slot array grows in blocks of 32 and
// never shrinks until ClearAll. Every index a caller passes or gets back is reduced by the base
// index (0 as constructed), so an array with base 1 takes indices 1..GetCount(). Slots may be
// empty. Not synchronised.
template <class T>
class ryArray {
public:
    using Item = ryArrayItem<T>;
    static constexpr int32_t kBlock = 32;

    ryArray() = default;
    ryArray(const ryArray&) = delete;
    ryArray& operator=(const ryArray&) = delete;
    virtual ~ryArray() { ClearAll(); }

    // Stores member at index, destroying an item already there; null when the index lies below
    // the base index, member is null or the array cannot grow.
    Item* SetAt(T* member, int32_t index, bool owns) {
        int64_t slot = int64_t(index) - mBaseIndex;
        if (!member || slot < 0 || slot >= INT32_MAX || !BlowUp(int32_t(slot + 1)))
            return nullptr;
        delete mSlots[slot];
        mSlots[slot] = new Item(member, owns); // the slot owns it until ClearAll or RemoveAt
        return mSlots[slot];
    }

    Item* GetItemAt(int32_t index) const {
        int32_t slot = ToSlot(index);
        return slot < 0 ? nullptr : mSlots[slot];
    }
    T* GetAt(int32_t index) const {
        Item* item = GetItemAt(index);
        return item ? item->GetMember() : nullptr;
    }

    // Grows to at least n slots, rounded up to a whole block; false when out of memory.
    bool BlowUp(int32_t n) {
        if (mCount >= n)
            return true;
        int64_t rounded = (int64_t(n) + kBlock - 1) / kBlock * kBlock;
        void* slots = nullptr;
        if (rounded <= INT32_MAX)
            slots = mSlots ? std::realloc(mSlots, size_t(rounded) * sizeof(Item*))
                           : std::calloc(size_t(rounded), sizeof(Item*));
        if (!slots) {
            std::fputs("ryArray::BlowUp() Out of memory\n", stderr);
            return false;
        }
        mSlots = static_cast<Item**>(slots);
        for (int64_t i = mCount; i < rounded; ++i)
            mSlots[i] = nullptr;
        mCount = int32_t(rounded);
        return true;
    }

    // Destroys the item at index (deleting its member only when deleteMember) and empties the
    // slot; the slot count stays.
    void RemoveAt(int32_t index, bool deleteMember) {
        int32_t slot = ToSlot(index);
        if (slot < 0 || !mSlots[slot])
            return;
        mSlots[slot]->SetOwns(deleteMember);
        delete mSlots[slot];
        mSlots[slot] = nullptr;
    }

    // Exchanges two occupied slots; anything else is ignored.
    void Swap(int32_t i, int32_t j) {
        int32_t first = ToSlot(i);
        int32_t second = ToSlot(j);
        if (first < 0 || second < 0 || !mSlots[first] || !mSlots[second])
            return;
        Item* item = mSlots[first];
        mSlots[first] = mSlots[second];
        mSlots[second] = item;
    }

    // Shifts the slots from `from` up to the last occupied one n places towards the end,
    // leaving the n slots from `from` on empty.
    void MoveBack(int32_t from, int32_t n) {
        int32_t first = ToSlot(from);
        int32_t last = GetLastUsedSlot();
        if (first < 0 || n <= 0 || first > last || int64_t(last) + n >= INT32_MAX ||
            !BlowUp(last + n + 1))
            return;
        std::memmove(mSlots + first + n, mSlots + first, size_t(last - first + 1) * sizeof(Item*));
        for (int32_t slot = first; slot < first + n; ++slot)
            mSlots[slot] = nullptr;
    }

    void ClearAll() {
        for (int32_t slot = 0; slot < mCount; ++slot)
            delete mSlots[slot];
        std::free(mSlots);
        mSlots = nullptr;
        mCount = 0;
    }

    // The number of slots, empty ones included.
    int32_t GetCount() const { return mCount; }
    int32_t GetBaseIndex() const { return mBaseIndex; }
    void SetBaseIndex(int32_t base) { mBaseIndex = base; }

    // For members with a ryString GetName(): the first member whose name has the same bytes.
    T* GetMemberByName(const ryString& name) const {
        int32_t slot = FindName(name);
        return slot < 0 ? nullptr : mSlots[slot]->GetMember();
    }
    int32_t GetIndexByName(const ryString& name) const {
        int32_t slot = FindName(name);
        return slot < 0 ? -1 : int32_t(int64_t(slot) + mBaseIndex);
    }

private:
    // The slot of a caller's index, or -1 outside the slots.
    int32_t ToSlot(int32_t index) const {
        int64_t slot = int64_t(index) - mBaseIndex;
        return slot >= 0 && slot < mCount ? int32_t(slot) : -1;
    }

    int32_t GetLastUsedSlot() const {
        int32_t slot = mCount - 1;
        while (slot >= 0 && !mSlots[slot])
            --slot;
        return slot;
    }

    int32_t FindName(const ryString& name) const {
        for (int32_t slot = 0; slot < mCount; ++slot) {
            if (!mSlots[slot])
                continue;
            const ryString& memberName = mSlots[slot]->GetMember()->GetName();
            if (memberName.GetLength() == name.GetLength() &&
                std::memcmp(memberName.GetText(), name.GetText(), size_t(name.GetLength())) == 0)
                return slot;
        }
        return -1;
    }

    int32_t mCount = 0;
    int32_t mBaseIndex = 0;
    Item** mSlots = nullptr;
};
