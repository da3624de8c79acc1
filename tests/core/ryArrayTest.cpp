/*
 * Exercises ryArray: growth in blocks of 32 slots, deletion of owned members only, removing,
 * swapping and shifting slots, a base index that offsets every index, and lookup by name. Counted
 * tracks live instances, and TearDown clears the array and requires zero live instances, so every
 * test also proves it leaks nothing. Column gives the name lookups a GetName to call.
 */
#include "ryArray.h"

#include "ryVector3.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Counts its live instances, so a test sees exactly which members were deleted.
struct Counted {
    explicit Counted(int v) : value(v) { ++sLive; }
    // Copying is deleted, so the array can only hold and delete the pointer it was given.
    Counted(const Counted&) = delete;
    ~Counted() { --sLive; }

    int value;
    static int sLive;
};
int Counted::sLive = 0;

struct Column {
    explicit Column(const char* name) : mName(name) {}
    const ryString& GetName() const { return mName; }
    ryString mName;
};

class ryArrayTest : public ::testing::Test {
protected:
    void TearDown() override {
        // ClearAll deletes the owned members left by a test, so the count afterwards catches owned
        // members the array lost track of.
        array.ClearAll();
        EXPECT_EQ(Counted::sLive, 0);
    }

    // The values of slots 0..n-1, -1 for an empty slot.
    std::vector<int> Values(int32_t n) const {
        std::vector<int> values;
        for (int32_t i = 0; i < n; ++i)
            values.push_back(array.GetAt(i) ? array.GetAt(i)->value : -1);
        return values;
    }

    ryArray<Counted> array;
};

} // namespace

// Instantiated in full so that every member compiles.
template class ryArray<Column>;
template class ryVector3<int, ryString, double>;

TEST_F(ryArrayTest, SetAtGrowsInBlocksAndOutOfRangeReadsAreNull) {
    Counted* member = new Counted(40);
    EXPECT_EQ(array.SetAt(member, 40, true)->GetMember(), member);
    // Index 40 needs 41 slots, rounded up to the next multiple of 32, which is 64; every other
    // slot stays empty.
    EXPECT_EQ(array.GetCount(), 64);
    EXPECT_EQ(array.GetAt(40), member);
    for (int32_t index : {-1, 0, 39, 41, 63, 64, 1000})
        EXPECT_EQ(array.GetAt(index), nullptr) << index;

    // A null member is refused with a null item. Index 64, one past the end, adds one more block:
    // 96.
    EXPECT_EQ(array.SetAt(nullptr, 3, true), nullptr);
    EXPECT_EQ(array.SetAt(new Counted(1), 64, true)->GetMember()->value, 1);
    EXPECT_EQ(array.GetCount(), 96);
}

TEST_F(ryArrayTest, BlowUpRoundsUpAndNeverShrinks) {
    const struct {
        int32_t n;
        int32_t count;
    } cases[] = {{-1, 0}, {0, 0}, {1, 32}, {32, 32}, {33, 64}, {10, 64}, {65, 96}};
    for (const auto& c : cases) {
        EXPECT_TRUE(array.BlowUp(c.n));
        EXPECT_EQ(array.GetCount(), c.count) << c.n;
    }
    EXPECT_EQ(array.GetAt(95), nullptr);
}

TEST_F(ryArrayTest, ReplacingAnItemDeletesOnlyAnOwnedMember) {
    Counted kept(1);
    array.SetAt(&kept, 0, false);
    // Replacing the unowned kept does not delete it, so kept plus the new 2 make 2 live; replacing
    // the owned 2 with 3 deletes 2, still 2 live.
    array.SetAt(new Counted(2), 0, true);
    EXPECT_EQ(Counted::sLive, 2);
    array.SetAt(new Counted(3), 0, true);
    EXPECT_EQ(Counted::sLive, 2);
    EXPECT_EQ(array.GetAt(0)->value, 3);
    array.ClearAll();
    // Only the owned 3 is deleted; kept, never owned, lives on.
    EXPECT_EQ(Counted::sLive, 1);
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetAt(0), nullptr);
    array.SetAt(&kept, 5, false); // usable again after ClearAll
    EXPECT_EQ(array.GetAt(5), &kept);
}

