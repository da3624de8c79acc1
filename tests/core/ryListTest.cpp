/*
 * Tests ryList, a list of member pointers whose items each record whether they own, and so delete,
 * their member, together with its built-in cursor, and the derived lists ryStringList and
 * rySortList. Counted tracks live instances, so ryListTest's TearDown can catch an owned member
 * that was leaked or deleted twice. The cases cover removing a pointer held by two items, removing
 * during cursor iteration, positional access, Clear, copies, byte-wise search, and the order
 * rySortList keeps on every insertion path.
 */
#include "ryList.h"

#include "rySortList.h"
#include "ryStringList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Counts its live instances, so a test sees exactly which members were deleted.
struct Counted {
    explicit Counted(char v) : value(v) { ++sLive; }
    // Copies must be counted too, because Append(Counted) and list copies create members through
    // the copy constructor.
    Counted(const Counted& other) : value(other.value) { ++sLive; }
    ~Counted() { --sLive; }

    char value;
    static int sLive;
};
// The count is shared by all tests, and each fixture test must bring it back to zero.
int Counted::sLive = 0;

using List = ryList<Counted>;

// Members in list order as one character each.
template <class L>
std::string Values(const L& list) {
    std::string values;
    for (auto* member : list)
        values += member->value;
    return values;
}

// Appends one owned Counted per character at the tail and returns the list so calls can chain.
List& Fill(List& list, const char* values) {
    for (const char* v = values; *v; ++v)
        list.AppendPtr(new Counted(*v), true);
    return list;
}

class ryListTest : public ::testing::Test {
protected:
    // Runs after each fixture test: a leak leaves the count above zero, and a double delete drives
    // it below zero.
    void TearDown() override { EXPECT_EQ(Counted::sLive, 0); }
};

// A member with a key of its own, returned by value.
struct Entry {
    Entry(const char* text, int number) : key(text), id(number) {}
    ryString GetSortKey() const { return key; }
    ryString key;
    int id;
};

// Puts a | after each string so that an empty string still shows as its own field.
std::string Texts(const ryList<ryString>& list) {
    std::string texts;
    for (const ryString* text : list)
        texts += std::string(text->GetText()) + "|";
    return texts;
}

} // namespace

TEST_F(ryListTest, RemovePtrOfAMemberHeldTwice) {
    Counted* member = new Counted('m');
    {
        List list;
        // The same pointer is held by two items, neither of which owns it.
        list.AppendPtr(member, false);
        List::Item* second = list.AppendPtr(member, false);
        // Deleting through RemovePtr takes out only the first holder and deletes the member even
        // though no item owned it; the count drops from 2 to 1.
        EXPECT_TRUE(list.RemovePtr(member, true));
        EXPECT_EQ(Counted::sLive, 0);
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetHead(), second);
        EXPECT_EQ(list.GetTail(), second);
    } // the remaining item does not own the deleted member

    // While iterating, the holder being visited goes, even when another holder comes first.
    member = new Counted('m');
    {
        List list;
        List::Item* first = list.AppendPtr(member, false);
        list.AppendPtr(member, false);
        Fill(list, "x");
        // GetFirst resets the cursor and the two GetNext calls move it onto the second holder, so
        // RemovePtr takes that item and leaves the first one.
        list.GetFirst();
        list.GetNext();
        list.GetNext();
        EXPECT_TRUE(list.RemovePtr(member, true));
        EXPECT_EQ(Counted::sLive, 1);
        EXPECT_EQ(list.GetHead(), first);
        EXPECT_EQ(list.GetCount(), 2);
        // Iteration continues from the removed item with x.
        EXPECT_EQ(list.GetNext()->value, 'x');
    }

    member = new Counted('m');
    List list;
    Fill(list, "a");
    list.AppendPtr(member, true);
    list.AppendPtr(member, false);
    // Without deletion, both items holding the pointer go, the owning one included, and the member
    // stays alive, so a and m are both counted.
    EXPECT_TRUE(list.RemovePtr(member, false));
    EXPECT_EQ(Counted::sLive, 2);
    EXPECT_EQ(Values(list), "a");
    EXPECT_FALSE(list.RemovePtr(member, false));
    EXPECT_FALSE(list.RemovePtr(nullptr, true));
    // No item holds the member any more, so the test deletes it itself.
    delete member;
}

TEST_F(ryListTest, RemovingDuringIterationKeepsTheIterationGoing) {
    const struct {
        char visit;
        char remove;
        bool byItem;
        const char* visited;
        const char* remaining;
    } cases[] = {
        {'a', 'a', false, "abcd", "bcd"}, // the visited member: first
        {'b', 'b', false, "abcd", "acd"}, // ... middle
        {'d', 'd', false, "abcd", "abc"}, // ... last
        {'b', 'b', true, "abcd", "acd"},  // ... through Remove(item)
        {'b', 'c', false, "abd", "abd"},  // the member visited next
        {'c', 'a', false, "abcd", "bcd"}, // a member already visited
        {'a', 'd', true, "abc", "abc"},   // the tail, through Remove(item)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.visit) + " removes " + c.remove);
        List list;
        Fill(list, "abcd");
        std::string visited;
        list.GetFirst();
        // GetNext must keep working after the current or the next item is removed. A member
        // removed before the cursor reaches it is never visited, as in the abd case.
        while (Counted* member = list.GetNext()) {
            visited += member->value;
            if (member->value != c.visit)
                continue;
            // The item to remove is found by walking from the head, which leaves the cursor where
            // it is.
            List::Item* item = list.GetHead();
            while (item->GetMember()->value != c.remove)
                item = item->GetNext();
            if (c.byItem)
                list.Remove(item);
            else
                EXPECT_TRUE(list.RemovePtr(item->GetMember(), true));
        }
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(Values(list), c.remaining);
        // In every case exactly one of the four owned members was removed and deleted.
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_EQ(Counted::sLive, 3);
    }
}

