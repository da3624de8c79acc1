#pragma once

#include <cstdint>

// One node of a ryTree. Destroying it destroys both subtrees and deletes the member when the
// node owns it.
template <class T, class K>
class ryTreeItem {
public:
    ryTreeItem(T* member, bool owns, ryTreeItem* parent)
        : mParent(parent), mMember(member), mOwns(owns) {}
    ryTreeItem(const ryTreeItem&) = delete;
    ryTreeItem& operator=(const ryTreeItem&) = delete;
    virtual ~ryTreeItem() {
        delete mLeft;
        delete mRight;
        if (mOwns)
            delete mMember;
    }

    ryTreeItem* GetLeft() const { return mLeft; }
    ryTreeItem* GetRight() const { return mRight; }
    ryTreeItem* GetParent() const { return mParent; }
    int32_t GetHeight() const { return mHeight; }
    int32_t GetBalance() const { return mBalance; }
    T* GetMember() const { return mMember; }
    bool GetOwns() const { return mOwns; }

private:
    template <class, class>
    friend class ryTree;

    ryTreeItem* mLeft = nullptr;
    ryTreeItem* mRight = nullptr;
    ryTreeItem* mParent;
    int32_t mHeight = 1;
    int32_t mBalance = 0;
    T* mMember;
    bool mOwns;
};

// AVL tree of pointers with per-item ownership, searched by a key of type K. T must provide
//     bool operator<(const T&) const;  // insertion order; equal members go right
//     bool operator<(const K&) const;  // member sorts before key
//     bool operator==(const K&) const; // member matches key
// Rotations exchange members between nodes instead of relinking them, so the top node of a
// rotated subtree stays the same object and the root item never changes once created.
// Members cannot be removed singly. Not synchronised.
template <class T, class K>
class ryTree {
public:
    using Item = ryTreeItem<T, K>;

    ryTree() = default;
    ryTree(const ryTree&) = delete;
    ryTree& operator=(const ryTree&) = delete;
    virtual ~ryTree() { delete mRoot; }

    // Null when member is null.
    Item* AppendPtr(T* member, bool owns) {
        if (!member)
            return nullptr;
        ++mCount;
        if (!mRoot)
            return mRoot = new Item(member, owns, nullptr); // the tree owns its root
        Item* parent = mRoot;
        Item** place = nullptr;
        for (;;) {
            place = *member < *parent->mMember ? &parent->mLeft : &parent->mRight;
            if (!*place)
                break;
            parent = *place;
        }
        Item* item = *place = new Item(member, owns, parent); // owned by its parent from here
        if (parent == mRoot)
            Update(mRoot);
        else
            mRoot = Rebalance(parent);
        return item;
    }

    Item* GetItem(const K& key) const {
        Item* node = mRoot;
        while (node && !(*node->mMember == key))
            node = *node->mMember < key ? node->mRight : node->mLeft;
        return node;
    }

    // In-order iteration: FetchFirst, then FetchNext until it returns false.
    void FetchFirst() { mCursor = Leftmost(mRoot); }
    bool FetchNext(T*& out) {
        if (!mCursor) {
            out = nullptr;
            return false;
        }
        out = mCursor->mMember;
        mCursor = Successor(mCursor);
        return true;
    }

    int32_t GetCount() const { return mCount; }
    Item* GetRoot() const { return mRoot; }

private:
    static int32_t Height(const Item* node) { return node ? node->mHeight : 0; }

    static void Update(Item* node) {
        int32_t left = Height(node->mLeft);
        int32_t right = Height(node->mRight);
        node->mBalance = left - right;
        node->mHeight = 1 + (left > right ? left : right);
    }

    static void SetParent(Item* child, Item* parent) {
        if (child)
            child->mParent = parent;
    }

    static void SwapPayload(Item* a, Item* b) {
        T* member = a->mMember;
        a->mMember = b->mMember;
        b->mMember = member;
        bool owns = a->mOwns;
        a->mOwns = b->mOwns;
        b->mOwns = owns;
    }

    // Restores the balance from node up to the root; returns the root.
    static Item* Rebalance(Item* node) {
        Item* top = node;
        for (; node; node = node->mParent) {
            Update(node);
            if (node->mBalance == 2) {
                if (node->mLeft->mBalance < 0)
                    RotateDoubleRight(node);
                else
                    RotateRight(node);
            } else if (node->mBalance == -2) {
                if (node->mRight->mBalance <= 0)
                    RotateLeft(node);
                else
                    RotateDoubleLeft(node);
            }
            top = node;
        }
        return top;
    }

    // node(N) with left child(L: a, b) and right subtree c becomes node(L) with left subtree a
    // and right child(N: b, c); the former left child object is reused as that right child.
    static void RotateRight(Item* node) {
        Item* child = node->mLeft;
        SwapPayload(node, child);
        node->mLeft = child->mLeft;
        SetParent(node->mLeft, node);
        child->mLeft = child->mRight;
        child->mRight = node->mRight;
        SetParent(child->mRight, child);
        node->mRight = child;
        Update(child);
        Update(node);
    }

    static void RotateLeft(Item* node) {
        Item* child = node->mRight;
        SwapPayload(node, child);
        node->mRight = child->mRight;
        SetParent(node->mRight, node);
        child->mRight = child->mLeft;
        child->mLeft = node->mLeft;
        SetParent(child->mLeft, child);
        node->mLeft = child;
        Update(child);
        Update(node);
    }

    // node(N) with left child(L: a, grandchild G(b, c)) and right subtree d becomes
    // node(G) with left child(L: a, b) and right child(N: c, d); the grandchild object is
    // reused as that right child.
    static void RotateDoubleRight(Item* node) {
        Item* child = node->mLeft;
        Item* grand = child->mRight;
        SwapPayload(node, grand);
        child->mRight = grand->mLeft;
        SetParent(child->mRight, child);
        grand->mLeft = grand->mRight;
        grand->mRight = node->mRight;
        SetParent(grand->mRight, grand);
        grand->mParent = node;
        node->mRight = grand;
        Update(child);
        Update(grand);
        Update(node);
    }

    static void RotateDoubleLeft(Item* node) {
        Item* child = node->mRight;
        Item* grand = child->mLeft;
        SwapPayload(node, grand);
        child->mLeft = grand->mRight;
        SetParent(child->mLeft, child);
        grand->mRight = grand->mLeft;
        grand->mLeft = node->mLeft;
        SetParent(grand->mLeft, grand);
        grand->mParent = node;
        node->mLeft = grand;
        Update(child);
        Update(grand);
        Update(node);
    }

    static Item* Leftmost(Item* node) {
        while (node && node->mLeft)
            node = node->mLeft;
        return node;
    }

    static Item* Successor(Item* node) {
        if (node->mRight)
            return Leftmost(node->mRight);
        while (node->mParent && node == node->mParent->mRight)
            node = node->mParent;
        return node->mParent;
    }

    Item* mRoot = nullptr;
    Item* mCursor = nullptr;
    int32_t mCount = 0;
};
