/*
 * Stores key and value pointers in a flat slot array, searched by double hashing, and supplies the
 * hash and equality callbacks for byte keys and numeric ids. An insertion runs growTable__hash,
 * then findOrAddKey__hash, after which the caller fills in the key and value. Lookups follow the
 * same probe sequence as insertions and stop at the first free slot, so a removal leaves a deleted
 * mark instead of freeing its slot.
 */
#include "common/memory/key_hash_table.h"

#include <cstring>

namespace qx {

namespace {

bool isPrime(uint64_t candidate) {
  if (candidate < 2) return false;
  if (candidate % 2 == 0) return candidate == 2;
  // Odd divisors up to the square root are enough, since a larger factor would be paired with a
  // smaller one already tried.
  for (uint64_t divisor = 3; divisor * divisor <= candidate; divisor += 2)
    if (candidate % divisor == 0) return false;
  return true;
}

uint64_t nextPrimeAtLeast(uint64_t candidate) {
  if (candidate <= 2) return 2;
  if (candidate % 2 == 0) ++candidate;
  while (!isPrime(candidate)) candidate += 2;
  return candidate;
}

// Probe i of hash h in n slots: (h mod n + i * (h mod (n - 1) + 1)) mod n.
// With n prime the step is never 0 and the sequence visits every slot.
struct Probe {
  // With hash 40 and 19 slots, start is 2 and step is 40 mod 18 + 1 = 5, giving slots 2, 7, 12,
  // 17, 3 and so on. A single slot would mean a modulo by zero, hence the fixed step of 1.
  Probe(uint32_t hash, uint32_t slotCount)
      : n(slotCount), start(hash % slotCount), step(slotCount > 1 ? hash % (slotCount - 1) + 1 : 1) {}
  // The product is taken in 64 bits because a wrapped 32-bit one would break the sequence.
  uint32_t at(uint32_t i) const { return static_cast<uint32_t>((start + uint64_t{i} * step) % n); }
  uint32_t n, start, step;
};

}  // namespace

bool growTable__hash(KeyHashTable* table, uint32_t wanted, ErrorState* state) {
  if (wanted < table->threshold) return true;
  // Asking for 1 slot in an empty table gives 2 * 1 + 17 = 19, already prime, and a threshold of
  // 57 / 4 = 14. Asking for 14 then grows it: 2 * 19 + 17 = 55, the next prime is 59, and the
  // threshold becomes 44.
  uint64_t base = wanted > table->slotCount ? wanted : table->slotCount;
  uint64_t count = nextPrimeAtLeast(2 * base + 17);
  if (count * sizeof(HashSlot) > kMaxContainerBytes) {
    setCode__cause(state, kErrorNoMemory);
    return false;
  }
  auto* slots = static_cast<HashSlot*>(table->allocator->allocate(static_cast<size_t>(count) * sizeof(HashSlot)));
  if (slots == nullptr) {
    setCode__cause(state, kErrorNoMemory);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) slots[i] = HashSlot{};
  uint32_t newCount = static_cast<uint32_t>(count);
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    const HashSlot& old = table->slots[i];
    if (old.state != kSlotUsed) continue;
    // The stored hash is reused, so the keys are not read again; they are already distinct, so the
    // first free slot will do.
    Probe probe(old.hash, newCount);
    for (uint32_t step = 0; step < newCount; ++step) {
      HashSlot& target = slots[probe.at(step)];
      if (target.state == kSlotFree) {
        target = old;
        break;
      }
    }
  }
  // Slot pointers handed out before the growth point into this old array and must not be used
  // afterwards.
  if (table->slots) table->allocator->release(table->slots, size_t{table->slotCount} * sizeof(HashSlot));
  table->slots = slots;
  table->slotCount = newCount;
  table->threshold = static_cast<uint32_t>(3 * count / 4);
  return true;
}

bool findKey__hash(const KeyHashTable* table, const void* key, HashSlot** outSlot) {
  if (table->slotCount == 0) return false;
  uint32_t hash = table->hash(key);
  Probe probe(hash, table->slotCount);
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    HashSlot& slot = table->slots[probe.at(i)];
    // A free slot proves the key absent, because an insertion would have taken it; a deleted slot
    // proves nothing and is passed over.
    if (slot.state == kSlotFree) return false;
    if (slot.state == kSlotUsed && slot.hash == hash && table->equal(slot.key, key)) {
      if (outSlot) *outSlot = &slot;
      return true;
    }
  }
  return false;
}