TEST_F(ryListTest, AppendAtFrontAndPositionalAccess) {
    List list;
    // A null pointer is refused: no item is made and the count stays at zero.
    EXPECT_EQ(list.AppendPtr(nullptr, true), nullptr);
    Fill(list, "bc");
    // Append copies the temporary into a new owned member at the front, and the temporary is
    // destroyed at the end of the statement.
    list.Append(Counted('a'), true);
    list.AppendPtr(new Counted('d'), true, false);
    EXPECT_EQ(Values(list), "abcd");
    EXPECT_EQ(list.GetHead()->GetPrev(), nullptr);
    EXPECT_EQ(list.GetTail()->GetNext(), nullptr);
    EXPECT_EQ(list.GetAt(2)->value, 'c');
    // Positions count from zero, and an index past the end or below zero gives null.
    EXPECT_EQ(list.GetAt(4), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetCount(), 4);
}

TEST_F(ryListTest, RemoveNullAndClear) {
    Counted kept('k');
    List list;
    Fill(list, "ab");
    // kept lives on the stack and is not owned, so Clear must not delete it; the single live
    // instance after Clear is kept.
    list.AppendPtr(&kept, false);
    list.Remove(nullptr);
    EXPECT_EQ(list.GetCount(), 3);

    list.GetFirst();
    list.GetNext();
    list.Clear();
    EXPECT_EQ(Counted::sLive, 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr); // the cursor went with the items

    // The list stays usable after Clear.
    Fill(list, "c");
    EXPECT_EQ(Values(list), "c");
}

TEST_F(ryListTest, CopiesAreDeepAndOwned) {
    Counted kept('k');
    List source;
    Fill(source, "ab");
    source.AppendPtr(&kept, false);

    // Copy construction and assignment give every item its own owned copy of the member, even
    // where the source item did not own it. That makes 3 live members in the source and 3 in each
    // copy, and assigned's old xyz are deleted.
    List copy(source);
    List assigned;
    Fill(assigned, "xyz");
    assigned = source;
    // Assigning a list to itself through a const reference must leave it intact.
    assigned = static_cast<const List&>(assigned);
    EXPECT_EQ(Counted::sLive, 3 + 3 + 3);
    for (const List* list : {&copy, &assigned}) {
        EXPECT_EQ(Values(*list), "abk");
        for (List::Item* item = list->GetHead(); item; item = item->GetNext())
            EXPECT_TRUE(item->GetOwns());
        EXPECT_NE(list->GetTail()->GetMember(), &kept);
    }
    source.Clear();
    // Clearing the source leaves the copy unchanged, because the copy shares no members with it.
    EXPECT_EQ(Values(copy), "abk");
}

TEST(ryListStrings, GetMemberPositionComparesBytes) {
    ryStringList list;
    for (const char* text : {"alpha", "", "beta", "alpha"})
        list.Append(text);
    // Of the two equal alpha entries, the first one's position is returned.
    EXPECT_EQ(list.GetMemberPosition(ryString("alpha")), 0);
    EXPECT_EQ(list.GetMemberPosition(ryString("")), 1);
    EXPECT_EQ(list.GetMemberPosition(ryString("beta")), 2);
    EXPECT_EQ(list.GetMemberPosition(ryString("alph")), -1);
    EXPECT_EQ(list.GetMemberPosition(ryString("Beta")), -1);

    ryString withZero;
    // Comparison uses the stored length: al with a zero byte and x, four bytes in all, does not
    // match alpha, and it is found once it is added.
    withZero.Assign("al\0x", 4);
    EXPECT_EQ(list.GetMemberPosition(withZero), -1);
    list.Append(withZero);
    EXPECT_EQ(list.GetMemberPosition(withZero), 4);
}

TEST(rySortList, EqualKeysGoBeforeEarlierOnes) {
    rySortList<Entry> list;
    Entry* firstB = new Entry("b", 1);
    Entry* a = new Entry("a", 2);
    Entry* secondB = new Entry("b", 3);
    for (Entry* entry : {firstB, a, secondB})
        list.AppendPtr(entry, true);
    std::vector<Entry*> order;
    for (Entry* entry : list)
        order.push_back(entry);
    // Sorting uses GetSortKey. The later b (id 3) is placed in front of the earlier b (id 1), and
    // a comes first.
    EXPECT_EQ(order, (std::vector<Entry*>{a, secondB, firstB}));
}

TEST(rySortList, EveryInsertionPathSortsByBytes) {
    rySortList<ryString> list;
    list.Append("abc");
    list.Append("a", true); // atFront has no say
    list.AppendPtr(new ryString("\xe4"), true);
    list.Append("ab");
    list.Append("b");
    list.Append("");
    // The empty string sorts first and a prefix comes before its longer forms. The byte 0xe4 sorts
    // after every ASCII letter, so bytes are compared as unsigned values.
    EXPECT_EQ(Texts(list), "|a|ab|abc|b|\xe4|");

    rySortList<ryString> copy(list);
    rySortList<ryString> assigned;
    assigned.Append("zz");
    // The old zz in assigned is replaced by the sorted contents of list.
    assigned = list;
    EXPECT_EQ(Texts(copy), Texts(list));
    EXPECT_EQ(Texts(assigned), Texts(list));

    // Assignment through the base class still inserts through the sorted AppendPtr.
    ryStringList unsorted;
    for (const char* text : {"c", "a", "b"})
        unsorted.Append(text);
    ryStringList& base = copy;
    base = unsorted;
    // The unsorted source order c, a, b comes out sorted in copy.
    EXPECT_EQ(Texts(copy), "a|b|c|");
}
