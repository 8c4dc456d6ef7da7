// An intrusive, pointer-linked binary heap. Nodes live inside the user's
// records and are moved by relinking, never by copying the user's data, so a
// record's address stays valid while it sits in the heap. The heap is
// complete in level order; the caller supplies the order (smaller first).
// Not thread-safe.
#pragma once

#include <cstdint>

namespace qx {

struct HeapNode {
  HeapNode* left = nullptr;
  HeapNode* right = nullptr;
  HeapNode* parent = nullptr;
};

struct BinaryHeap {
  HeapNode* root = nullptr;
  HeapNode* last = nullptr;  // the last node in level order
  uint32_t count = 0;
};

// Negative when `a` comes before `b`, 0 when equal, positive after.
using HeapCompare = int (*)(void* context, const HeapNode* a, const HeapNode* b);

// Adds `node` at the next place in level order; the caller sifts it up.
void appendNode__pqueue(BinaryHeap* heap, HeapNode* node);
// Takes `node` out: the last node moves into its place and is answered, so
// the caller can sift it up or down; null when `node` was the last node.
HeapNode* removeNode__pqueue(BinaryHeap* heap, HeapNode* node);
// Moves `node` up while its parent compares greater.
void siftUp__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context);
// Moves `node` down while a child compares smaller (the smaller child first).
void siftDown__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context);
// The relinking steps for users that compare themselves: swap `node` with its
// left or right child.
void swapWithLeft__pqueue(BinaryHeap* heap, HeapNode* node);
void swapWithRight__pqueue(BinaryHeap* heap, HeapNode* node);

// Convenience: append and sift up; take the root out and restore the order.
void push__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context);
HeapNode* pop__pqueue(BinaryHeap* heap, HeapCompare compare, void* context);
// Removes any node and restores the order around the node that replaced it.
void erase__pqueue(BinaryHeap* heap, HeapNode* node, HeapCompare compare, void* context);

}  // namespace qx
