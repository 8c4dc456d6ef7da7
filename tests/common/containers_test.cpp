/*
 * Exercises an AVL tree, a key hash table, a binary heap, growing buffers, memory arenas and a
 * heap manager. The tree and the heap link nodes embedded in structs the tests own, so that
 * storage must stay put while it is linked. Randomised tests apply the same operations to a
 * standard container and compare the two, with fixed seeds so that a failure repeats on the same
 * standard library. checkSubtree and checkHeap walk the raw links, because a wrong parent or
 * balance mark need not show in a lookup. Adding to the tree or the table takes two steps: a
 * search yields a slot, then the caller links or fills it before the next change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/memory/allocator.h"
#include "common/memory/arenas.h"
#include "common/memory/avl_tree.h"
#include "common/memory/binary_heap.h"
#include "common/memory/heap_manager.h"
#include "common/memory/key_hash_table.h"

namespace qx {
namespace {

// ---- AVL ----

struct KeyedNode {
  AvlNode node;
  int32_t key;
};
// The tree sees only AvlNode pointers; this byte distance lets it read the key that sits beside
// the node.
constexpr ptrdiff_t kKeyOffset = offsetof(KeyedNode, key);

// Checks links, order and balance marks; answers the subtree height.
int checkSubtree(const AvlNode* node, const AvlNode* parent, int64_t low, int64_t high) {
  if (node == nullptr) return 0;
  EXPECT_EQ(node->parent, parent);
  int32_t key = avlKey(node, kKeyOffset);
  // Both bounds are exclusive and 64 bits wide, so even a key of INT32_MIN can lie strictly
  // between them. Passing the key down as the new bound checks a node against its ancestors, not
  // just its parent.
  EXPECT_GT(key, low);
  EXPECT_LT(key, high);
  int left = checkSubtree(node->left, node, low, key);
  int right = checkSubtree(node->right, node, key, high);
  EXPECT_LE(std::abs(left - right), 1);
  uint32_t expected = left > right ? kAvlLeftHigher : left == right ? kAvlBalanced : kAvlRightHigher;
  EXPECT_EQ(node->balance, expected) << "key " << key;
  return 1 + std::max(left, right);
}

TEST(AvlTree, OneTwoThreeRotatesToTwo) {
  // Ascending keys make a chain leaning right, 1 then 2 then 3, so the third insertion must rotate
  // 2 to the top.
  KeyedNode nodes[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  AvlTree tree;
  for (KeyedNode& n : nodes) {
    AvlSlot slot;
    // A null answer means the key is absent, and slot then tells where to link it. The slot is
    // searched anew for each key because an insertion can rotate the links it refers to.
    ASSERT_EQ(findSlot__avltree(&tree.root, n.key, kKeyOffset, &slot), nullptr);
    insertNode__avltree(&tree, slot, &n.node);
  }
  EXPECT_EQ(tree.root, &nodes[1].node);
  for (KeyedNode& n : nodes) EXPECT_EQ(n.node.balance, kAvlBalanced);
  EXPECT_EQ(tree.count, 3u);
}

TEST(AvlTree, RandomInsertsAgreeWithStdMap) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    // Sized once and never grown, since the tree and the reference map keep pointers into it.
    std::vector<KeyedNode> storage(2000);
    std::map<int32_t, KeyedNode*> reference;
    AvlTree tree;
    // Even rounds draw from only 1001 values, so 1996 draws must repeat some and reach the
    // duplicate path. Odd rounds span the whole int32 range, where a comparison by subtraction
    // would overflow.
    std::uniform_int_distribution<int32_t> pick(round % 2 ? INT32_MIN : -500, round % 2 ? INT32_MAX : 500);
    size_t used = 0;
    for (int i = 0; i < 2000; ++i) {
      // The first four keys are INT32_MIN, INT32_MAX - 1, INT32_MIN + 2 and INT32_MAX - 3, which
      // puts keys at the edges into even the narrow rounds.
      int32_t key = i < 4 ? (i % 2 ? INT32_MAX - i : INT32_MIN + i) : pick(random);
      AvlSlot slot;
      AvlNode* found = findSlot__avltree(&tree.root, key, kKeyOffset, &slot);
      EXPECT_EQ(found != nullptr, reference.count(key) == 1);
      if (found) continue;
      KeyedNode* n = &storage[used++];
      n->key = key;
      insertNode__avltree(&tree, slot, &n->node);
      reference[key] = n;
    }
    EXPECT_EQ(tree.count, reference.size());
    int height = checkSubtree(tree.root, nullptr, int64_t{INT32_MIN} - 1, int64_t{INT32_MAX} + 1);
    // An AVL tree is at most about 1.44 * log2(n + 2) high. With 1000 keys the limit here is 14.4,
    // so a height of 15 fails.
    EXPECT_LE(height, 1.45 * std::log2(reference.size() + 2));
    auto expected = reference.begin();
    for (AvlNode* node = firstNode__avltree(&tree); node; node = nextNode__avltree(node), ++expected) {
      ASSERT_NE(expected, reference.end());
      EXPECT_EQ(node, &expected->second->node);
    }
    EXPECT_EQ(expected, reference.end());
  }
}

// ---- key hash table ----

struct TextKey {
  // Points into owner's characters. A short string may keep them inside the string object itself,
  // so a TextKey must not be moved or copied once key is set.
  ByteKey key;
  std::string owner;
};

TEST(KeyHashTable, GrowsToPrimeSizes) {
  KeyHashTable table;
  table.equal = equalId__hash;
  table.hash = hashId__hash;
  std::vector<uint32_t> sizes;
  for (uintptr_t id = 1; id <= 15; ++id) {
    // Room is made before the search, because growing afterwards could leave the slot pointing
    // into the old table.
    ASSERT_TRUE(growTable__hash(&table, table.usedCount + 1, nullptr));
    HashSlot* slot = nullptr;
    ASSERT_FALSE(findOrAddKey__hash(&table, reinterpret_cast<void*>(id), &slot));
    // findOrAddKey__hash answers false for a new key and hands out the slot; writing the key into
    // it is the caller's part.
    slot->key = reinterpret_cast<void*>(id);
    sizes.push_back(table.slotCount);
  }
  EXPECT_EQ(sizes.front(), 19u);
  EXPECT_EQ(sizes[12], 19u);  // 13 keys still fit below the threshold of 14
  EXPECT_EQ(sizes[13], 59u);  // the 14th insertion grows
  releaseTable__hash(&table);
}

TEST(KeyHashTable, RandomOperationsAgreeWithUnorderedMap) {
  std::mt19937 random(11);
  KeyHashTable table;
  table.equal = equalKey__hash;
  table.hash = hashKey__hash;
  // Holding each TextKey by pointer keeps its address fixed when the map rehashes; the table
  // stores that address and the address of its key.
  std::unordered_map<std::string, std::unique_ptr<TextKey>> reference;
  std::uniform_int_distribution<int> pick(0, 3000);
  for (int step = 0; step < 30000; ++step) {
    std::string text = "k" + std::to_string(pick(random));
    // The probe borrows the local text and dies with this step, so it serves for searching only. A
    // new slot gets the key inside the TextKey instead.
    ByteKey probe{text.data(), static_cast<uint32_t>(text.size())};
    int operation = step % 3;
    if (operation == 0) {
      ASSERT_TRUE(growTable__hash(&table, table.usedCount + 1, nullptr));
      HashSlot* slot = nullptr;
      bool present = findOrAddKey__hash(&table, &probe, &slot);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(present, reference.count(text) == 1);
      if (!present) {
        auto owned = std::make_unique<TextKey>();
        owned->owner = text;
        owned->key = ByteKey{owned->owner.data(), static_cast<uint32_t>(text.size())};
        slot->key = &owned->key;
        slot->value = owned.get();
        reference[text] = std::move(owned);
      } else {
        EXPECT_EQ(slot->value, reference[text].get());
      }
    } else if (operation == 1) {
      HashSlot* slot = nullptr;
      bool present = findKey__hash(&table, &probe, &slot);
      // Stopping here on a mismatch also keeps reference[text] below from adding an empty entry
      // for a missing key.
      ASSERT_EQ(present, reference.count(text) == 1) << text;
      if (present) {
        EXPECT_EQ(slot->value, reference[text].get());
      }
    } else {
      HashSlot* slot = nullptr;
      if (findKey__hash(&table, &probe, &slot)) {
        // The slot goes first: erasing the reference entry destroys the TextKey that the slot's
        // key points to.
        removeSlot__hash(&table, slot);
        reference.erase(text);
      }
    }
    ASSERT_EQ(table.usedCount, reference.size());
  }
  releaseTable__hash(&table);
}

TEST(KeyHashTable, ByteKeysCompareLengthThenBytes) {
  // The length decides how many bytes count: b is "abcd" cut to 3 and equals a, while d is the
  // same text cut to 2 and does not.
  ByteKey a{"abc", 3}, b{"abcd", 3}, c{"abd", 3}, d{"abc", 2};
  EXPECT_TRUE(equalKey__hash(&a, &b));
  EXPECT_FALSE(equalKey__hash(&a, &c));
  EXPECT_FALSE(equalKey__hash(&a, &d));
  EXPECT_EQ(hashKey__hash(&a), hashKey__hash(&b));
  EXPECT_NE(hashKey__hash(&a), hashKey__hash(&c));
}

// ---- binary heap ----

struct Item {
  // Must stay the first member, since compareItems and the pop below cast a HeapNode pointer
  // straight to Item.
  HeapNode node;
  int priority;
  int serial;
};

int compareItems(void*, const HeapNode* a, const HeapNode* b) {
  const Item* x = reinterpret_cast<const Item*>(a);
  const Item* y = reinterpret_cast<const Item*>(b);
  // Negative puts a nearer the root, so the smallest priority comes out first. Equal priorities
  // give 0 and have no set order between them.
  return x->priority < y->priority ? -1 : x->priority > y->priority ? 1 : 0;
}

// Checks shape (complete in level order), links, order and the last pointer.
void checkHeap(const BinaryHeap& heap) {
  std::vector<const HeapNode*> level;
  if (heap.root) {
    EXPECT_EQ(heap.root->parent, nullptr);
    level.push_back(heap.root);
  }
  // Breadth-first walk over a list that grows as it is read. It goes by index because push_back
  // may reallocate and would invalidate iterators.
  for (size_t i = 0; i < level.size(); ++i) {
    const HeapNode* node = level[i];
    for (const HeapNode* child : {node->left, node->right}) {
      if (child == nullptr) continue;
      EXPECT_EQ(child->parent, node);
      EXPECT_LE(compareItems(nullptr, node, child), 0);
      level.push_back(child);
    }
  }
  ASSERT_EQ(level.size(), heap.count);
  // Complete: node i's children are 2i+1 and 2i+2.
  for (size_t i = 0; i < level.size(); ++i) {
    // With 4 nodes, node 1 must have node 3 on its left and, as 2 * 1 + 2 is not below 4, nothing
    // on its right.
    const HeapNode* expectedLeft = 2 * i + 1 < level.size() ? level[2 * i + 1] : nullptr;
    const HeapNode* expectedRight = 2 * i + 2 < level.size() ? level[2 * i + 2] : nullptr;
    EXPECT_EQ(level[i]->left, expectedLeft);
    EXPECT_EQ(level[i]->right, expectedRight);
  }
  EXPECT_EQ(heap.last, level.empty() ? nullptr : level.back());
}

TEST(BinaryHeap, RandomOperationsAgreeWithMultiset) {
  std::mt19937 random(3);
  std::vector<Item> items(600);
  BinaryHeap heap;
  // A multiset, because 600 items share 51 priorities and duplicates are certain.
  std::multiset<int> reference;
  std::vector<Item*> inHeap;
  std::uniform_int_distribution<int> pick(0, 50);
  for (int step = 0, next = 0; step < 4000; ++step) {
    // Pushes outweigh removals until the items run out, so the heap grows deep.
    int operation = static_cast<int>(random() % 5);
    // Draws 2 to 4 join 0, so four in five ask for a push. Once the items run out, even steps pop
    // the top and odd steps erase a random node.
    if (operation >= 2) operation = 0;
    if ((operation == 0 || inHeap.empty()) && next < static_cast<int>(items.size())) {
      Item* item = &items[next];
      item->priority = pick(random);
      item->serial = next++;
      push__pqueue(&heap, &item->node, compareItems, nullptr);
      reference.insert(item->priority);
      inHeap.push_back(item);
    } else if ((operation == 1 || next == static_cast<int>(items.size())) && step % 2 == 0 && !inHeap.empty()) {
      auto* top = reinterpret_cast<Item*>(pop__pqueue(&heap, compareItems, nullptr));
      ASSERT_NE(top, nullptr);
      // Compares priorities and not items, as any of several equal ones may come out first.
      EXPECT_EQ(top->priority, *reference.begin());
      reference.erase(reference.begin());
      inHeap.erase(std::find(inHeap.begin(), inHeap.end(), top));
    } else if (!inHeap.empty()) {
      size_t index = random() % inHeap.size();
      Item* item = inHeap[index];
      erase__pqueue(&heap, &item->node, compareItems, nullptr);
      // Erasing through an iterator takes out one copy; erasing by value would drop every equal
      // priority.
      reference.erase(reference.find(item->priority));
      inHeap.erase(inHeap.begin() + static_cast<ptrdiff_t>(index));
    }
    checkHeap(heap);
    // An ASSERT inside checkHeap leaves only that helper, so this check is what ends the test at
    // the first broken step.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BinaryHeap, RemovingTheLastNodeAnswersNull) {
  Item items[3] = {{{}, 1, 0}, {{}, 2, 1}, {{}, 3, 2}};
  BinaryHeap heap;
  for (Item& item : items) push__pqueue(&heap, &item.node, compareItems, nullptr);
  EXPECT_EQ(removeNode__pqueue(&heap, &items[2].node), nullptr);
  EXPECT_EQ(heap.count, 2u);
  // Items 1 and 2 are the root's children, so when the right one goes, the last position falls
  // back to its left sibling.
  EXPECT_EQ(heap.last, &items[1].node);
  checkHeap(heap);

  BinaryHeap single;
  Item only{{}, 5, 0};
  appendNode__pqueue(&single, &only.node);
  EXPECT_EQ(removeNode__pqueue(&single, &only.node), nullptr);
  EXPECT_EQ(single.root, nullptr);
  EXPECT_EQ(single.last, nullptr);
  EXPECT_EQ(single.count, 0u);
}

TEST(BinaryHeap, RelinkingStepsKeepTheShape) {
  Item items[4] = {{{}, 9, 0}, {{}, 1, 1}, {{}, 2, 2}, {{}, 3, 3}};
  BinaryHeap heap;
  // Appending links in level order without sorting, which leaves 9 above 1 and 2, with 3 below 1.
  // The two swaps turn the level order 9, 1, 2, 3 into 1, 9, 2, 3 and then 1, 3, 2, 9, so last
  // must pass from 3 to 9.
  for (Item& item : items) appendNode__pqueue(&heap, &item.node);
  swapWithLeft__pqueue(&heap, &items[0].node);   // 1 rises to the root
  swapWithLeft__pqueue(&heap, &items[0].node);   // 9 sinks below 3
  EXPECT_EQ(heap.root, &items[1].node);
  EXPECT_EQ(heap.last, &items[0].node);
  checkHeap(heap);
}

// ---- buffers and arenas ----

TEST(ByteBuffer, GrowthRuleAndOverflowRefusal) {
  ByteBuffer buffer;
  ASSERT_NE(reserveBytes__buffer(&buffer, 1, nullptr), nullptr);
  EXPECT_EQ(buffer.capacity, 16u);
  ASSERT_NE(reserveBytes__buffer(&buffer, 1000, nullptr), nullptr);
  // The spare room is 102/256 of the requested size in integer arithmetic: 1000 + 398 = 1398.
  EXPECT_EQ(buffer.capacity, 1000u + 1000u * 102 / 256);
  uint32_t capacity = buffer.capacity;
  ErrorState state;
  // 2^33 does not fit the 32-bit capacity and would become 0 if cut down. The refusal must leave
  // the buffer as it was.
  EXPECT_EQ(reserveBytes__buffer(&buffer, uint64_t{1} << 33, &state), nullptr);
  EXPECT_EQ(state.code, kErrorNoMemory);
  EXPECT_EQ(buffer.capacity, capacity);
}

TEST(ItemArray, GrowthRuleAndOverflowRefusal) {
  ItemArray array;
  array.itemSize = 8;
  ASSERT_NE(reserveItems__array(&array, globalAllocator(), 3, nullptr), nullptr);
  EXPECT_EQ(array.capacity, 16u);
  ASSERT_NE(reserveItems__array(&array, globalAllocator(), 100, nullptr), nullptr);
  // Here the spare room comes from the old capacity, not the request: 16 * 102 / 256 is 6, which
  // gives 106.
  EXPECT_EQ(array.capacity, 100u + 16u * 102 / 256);
  Cause* cause = nullptr;
  EXPECT_EQ(reserveItems__array(&array, globalAllocator(), UINT32_MAX, &cause), nullptr);
  EXPECT_EQ(spellToString(cause), "Lack of memory.");
  EXPECT_EQ(array.capacity, 100u + 16u * 102 / 256);
  releaseItems__array(&array, globalAllocator());
}

TEST(ChunkArena, ChunksAreMultiplesOf4000) {
  ChunkArena fits;
  Block block;
  // The request and the header together fill one chunk exactly, so nothing is left over.
  ASSERT_NE(allocBlock__arena(&fits, ChunkArena::kChunkUnit - ChunkArena::kHeaderSize, &block, nullptr), nullptr);
  EXPECT_EQ(fits.chunkCount(), 1u);
  EXPECT_EQ(fits.freeBytes(), 0u);

  ChunkArena larger;
  Block other;
  ASSERT_NE(allocBlock__arena(&larger, ChunkArena::kChunkUnit - ChunkArena::kHeaderSize + 1, &other, nullptr),
            nullptr);
  // One byte more needs a second unit. Adding 7 and masking rounds the request up to a multiple of
  // 8, as 9 becomes 16, and the header is taken off once for the whole chunk.
  EXPECT_EQ(larger.freeBytes(), 2 * ChunkArena::kChunkUnit - ChunkArena::kHeaderSize -
                                    ((ChunkArena::kChunkUnit - ChunkArena::kHeaderSize + 1 + 7) & ~7u));
}

TEST(ChunkArena, GrowingCopiesAndShrinkingStaysPut) {
  ChunkArena arena;
  Block block;
  ASSERT_NE(allocBlock__arena(&arena, 5, &block, nullptr), nullptr);
  std::memcpy(block.pointer, "hello", 5);
  void* first = block.pointer;
  // The block already holds 5 bytes, so this call grows it: the data moves to a new address and
  // the old bytes must come along.
  ASSERT_NE(allocBlock__arena(&arena, 12, &block, nullptr), nullptr);
  EXPECT_NE(block.pointer, first);
  EXPECT_EQ(std::memcmp(block.pointer, "hello", 5), 0);
  void* grown = block.pointer;
  EXPECT_TRUE(arena.resize(block, 3));
  EXPECT_EQ(block.pointer, grown);
  EXPECT_EQ(block.size, 3u);
  EXPECT_TRUE(arena.resize(block, 0));
  EXPECT_EQ(block.pointer, nullptr);

  // Given a null argument, this arena cannot obtain a chunk, so even one byte fails and the cause
  // is filled in.
  ChunkArena empty(nullptr);
  Cause* cause = nullptr;
  Block none;
  EXPECT_EQ(allocBlock__arena(&empty, 1, &none, &cause), nullptr);
  EXPECT_EQ(spellToString(cause), "Lack of memory.");
}

TEST(ScratchArena, FixedBufferFirstThenOverflow) {
  alignas(8) char fixed[64];
  ScratchArena arena(fixed, sizeof fixed);
  Block a, b;
  ASSERT_TRUE(reserveBlock__arena(&arena, 40, &a, nullptr));
  EXPECT_GE(static_cast<char*>(a.pointer), fixed);
  EXPECT_LT(static_cast<char*>(a.pointer), fixed + sizeof fixed);
  std::memset(a.pointer, 'a', 40);
  ASSERT_TRUE(reserveBlock__arena(&arena, 100, &a, nullptr));  // moves to an overflow block
  EXPECT_EQ(arena.overflowCount(), 1u);
  // Index 39 is the last byte written before the move, so it shows that the whole 40 were copied.
  EXPECT_EQ(static_cast<char*>(a.pointer)[39], 'a');
  // The first 40 bytes leave 24 of the 64, enough for 16, so an earlier overflow does not stop
  // later use of the fixed buffer.
  ASSERT_TRUE(reserveBlock__arena(&arena, 16, &b, nullptr));
  EXPECT_LT(static_cast<char*>(b.pointer), fixed + sizeof fixed);
  resetScratch__arena(&arena);
  EXPECT_EQ(arena.overflowCount(), 0u);
  EXPECT_EQ(arena.freeFixedBytes(), sizeof fixed);
}

TEST(TrackedPool, ReleaseRunsCallbacksAndFreesEverything) {
  // Lives outside the inner scope so that it is still valid when the pool is destroyed.
  int released = 0;
  {
    TrackedPool pool;
    Block one, two;
    ASSERT_TRUE(pool.resize(one, 10));
    ASSERT_TRUE(pool.resize(two, 20));
    std::memset(two.pointer, 7, 20);
    ASSERT_TRUE(pool.resize(two, 4000));
    EXPECT_EQ(static_cast<uint8_t*>(two.pointer)[19], 7);
    // Growing two replaced its memory but must not count it twice.
    EXPECT_EQ(pool.plainCount(), 2u);
    ASSERT_TRUE(pool.resize(one, 0));
    EXPECT_EQ(pool.plainCount(), 1u);
    pool.allocateWithCallback(8, [](void* counter) { ++*static_cast<int*>(counter); }, &released);
    pool.allocateWithCallback(8, [](void* counter) { ++*static_cast<int*>(counter); }, &released);
    releaseArena__arena(&pool);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(pool.plainCount(), 0u);
  }
  // Destroying the pool after an explicit release must not run the callbacks again.
  EXPECT_EQ(released, 2);
}

TEST(HeapManager, CrtAllocatesResizesAndFrees) {
  Heap::Manager* heap = Heap::defaultCrt();
  Block block;
  // Zero means success. An empty block makes this an allocation, and size 0 below frees the memory
  // and clears the pointer.
  EXPECT_EQ(heap->reallocate(32, &block), 0);
  EXPECT_EQ(block.size, 32u);
  EXPECT_EQ(heap->reallocate(0, &block), 0);
  EXPECT_EQ(block.pointer, nullptr);
  void* memory = nullptr;
  EXPECT_EQ(heap->allocate(16, &memory), 0);
  heap->free(memory);
}

}  // namespace
}  // namespace qx
