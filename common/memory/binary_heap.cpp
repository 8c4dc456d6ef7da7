/*
 * Keeps a complete binary tree in heap order by rewriting links, with heap->last marking where the
 * level order ends. Pushing appends behind that node and sifts up; popping erases the root, and
 * erasing fills the gap with the last node before sifting it. The append and remove steps alone
 * keep shape, count and last but not the order, so a direct caller must sift afterwards.
 */
#include "common/memory/binary_heap.h"

namespace qx {

namespace {

HeapNode** linkTo(BinaryHeap* heap, HeapNode* node) {
  HeapNode* parent = node->parent;
  if (parent == nullptr) return &heap->root;
  return parent->left == node ? &parent->left : &parent->right;
}

// Exchanges a parent with one of its children by relinking.
void swapParentChild(BinaryHeap* heap, HeapNode* parent, HeapNode* child) {
  bool childIsLeft = parent->left == child;
  HeapNode* parentLeft = parent->left;
  HeapNode* parentRight = parent->right;
  HeapNode* childLeft = child->left;
  HeapNode* childRight = child->right;

  *linkTo(heap, parent) = child;
  child->parent = parent->parent;
  if (childIsLeft) {
    child->left = parent;
    child->right = parentRight;
    if (parentRight) parentRight->parent = child;
  } else {
    child->right = parent;
    child->left = parentLeft;
    if (parentLeft) parentLeft->parent = child;
  }
  parent->parent = child;
  parent->left = childLeft;
  parent->right = childRight;
  if (childLeft) childLeft->parent = parent;
  if (childRight) childRight->parent = parent;

  // The parent has a child, so it was not last itself; if the child was, the parent now stands in
  // that place.
  if (heap->last == child) heap->last = parent;
}

}  // namespace

void appendNode__pqueue(BinaryHeap* heap, HeapNode* node) {
  node->left = node->right = nullptr;
  if (heap->root == nullptr) {
    node->parent = nullptr;
    heap->root = heap->last = node;
    heap->count = 1;
    return;
  }
  HeapNode* last = heap->last;
  HeapNode* parent;
  if (last == heap->root) {
    parent = heap->root;
    parent->left = node;
  } else if (last->parent->left == last) {
    parent = last->parent;
    parent->right = node;
  } else {
    // A right child completes its pair, so the next place lies in the subtree to the right. With A
    // over B and C, and D and E under B, the climb from E stops at B and the new node goes under
    // C. A climb that reaches the root means the level is full, and the leftmost descent opens a
    // new one.
    HeapNode* climb = last;
    while (climb->parent && climb->parent->right == climb) climb = climb->parent;
    HeapNode* start = climb->parent ? climb->parent->right : heap->root;
    while (start->left) start = start->left;
    parent = start;
    parent->left = node;
  }
  node->parent = parent;
  heap->last = node;
  ++heap->count;
}

HeapNode* removeNode__pqueue(BinaryHeap* heap, HeapNode* node) {
  HeapNode* last = heap->last;
  if (last == nullptr) return nullptr;
  // The level-order predecessor of the last node becomes the new last.
  HeapNode* newLast = nullptr;
  if (heap->count > 1) {
    if (last->parent->right == last) {
      newLast = last->parent->left;
    } else {
      HeapNode* climb = last;
      while (climb->parent && climb->parent->left == climb) climb = climb->parent;
      HeapNode* start = climb->parent ? climb->parent->left : heap->root;
      while (start->right) start = start->right;
      newLast = start;
    }
  }
  *linkTo(heap, last) = nullptr;
  --heap->count;
  if (node == last) {
    heap->last = newLast;
    last->left = last->right = last->parent = nullptr;
    return nullptr;
  }
  // The last node is already unhooked, so if it was a child of the removed node, the link copied
  // here is null rather than a pointer to itself.
  last->left = node->left;
  last->right = node->right;
  last->parent = node->parent;
  if (last->left) last->left->parent = last;
  if (last->right) last->right->parent = last;
  *linkTo(heap, node) = last;
  // With A over B and C, removing B finds B as the predecessor of C; C has just taken that place,
  // so it stays last.
  heap->last = newLast == node ? last : newLast;
  node->left = node->right = node->parent = nullptr;
  return last;
}

void siftUp__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context) {
  while (node->parent && compare(context, node->parent, node) > 0) swapParentChild(heap, node->parent, node);
}

void siftDown__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context) {
  while (node->left) {
    HeapNode* left = node->left;
    HeapNode* right = node->right;
    HeapNode* target;
    // On equal children the left one is taken; for 5 over 4 and 3 the target is 3, which may then
    // stand above 4.
    if (compare(context, left, node) < 0) target = right && compare(context, right, left) < 0 ? right : left;
    else if (right && compare(context, right, node) < 0) target = right;
    else break;
    swapParentChild(heap, node, target);
  }
}

void swapWithLeft__pqueue(BinaryHeap* heap, HeapNode* node) {
  if (node->left) swapParentChild(heap, node, node->left);
}

void swapWithRight__pqueue(BinaryHeap* heap, HeapNode* node) {
  if (node->right) swapParentChild(heap, node, node->right);
}

void push__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context) {
  appendNode__pqueue(heap, node);
  siftUp__pqueue(heap, node, compare, context);
}

void erase__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context) {
  HeapNode* moved = removeNode__pqueue(heap, node);
  if (moved == nullptr) return;
  // The replacement can come from another subtree and so be smaller than its new parent; if it
  // moves up, the sift down finds nothing to do.
  siftUp__pqueue(heap, moved, compare, context);
  siftDown__pqueue(heap, moved, compare, context);
}

HeapNode* pop__pqueue(BinaryHeap* heap, HeapCompare compare, void* context) {
  HeapNode* top = heap->root;
  if (top) erase__pqueue(heap, top, compare, context);
  return top;
}

}  // namespace qx
