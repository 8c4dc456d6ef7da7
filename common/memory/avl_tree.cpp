/*
 * Keeps nodes ordered by an integer key in a height-balanced tree whose links live inside the
 * nodes, so nothing is allocated here. A caller first searches with findSlot__avltree; if the key
 * is absent, the slot it filled tells insertNode__avltree where to hang the new node. Insertion
 * then climbs the parent links, updating balances and rotating at most one place. The same parent
 * links let the in-order walk proceed without a stack.
 */
#include "common/memory/avl_tree.h"

namespace qx {

AvlNode* findSlot__avltree(AvlNode** root, int32_t key, ptrdiff_t keyOffset, AvlSlot* outSlot) {
  AvlNode* parent = nullptr;
  // Points at the pointer field itself, root or child, so insertion needs no special case for an
  // empty tree. With 10 at the root and 5 on its left, key 7 ends at the right link of 5.
  AvlNode** link = root;
  while (*link) {
    AvlNode* node = *link;
    int32_t nodeKey = avlKey(node, keyOffset);
    if (key == nodeKey) {
      outSlot->parent = parent;
      outSlot->link = link;
      return node;
    }
    parent = node;
    link = key < nodeKey ? &node->left : &node->right;
  }
  outSlot->parent = parent;
  outSlot->link = link;
  return nullptr;
}

namespace {

AvlNode** linkOf(AvlTree* tree, AvlNode* node) {
  AvlNode* parent = node->parent;
  if (parent == nullptr) return &tree->root;
  return parent->left == node ? &parent->left : &parent->right;
}

// `node` goes down to the right, its left child takes its place.
void rotateRight(AvlTree* tree, AvlNode* node) {
  AvlNode* pivot = node->left;
  // Fetched before any pointer changes, since linkOf relies on node's old parent.
  AvlNode** link = linkOf(tree, node);
  node->left = pivot->right;
  if (pivot->right) pivot->right->parent = node;
  pivot->right = node;
  pivot->parent = node->parent;
  node->parent = pivot;
  *link = pivot;
}

// Mirror of rotateRight; it needs a right child. Neither rotation touches the balances, which the
// caller sets.
void rotateLeft(AvlTree* tree, AvlNode* node) {
  AvlNode* pivot = node->right;
  AvlNode** link = linkOf(tree, node);
  node->right = pivot->left;
  if (pivot->left) pivot->left->parent = node;
  pivot->left = node;
  pivot->parent = node->parent;
  node->parent = pivot;
  *link = pivot;
}

}  // namespace

// The slot must come from a search that found no node, with no insertion in between: an occupied
// link would be overwritten, and a rotation can make the slot stale.
AvlNode* insertNode__avltree(AvlTree* tree, const AvlSlot& slot, AvlNode* node) {
  node->left = nullptr;
  node->right = nullptr;
  node->parent = slot.parent;
  node->balance = kAvlBalanced;
  *slot.link = node;
  ++tree->count;

  AvlNode* child = node;
  // Each pass means the subtree under child grew by one level. The climb ends when a parent evens
  // out or a rotation restores the former height.
  while (AvlNode* parent = child->parent) {
    if (child == parent->left) {
      if (parent->balance == kAvlRightHigher) {
        parent->balance = kAvlBalanced;
        break;
      }
      if (parent->balance == kAvlBalanced) {
        parent->balance = kAvlLeftHigher;
        child = parent;
        continue;
      }
      if (child->balance == kAvlLeftHigher) {
        // Inserting 30, 20, 10 arrives here with parent 30 and child 20; 20 moves up with 10 and
        // 30 below it.
        rotateRight(tree, parent);
        child->balance = kAvlBalanced;
        parent->balance = kAvlBalanced;
      } else {
        // The inner grandchild has to rise two levels: 30, 10, 20 puts 20 on top of 10 and 30.
        AvlNode* grand = child->right;
        rotateLeft(tree, child);
        rotateRight(tree, parent);
        if (grand->balance == kAvlBalanced) {
          child->balance = kAvlBalanced;
          parent->balance = kAvlBalanced;
        } else if (grand->balance == kAvlLeftHigher) {
          // The grandchild's taller left part went to child and its shorter right part to parent,
          // so parent now leans right.
          child->balance = kAvlBalanced;
          parent->balance = kAvlRightHigher;
        } else {
          child->balance = kAvlLeftHigher;
          parent->balance = kAvlBalanced;
        }
        grand->balance = kAvlBalanced;
      }
      break;
    }
    if (parent->balance == kAvlLeftHigher) {
      parent->balance = kAvlBalanced;
      break;
    }
    if (parent->balance == kAvlBalanced) {
      parent->balance = kAvlRightHigher;
      child = parent;
      continue;
    }
    if (child->balance == kAvlRightHigher) {
      rotateLeft(tree, parent);
      child->balance = kAvlBalanced;
      parent->balance = kAvlBalanced;
    } else {
      AvlNode* grand = child->left;
      rotateRight(tree, child);
      rotateLeft(tree, parent);
      if (grand->balance == kAvlBalanced) {
        child->balance = kAvlBalanced;
        parent->balance = kAvlBalanced;
      } else if (grand->balance == kAvlRightHigher) {
        child->balance = kAvlBalanced;
        parent->balance = kAvlLeftHigher;
      } else {
        child->balance = kAvlRightHigher;
        parent->balance = kAvlBalanced;
      }
      grand->balance = kAvlBalanced;
    }
    break;
  }
  return node;
}

AvlNode* firstNode__avltree(const AvlTree* tree) {
  AvlNode* node = tree->root;
  if (node == nullptr) return nullptr;
  while (node->left) node = node->left;
  return node;
}

// Answers the next larger key, or null after the last. Without a right subtree it climbs until it
// leaves a left child: with 20 above 10 and 30, 10 leads to 20, while 30 climbs past the root to
// null.
AvlNode* nextNode__avltree(const AvlNode* node) {
  if (node->right) {
    const AvlNode* next = node->right;
    while (next->left) next = next->left;
    return const_cast<AvlNode*>(next);
  }
  const AvlNode* child = node;
  const AvlNode* parent = node->parent;
  while (parent && parent->right == child) {
    child = parent;
    parent = parent->parent;
  }
  return const_cast<AvlNode*>(parent);
}

}  // namespace qx
