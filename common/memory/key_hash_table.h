// KeyHashTable: an open-addressing hash table with double hashing over prime
// slot counts, keyed by caller-defined keys through two callbacks. The value
// model interns its keys in two of them (text -> key, id -> key).
//
// Slots hold pointers the table does not own. Not thread-safe.
#pragma once

#include <cstdint>

#include "common/error/error_state.h"
#include "common/memory/allocator.h"

namespace qx {

enum : uint32_t { kSlotFree = 0, kSlotUsed = 1, kSlotDeleted = 2 };

struct HashSlot {
  uint32_t state = kSlotFree;
  uint32_t hash = 0;
  const void* key = nullptr;
  void* value = nullptr;
};

using HashKeyFn = uint32_t (*)(const void* key);
using EqualKeyFn = bool (*)(const void* a, const void* b);

struct KeyHashTable {
  HashSlot* slots = nullptr;
  uint32_t slotCount = 0;
  uint32_t usedCount = 0;
  uint32_t threshold = 0;
  Allocator* allocator = globalAllocator();
  EqualKeyFn equal = nullptr;
  HashKeyFn hash = nullptr;
};

// A byte key as the byte-key callbacks see it; structures keyed by text start
// with one of these.
struct ByteKey {
  const char* data;
  uint32_t length;
};

// Makes room for `wanted` used slots. Nothing happens while `wanted` is below
// the threshold; otherwise the table grows to the smallest prime not below
// 2 * max(wanted, slot count) + 17, reinserting every used slot and dropping
// deleted ones; the threshold becomes 3/4 of the new count. False with code 29
// when memory runs out (the table is left as it was).
bool growTable__hash(KeyHashTable* table, uint32_t wanted, ErrorState* state);

// Finds `key`; true with the slot when present.
bool findKey__hash(const KeyHashTable* table, const void* key, HashSlot** outSlot);

// Finds `key` or takes a slot for it. True when it was present. False when a
// slot was taken (marked used with the key's hash; the caller fills key and
// value), or with a null slot when the table has no room (call growTable__hash
// first).
bool findOrAddKey__hash(KeyHashTable* table, const void* key, HashSlot** outSlot);

// Marks a used slot deleted and lowers the used count.
void removeSlot__hash(KeyHashTable* table, HashSlot* slot);

// Frees the slot array; the table becomes empty.
void releaseTable__hash(KeyHashTable* table);

// Callbacks for byte keys (pointers to ByteKey): Bob Jenkins' lookup2 with the
// initial value 0xC4D2, and length-then-bytes equality.
uint32_t hashKey__hash(const void* key);
bool equalKey__hash(const void* a, const void* b);
// lookup2 over raw bytes.
uint32_t lookup2Hash(const void* bytes, uint32_t length, uint32_t initial);

// Callbacks for tables keyed by a number stored in the key pointer itself.
uint32_t hashId__hash(const void* key);
bool equalId__hash(const void* a, const void* b);

}  // namespace qx
