// An intrusive, insert-only AVL tree keyed by signed 32-bit integers.
//
// Nodes live inside the user's records; the user keeps the i32 key at a fixed
// offset from the node (after the links for dictionary entries, before them in
// the exFAT rebuild). Keys compare with < and >, so keys of any sign order
// correctly. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

enum : uint32_t { kAvlLeftHigher = 0, kAvlBalanced = 1, kAvlRightHigher = 2 };

struct AvlNode {
  AvlNode* left = nullptr;
  AvlNode* right = nullptr;
  AvlNode* parent = nullptr;
  uint32_t balance = kAvlBalanced;
};

struct AvlTree {
  AvlNode* root = nullptr;
  uint32_t count = 0;
};

// Where a key is or would be: the parent and the link that holds (or would
// hold) the node.
struct AvlSlot {
  AvlNode* parent = nullptr;
  AvlNode** link = nullptr;
};

// Descends from `root` to the link where `key` is or would be. `keyOffset` is
// the byte offset of each node's i32 key from the node (may be negative).
// Answers the node holding the key, or null.
AvlNode* findSlot__avltree(AvlNode** root, int32_t key, ptrdiff_t keyOffset, AvlSlot* outSlot);

// Links `node` at the slot found by findSlot__avltree and rebalances.
AvlNode* insertNode__avltree(AvlTree* tree, const AvlSlot& slot, AvlNode* node);

// In-order walk: the node with the smallest key, and the next one.
AvlNode* firstNode__avltree(const AvlTree* tree);
AvlNode* nextNode__avltree(const AvlNode* node);

inline int32_t avlKey(const AvlNode* node, ptrdiff_t keyOffset) {
  return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(node) + keyOffset);
}

}  // namespace qx
