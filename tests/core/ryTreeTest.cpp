/*
 * Exercises ryTree<Counted, int> through insertion, key lookup, in-order fetching and destruction.
 * After each build it checks that the stored heights, balances and parent links match the tree's
 * real shape. Counted keeps a count of live instances. This lets a test tell which members the
 * tree deleted when it was destroyed: members appended with true are expected to be gone, and
 * members appended with false must survive. CheckSubtree walks the tree recursively and counts
 * nodes. InOrder drives the FetchFirst/FetchNext cursor, which starts from FetchFirst.
 */
#include "ryTree.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace {

// Counts its live instances, so a test sees exactly which members were deleted.
struct Counted {
    // Each construction raises the shared count and each destruction lowers it, so a test can
    // compare sLive against the members it still owns.
    explicit Counted(int v) : value(v) { ++sLive; }
    // With copying deleted, no hidden copy can change the live count.
    Counted(const Counted&) = delete;
    ~Counted() { --sLive; }
    bool operator<(const Counted& other) const { return value < other.value; }
    // The int overloads let a member be compared directly with a bare key of the tree's key type.
    bool operator<(int key) const { return value < key; }
    bool operator==(int key) const { return value == key; }

    int value;
    static int sLive;
};
// Every test expects the count to be back at this starting value once its trees and owned members
// are gone.
int Counted::sLive = 0;

using Tree = ryTree<Counted, int>;
using Item = Tree::Item;

int ValueOf(const Item* item) {
    // A null item reads as -1, so failure messages still print a value.
    return item ? item->GetMember()->value : -1;
}

// Checks the stored height, balance and parent links below node against the real shape and
// returns the real height.
int CheckSubtree(const Item* node, const Item* parent, int& nodes) {
    // An empty subtree has height 0, so a leaf comes out with height 1.
    if (!node)
        return 0;
    ++nodes;
    EXPECT_EQ(node->GetParent(), parent) << "at " << ValueOf(node);
    int left = CheckSubtree(node->GetLeft(), node, nodes);
    int right = CheckSubtree(node->GetRight(), node, nodes);
    // Balance is the left height minus the right height. For example, a node with only a leaf on
    // the left has left 1 and right 0, which gives balance 1 and height 2.
    EXPECT_EQ(node->GetBalance(), left - right) << "at " << ValueOf(node);
    EXPECT_LE(std::abs(left - right), 1) << "at " << ValueOf(node);
    EXPECT_EQ(node->GetHeight(), 1 + std::max(left, right)) << "at " << ValueOf(node);
    return 1 + std::max(left, right);
}

std::vector<int> InOrder(Tree& tree) {
    std::vector<int> values;
    tree.FetchFirst();
    Counted* member = nullptr;
    while (tree.FetchNext(member))
        values.push_back(member->value);
    // Once the cursor passes the last item, FetchNext must also leave the output member null.
    EXPECT_EQ(member, nullptr);
    return values;
}

} // namespace

// Explicit instantiation compiles every member of the template, including those no test calls.
template class ryTree<Counted, int>;

// Each insertion order needs a different rotation at the root. The test requires the same Item
// object to stay at the root, so rotations there must move members rather than relink the root
// item.
TEST(ryTree, ThreeKeysRotateWithoutReplacingTheRootItem) {
    // One case per rotation: single left, single right, double right, double left.
    const std::vector<std::vector<int>> orders = {{1, 2, 3}, {3, 2, 1}, {3, 1, 2}, {1, 3, 2}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        Tree tree;
        Item* first = tree.AppendPtr(new Counted(order[0]), true);
        for (size_t i = 1; i < order.size(); ++i)
            tree.AppendPtr(new Counted(order[i]), true);

        const Item* root = tree.GetRoot();
        EXPECT_EQ(root, first);
        EXPECT_EQ(ValueOf(root), 2);
        EXPECT_EQ(ValueOf(root->GetLeft()), 1);
        EXPECT_EQ(ValueOf(root->GetRight()), 3);
        int nodes = 0;
        // Three balanced nodes give height 2: a root with two leaves.
        EXPECT_EQ(CheckSubtree(root, nullptr, nodes), 2);
        EXPECT_EQ(nodes, 3);
        EXPECT_EQ(tree.GetCount(), 3);
    }
    // Each loop pass destroys its tree, and every member there was appended as owned, so none may
    // survive.
    EXPECT_EQ(Counted::sLive, 0);
}

TEST(ryTree, ManyKeysWithDuplicatesStayBalancedOrderedAndFindable) {
    std::vector<int> inserted;
    // These members are owned by the test and must outlive the tree that only points at them.
    std::vector<std::unique_ptr<Counted>> unowned;
    {
        Tree tree;
        // A fixed seed makes the key sequence the same on every run. Taking keys modulo 700 over
        // 1000 draws forces duplicates.
        unsigned seed = 12345;
        for (int i = 0; i < 1000; ++i) {
            seed = seed * 1103515245u + 12345u;
            int key = int((seed >> 8) % 700);
            inserted.push_back(key);
            // Every third member, 334 in all, is appended without ownership.
            if (i % 3 == 0) {
                unowned.push_back(std::make_unique<Counted>(key));
                tree.AppendPtr(unowned.back().get(), false);
            } else {
                tree.AppendPtr(new Counted(key), true);
            }
        }
        // Runs add the long chains a random order rarely makes.
        for (int key = 700; key < 764; ++key) {
            inserted.push_back(key);
            tree.AppendPtr(new Counted(key), true);
        }
        for (int key = 899; key >= 836; --key) {
            inserted.push_back(key);
            tree.AppendPtr(new Counted(key), true);
        }

        int nodes = 0;
        CheckSubtree(tree.GetRoot(), nullptr, nodes);
        // Duplicates are not merged: each insertion gets its own node.
        EXPECT_EQ(nodes, int(inserted.size()));
        EXPECT_EQ(tree.GetCount(), int(inserted.size()));

        std::vector<int> sorted = inserted;
        std::sort(sorted.begin(), sorted.end());
        // The in-order walk must produce all keys sorted, with each duplicate repeated.
        EXPECT_EQ(InOrder(tree), sorted);

        std::set<int> present(inserted.begin(), inserted.end());
        // The probe range covers keys below, between and above the inserted ones, including the
        // unused gap 764..835.
        for (int key = -5; key < 905; ++key) {
            const Item* item = tree.GetItem(key);
            if (present.count(key)) {
                ASSERT_NE(item, nullptr) << key;
                EXPECT_EQ(ValueOf(item), key);
            } else {
                EXPECT_EQ(item, nullptr) << key;
            }
        }
    }
    // After the tree is destroyed, only the 334 unowned members may still be alive.
    EXPECT_EQ(Counted::sLive, int(unowned.size()));
    unowned.clear();
    EXPECT_EQ(Counted::sLive, 0);
}

TEST(ryTree, EmptyTreeAndNullMember) {
    Tree tree;
    // A null member is rejected: the call returns null and nothing is counted.
    EXPECT_EQ(tree.AppendPtr(nullptr, true), nullptr);
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.GetItem(1), nullptr);
    EXPECT_TRUE(InOrder(tree).empty());
    Counted* member = nullptr;
    // On an empty tree, FetchNext must return false even when FetchFirst was never called.
    EXPECT_FALSE(tree.FetchNext(member)); // without FetchFirst
}