bool findOrAddKey__hash(KeyHashTable* table, const void* key, HashSlot** outSlot) {
  *outSlot = nullptr;
  if (table->slotCount == 0) return false;
  uint32_t hash = table->hash(key);
  Probe probe(hash, table->slotCount);
  HashSlot* firstDeleted = nullptr;
  HashSlot* freeSlot = nullptr;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    HashSlot& slot = table->slots[probe.at(i)];
    if (slot.state == kSlotFree) {
      freeSlot = &slot;
      break;
    }
    if (slot.state == kSlotDeleted) {
      // The key may still sit further along, so the deleted slot is only remembered; taking it at
      // once could store the key twice.
      if (firstDeleted == nullptr) firstDeleted = &slot;
      continue;
    }
    if (slot.hash == hash && table->equal(slot.key, key)) {
      *outSlot = &slot;
      return true;
    }
  }
  HashSlot* taken = firstDeleted ? firstDeleted : freeSlot;
  if (taken == nullptr) return false;
  taken->state = kSlotUsed;
  taken->hash = hash;
  // The caller must set the key before the next lookup, since a matching hash would pass this null
  // to the equality callback.
  taken->key = nullptr;
  taken->value = nullptr;
  ++table->usedCount;
  *outSlot = taken;
  return false;
}

void removeSlot__hash(KeyHashTable* table, HashSlot* slot) {
  // Ignoring slots not in use keeps a repeated removal from lowering the count twice.
  if (slot == nullptr || slot->state != kSlotUsed) return;
  slot->state = kSlotDeleted;
  slot->key = nullptr;
  slot->value = nullptr;
  --table->usedCount;
}

void releaseTable__hash(KeyHashTable* table) {
  if (table->slots) table->allocator->release(table->slots, size_t{table->slotCount} * sizeof(HashSlot));
  table->slots = nullptr;
  table->slotCount = 0;
  table->usedCount = 0;
  table->threshold = 0;
}

#define QX_LOOKUP2_MIX(a, b, c) \
  do {                          \
    a -= b; a -= c; a ^= (c >> 13); \
    b -= c; b -= a; b ^= (a << 8);  \
    c -= a; c -= b; c ^= (b >> 13); \
    a -= b; a -= c; a ^= (c >> 12); \
    b -= c; b -= a; b ^= (a << 16); \
    c -= a; c -= b; c ^= (b >> 5);  \
    a -= b; a -= c; a ^= (c >> 3);  \
    b -= c; b -= a; b ^= (a << 10); \
    c -= a; c -= b; c ^= (b >> 15); \
  } while (0)

uint32_t lookup2Hash(const void* bytes, uint32_t length, uint32_t initial) {
  const auto* k = static_cast<const uint8_t*>(bytes);
  uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = initial;
  uint32_t left = length;
  // Building words from single bytes gives the same hash for any byte order or alignment.
  auto word = [](const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  };
  while (left >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    QX_LOOKUP2_MIX(a, b, c);
    k += 12;
    left -= 12;
  }
  // For 14 bytes, one 12-byte block is mixed above, c gains 14, and the two remaining bytes go
  // into the low half of a.
  c += length;
  switch (left) {  // the low byte of c is taken by the length
    case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
    case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
    case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
    case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  QX_LOOKUP2_MIX(a, b, c);
  return c;
}
#undef QX_LOOKUP2_MIX

uint32_t hashKey__hash(const void* key) {
  const auto* byteKey = static_cast<const ByteKey*>(key);
  return lookup2Hash(byteKey->data, byteKey->length, 0xC4D2);
}

bool equalKey__hash(const void* a, const void* b) {
  const auto* left = static_cast<const ByteKey*>(a);
  const auto* right = static_cast<const ByteKey*>(b);
  // An empty key may have a null data pointer, so memcmp is not called for it.
  return left->length == right->length &&
         (left->length == 0 || std::memcmp(left->data, right->data, left->length) == 0);
}

// On 64-bit systems only the low half is hashed; ids that differ above it collide and are told
// apart by equalId__hash.
uint32_t hashId__hash(const void* key) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)); }
bool equalId__hash(const void* a, const void* b) { return a == b; }

}  // namespace qx