TEST_F(ryArrayTest, RemoveAtDeletesOnRequestAndKeepsTheSlots) {
    Counted* kept = new Counted(0);
    array.SetAt(kept, 0, true);
    array.SetAt(new Counted(1), 1, false); // deleted by RemoveAt below despite owns = false
    // Removing with false leaves kept alive until the delete at the end. Removals at a negative
    // index, an empty slot or past the count do nothing, and the 32 slots stay.
    array.RemoveAt(0, false);
    array.RemoveAt(1, true);
    for (int32_t index : {-1, 1, 2, 32})
        array.RemoveAt(index, true);
    EXPECT_EQ(Counted::sLive, 1);
    EXPECT_EQ(Values(2), (std::vector<int>{-1, -1}));
    EXPECT_EQ(array.GetCount(), 32);
    delete kept;
}

TEST_F(ryArrayTest, SwapExchangesOnlyTwoOccupiedSlots) {
    array.SetAt(new Counted(0), 0, true);
    array.SetAt(new Counted(1), 1, true);
    array.SetAt(new Counted(3), 3, true);
    array.Swap(0, 3);
    EXPECT_EQ(Values(4), (std::vector<int>{3, 1, -1, 0}));
    // Swaps with an empty slot, an index past the count and a negative index each leave every slot
    // as it was.
    array.Swap(1, 2);
    array.Swap(1, 32);
    array.Swap(-1, 1);
    EXPECT_EQ(Values(4), (std::vector<int>{3, 1, -1, 0}));
}

TEST_F(ryArrayTest, MoveBackShiftsUpToTheLastUsedSlotAndGrows) {
    array.SetAt(new Counted(0), 0, true);
    array.SetAt(new Counted(1), 1, true);
    array.SetAt(new Counted(3), 3, true);
    // Slots 1 through the last used slot 3 move back by 2: 1 goes to 3, empty 2 to 4, 3 to 5.
    // Slots 1 and 2 are left empty.
    array.MoveBack(1, 2);
    EXPECT_EQ(Values(6), (std::vector<int>{0, -1, -1, 1, -1, 3}));

    // The member at 5 lands at 32, which needs 33 slots and so grows the array to 64.
    array.MoveBack(5, 27);
    EXPECT_EQ(array.GetCount(), 64);
    EXPECT_EQ(array.GetAt(32)->value, 3);
    EXPECT_EQ(array.GetAt(5), nullptr);

    array.MoveBack(33, 5); // past the last used slot
    array.MoveBack(0, 0);
    array.MoveBack(-1, 1);
    EXPECT_EQ(array.GetCount(), 64);
    EXPECT_EQ(array.GetAt(0)->value, 0);
}

TEST_F(ryArrayTest, BaseIndexShiftsEveryIndex) {
    // With base 1, index 0 lies below the base: it is refused and nothing grows. Index 32 then
    // fits into 32 slots.
    array.SetBaseIndex(1);
    Counted below(0);
    EXPECT_EQ(array.SetAt(&below, 0, false), nullptr);
    EXPECT_EQ(array.GetCount(), 0);

    array.SetAt(new Counted(1), 1, true);
    array.SetAt(new Counted(32), 32, true);
    EXPECT_EQ(array.GetCount(), 32);
    EXPECT_EQ(array.GetAt(1)->value, 1);
    EXPECT_EQ(array.GetAt(0), nullptr);
    array.Swap(1, 32);
    EXPECT_EQ(array.GetAt(1)->value, 32);
    array.RemoveAt(1, true);
    EXPECT_EQ(array.GetAt(1), nullptr);
}

// Lookup is exact and case-sensitive; the first match wins, so "id" finds slot 0, not 3. The empty
// name finds the column named empty. With base 1 the reported index shifts, so slot 4 is reported
// as 5.
TEST(ryArrayNames, FirstExactMatchWins) {
    ryArray<Column> columns;
    EXPECT_EQ(columns.GetMemberByName("id"), nullptr);
    EXPECT_EQ(columns.GetIndexByName(""), -1);

    Column* id = new Column("id");
    Column* empty = new Column("");
    columns.SetAt(id, 0, true);
    columns.SetAt(empty, 2, true);
    columns.SetAt(new Column("id"), 3, true);
    columns.SetAt(new Column("Name"), 4, true);

    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"id", 0}, {"", 2}, {"Name", 4}, {"name", -1}, {"i", -1}, {"id ", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(columns.GetIndexByName(c.name), c.index) << c.name;
        EXPECT_EQ(columns.GetMemberByName(c.name), c.index < 0 ? nullptr : columns.GetAt(c.index))
            << c.name;
    }
    EXPECT_EQ(columns.GetMemberByName(""), empty);

    columns.SetBaseIndex(1);
    EXPECT_EQ(columns.GetIndexByName("Name"), 5);
    EXPECT_EQ(columns.GetMemberByName("id"), id);
}
