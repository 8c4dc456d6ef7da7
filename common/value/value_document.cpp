// Documents, value allocation, initialisers and key interning.
#include <cstring>
#include <new>

#include "common/value/value.h"

namespace qx {

namespace {

// The sum is taken in size_t so a large 32-bit payload size cannot wrap. Allocation and release
// both use it and must agree on the size.
size_t allocationSize(uint32_t payloadSize) { return sizeof(Value) + size_t{payloadSize}; }

// The payload sits directly behind the header in the same block, so freeing the value frees both.
void* payloadOf(Value* value) { return reinterpret_cast<char*>(value) + sizeof(Value); }

}  // namespace

ValueDocument* createDocument__value(ErrorState* state) {
  Allocator* allocator = globalAllocator();
  void* memory = allocator->allocate(sizeof(ValueDocument));
  if (memory == nullptr) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  auto* document = new (memory) ValueDocument();
  // The allocator must be in place before the root is created, because allocValue__value draws
  // from it.
  document->allocator = allocator;
  document->scratch.allocator = allocator;
  document->keys.allocator = allocator;
  document->keys.equal = equalKey__hash;
  document->keys.hash = hashKey__hash;
  document->ids.allocator = allocator;
  document->ids.equal = equalId__hash;
  document->ids.hash = hashId__hash;
  // The root is an ordinary value on the document's list, so release needs no special case for it.
  document->root = createDict__value(document, kDictFlagPlain, state);
  if (document->root == nullptr) {
    releaseDocument__value(document);
    return nullptr;
  }
  return document;
}

// Works in two passes: callbacks run first, while every value block is still allocated, and the
// blocks are freed afterwards. Values are linked at the head, so finalizers run newest first.
void releaseDocument__value(ValueDocument* document) {
  if (document == nullptr) return;
  for (Value* value = document->values; value; value = value->next) {
    if (value->type == ValueType::Finalizer) {
      auto* finalizer = static_cast<FinalizerPayload*>(value->payload);
      if (finalizer->function) finalizer->function(finalizer->context);
    } else if (value->releasePayload) {
      value->releasePayload(value->payload);
    }
  }
  // Kept in a local because the document is destroyed before its own memory is handed back.
  Allocator* allocator = document->allocator;
  for (Value* value = document->values; value;) {
    // The link lives inside the block about to be freed, so it is read first.
    Value* next = value->next;
    // The size is recomputed from payloadSize, which must therefore not change after allocation.
    allocator->release(value, allocationSize(value->payloadSize));
    value = next;
  }
  document->scratch.releaseBytes();
  releaseTable__hash(&document->keys);
  releaseTable__hash(&document->ids);
  document->~ValueDocument();
  allocator->release(document, sizeof(ValueDocument));
}

// Builds a value in one block, runs the optional initialiser, and links the value into the
// document last. From then on the document owns it, and callers never free it themselves.
Value* allocValue__value(ValueDocument* document, uint32_t payloadSize, ValueInit init, const void* argument,
                         ErrorState* state) {
  void* memory = document->allocator->allocate(allocationSize(payloadSize));
  if (memory == nullptr) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  auto* value = static_cast<Value*>(memory);
  value->next = nullptr;
  value->type = ValueType::Data;
  value->payload = payloadOf(value);
  value->reserved = 0;
  value->releasePayload = nullptr;
  value->payloadSize = payloadSize;
  // Callers that pass no initialiser rely on this to start with null pointers and zero fields.
  std::memset(value->payload, 0, payloadSize);
  // The value is not linked yet, so a failed initialiser can be undone by freeing just this block.
  // Any error code is left to the initialiser.
  if (init && init(value, document, argument, state) == nullptr) {
    document->allocator->release(memory, allocationSize(payloadSize));
    return nullptr;
  }
  value->next = document->values;
  document->values = value;
  ++document->valueCount;
  return value;
}

Value* initDict__value(Value* value, ValueDocument* document, const void* argument, ErrorState*) {
  value->type = ValueType::Dict;
  auto* dict = static_cast<DictPayload*>(value->payload);
  dict->tree = AvlTree{};
  dict->document = document;
  // The argument points to the flags; a null argument gives a plain dictionary.
  dict->flags = argument ? *static_cast<const uint32_t*>(argument) : kDictFlagPlain;
  return value;
}

Value* initString__value(Value* value, ValueDocument*, const void* argument, ErrorState*) {
  value->type = ValueType::String;
  char* text = static_cast<char*>(value->payload);
  // The payload size includes the terminator and must be at least 1. For "abc" it is 4, so three
  // characters are copied and the zero goes at index 3.
  size_t length = value->payloadSize - 1;
  // With a null argument the text keeps the zeros from allocation.
  if (argument && length) std::memcpy(text, argument, length);
  text[length] = '\0';
  return value;
}

Value* initInt__value(Value* value, ValueDocument*, const void* argument, ErrorState*) {
  value->type = ValueType::Int;
  int32_t number = argument ? *static_cast<const int32_t*>(argument) : 0;
  std::memcpy(value->payload, &number, sizeof number);
  return value;
}

Value* initBool__value(Value* value, ValueDocument*, const void* argument, ErrorState*) {
  value->type = ValueType::Bool;
  // The condition is the whole "argument and its truth" test, so a null argument stores 0.
  uint32_t truth = argument && *static_cast<const bool*>(argument) ? 1 : 0;
  std::memcpy(value->payload, &truth, sizeof truth);
  return value;
}

Value* initData__value(Value* value, ValueDocument*, const void* argument, ErrorState*) {
  value->type = ValueType::Data;
  // Null bytes leave a zero-filled block of the requested size, which the caller can fill later.
  if (argument && value->payloadSize) std::memcpy(value->payload, argument, value->payloadSize);
  return value;
}

Value* initReal__value(Value* value, ValueDocument*, const void* argument, ErrorState*) {
  value->type = ValueType::Real;
  double real = argument ? *static_cast<const double*>(argument) : 0.0;
  std::memcpy(value->payload, &real, sizeof real);
  return value;
}

// Passing the address of a parameter works because the initialiser runs before allocValue__value
// returns. The bool and real versions depend on this too.
Value* createDict__value(ValueDocument* document, uint32_t flags, ErrorState* state) {
  return allocValue__value(document, sizeof(DictPayload), initDict__value, &flags, state);
}

Value* createString__value(ValueDocument* document, const char* text, size_t length, ErrorState* state) {
  // The limit keeps length plus terminator within 32 bits, and the block with its header at
  // UINT32_MAX bytes or less.
  if (length >= UINT32_MAX - sizeof(Value)) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  return allocValue__value(document, static_cast<uint32_t>(length + 1), initString__value, text, state);
}

Value* createBool__value(ValueDocument* document, bool truth, ErrorState* state) {
  return allocValue__value(document, sizeof(uint32_t), initBool__value, &truth, state);
}

Value* createReal__value(ValueDocument* document, double real, ErrorState* state) {
  return allocValue__value(document, sizeof(double), initReal__value, &real, state);
}

// Adds no terminator, and a size of zero gives a valid value with an empty payload.
Value* createData__value(ValueDocument* document, const void* bytes, size_t size, ErrorState* state) {
  if (size >= UINT32_MAX - sizeof(Value)) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  return allocValue__value(document, static_cast<uint32_t>(size), initData__value, bytes, state);
}

// The function runs once, when the document is released, and a null function is skipped. The
// context is only stored, so it must stay usable until then.
Value* createFinalizer__value(ValueDocument* document, void (*function)(void*), void* context, ErrorState* state) {
  Value* value = allocValue__value(document, sizeof(FinalizerPayload), nullptr, nullptr, state);
  if (value == nullptr) return nullptr;
  value->type = ValueType::Finalizer;
  auto* finalizer = static_cast<FinalizerPayload*>(value->payload);
  finalizer->function = function;
  finalizer->context = context;
  return value;
}

// Never adds a key. The probe borrows the caller's bytes just for the search, and a length beyond
// 32 bits cannot have been interned.
KeyEntry* lookupKey__value(const ValueDocument* document, const char* name, size_t length) {
  if (length > UINT32_MAX) return nullptr;
  ByteKey probe{name, static_cast<uint32_t>(length)};
  HashSlot* slot = nullptr;
  if (!findKey__hash(&document->keys, &probe, &slot)) return nullptr;
  return static_cast<KeyEntry*>(slot->value);
}

KeyEntry* keyById__value(const ValueDocument* document, int32_t id) {
  HashSlot* slot = nullptr;
  // The id itself is packed into the pointer and is not an address. internKey__value must use the
  // same cast for the keys to match.
  if (!findKey__hash(&document->ids, reinterpret_cast<const void*>(static_cast<intptr_t>(id)), &slot))
    return nullptr;
  return static_cast<KeyEntry*>(slot->value);
}

// Keeps one KeyEntry per distinct text in a document, so equal names share an id and dictionaries
// can compare ids instead of text.
KeyEntry* internKey__value(ValueDocument* document, const char* name, size_t length, ErrorState* state) {
  if (length >= UINT32_MAX - sizeof(Value)) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  // Both tables grow before anything is added, so a failure here leaves no half-registered key and
  // the later insertion by id has room.
  if (!growTable__hash(&document->keys, document->keys.usedCount + 1, state) ||
      !growTable__hash(&document->ids, document->ids.usedCount + 1, state))
    return nullptr;
  ByteKey probe{name, static_cast<uint32_t>(length)};
  HashSlot* slot = nullptr;
  if (findOrAddKey__hash(&document->keys, &probe, &slot)) return static_cast<KeyEntry*>(slot->value);
  if (slot == nullptr) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  // The name is copied, so the key does not depend on the caller's buffer, which may be the
  // scratch buffer.
  Value* text = createString__value(document, name, length, state);
  Value* entryValue = text ? allocValue__value(document, sizeof(KeyEntry), nullptr, nullptr, state) : nullptr;
  if (entryValue == nullptr) {
    // Leave no trace of the key in the table.
    removeSlot__hash(&document->keys, slot);
    return nullptr;
  }
  entryValue->type = ValueType::KeyRecord;
  auto* key = static_cast<KeyEntry*>(entryValue->payload);
  key->text = ByteKey{static_cast<const char*>(text->payload), static_cast<uint32_t>(length)};
  key->stringValue = text;
  // The id is taken only after both allocations succeed, so a failed attempt uses none up.
  key->id = document->nextKeyId++;
  // The slot must refer to the entry's own text, because the probe is on the stack and disappears
  // on return.
  slot->key = &key->text;
  slot->value = key;
  HashSlot* idSlot = nullptr;
  const void* idKey = reinterpret_cast<const void*>(static_cast<intptr_t>(key->id));
  findOrAddKey__hash(&document->ids, idKey, &idSlot);
  if (idSlot) {  // the table was grown above, so there is room
    idSlot->key = idKey;
    idSlot->value = key;
  }
  return key;
}

// Overwrites the document's scratch buffer, so callers must be finished with its content. The name
// must end with a zero unit.
KeyEntry* internKeyW__value(ValueDocument* document, const char16_t* name, ErrorState* state) {
  size_t units = 0;
  while (name[units]) ++units;
  document->scratch.length = 0;
  if (reserveBytes__buffer(&document->scratch, uint64_t{units} * 4 + 1, state) == nullptr) return nullptr;
  size_t length = 0;
  encodeUtf8__text(name, units * 2, reinterpret_cast<char*>(document->scratch.data), &length);
  return internKey__value(document, reinterpret_cast<const char*>(document->scratch.data), length, state);
}

// Produces digits from the lowest up and then reverses them: 305 is collected as "503" and written
// as "305". Twenty characters hold the largest 64-bit number, and no terminator is written. There
// are no leading zeros, so each index has exactly one key text.
size_t formatIndex__value(uint64_t index, char buffer[20]) {
  char reversed[20];
  size_t count = 0;
  // The body runs once even for 0, which gives "0" and not an empty text.
  do {
    reversed[count++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index != 0);
  for (size_t i = 0; i < count; ++i) buffer[i] = reversed[count - 1 - i];
  return count;
}

}  // namespace qx
