// The value model: typed value trees (dictionaries keyed by UTF-8 names,
// arrays, strings, integers, reals, booleans, raw data) owned by a
// ValueDocument.
//
// Every value belongs to one document, which allocates it, interns the keys
// and frees everything at once: there is no per-value release, and replacing
// an entry leaves the old value allocated until the document goes. Messages on
// the service socket and "pref.plist" are dictionaries of this model (see
// common/bplist/). A document and its values are used by one thread at a time.
//
// Dictionaries are ordered by key id (the order in which the document first
// interned each name), not by text; that order decides the byte order of every
// property list written from them. An array is a dictionary marked as an array
// whose keys are the decimal texts of the indexes "0", "1", ...
//
// Functions that may allocate take an ErrorState last and report code 29 when
// memory runs out. Names and texts are UTF-8 byte strings with an explicit
// length; no terminator is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error/error_state.h"
#include "common/memory/allocator.h"
#include "common/memory/avl_tree.h"
#include "common/memory/key_hash_table.h"

namespace qx {

enum class ValueType : uint32_t {
  Int = 1,         // integer of 1, 2 or 4 bytes (the library makes 4)
  Int64 = 5,       // integer of 8 bytes
  Real = 6,        // IEEE double
  String = 10,     // UTF-8 bytes and a zero byte; payload size = length + 1
  Data = 13,       // raw bytes
  Bool = 14,       // u32 0 or 1
  Dict = 50,       // dictionary or array
  Entry = 51,      // dictionary entry (internal)
  Finalizer = 52,  // {function, context} called when the document is released
  KeyRecord = 53,  // interned key (internal)
};

struct ValueDocument;

// A value: this header, then the payload in the same allocation.
struct Value {
  Value* next;                     // the document's list
  ValueType type;
  void* payload;                   // where the payload starts
  uintptr_t reserved;              // always 0
  void (*releasePayload)(void*);   // optional, called when the document goes
  uint32_t payloadSize;
};

// An interned key: its text, the string value holding the text, and its id.
struct KeyEntry {
  ByteKey text;
  Value* stringValue;
  int32_t id;
};

enum : uint32_t { kDictFlagPlain = 0, kDictFlagArray = 1, kDictFlagFromPlist = 2 };

// Payload of a dictionary.
struct DictPayload {
  AvlTree tree;
  ValueDocument* document;
  uint32_t flags;
};

// Payload of a dictionary entry; its node is the first member.
struct DictEntry {
  AvlNode node;
  int32_t keyId;
  KeyEntry* key;  // null for a key known only by its id
  Value* value;   // null counts as absent
};

struct FinalizerPayload {
  void (*function)(void* context);
  void* context;
};

struct ValueDocument {
  Value* values = nullptr;  // newest first
  uint32_t valueCount = 0;
  Allocator* allocator = globalAllocator();
  KeyHashTable keys;  // key text -> KeyEntry
  KeyHashTable ids;   // key id -> KeyEntry
  int32_t nextKeyId = 2000;
  ByteBuffer scratch;  // UTF-16 to UTF-8 conversion
  Value* root = nullptr;
};

// Visitor answers.
inline constexpr int kVisitContinue = 51;
inline constexpr int kVisitFailed = 1;

// ---- documents and values ----

// A new empty document with its own root dictionary, or null with code 29.
ValueDocument* createDocument__value(ErrorState* state);
// Finalises and frees everything of the document.
void releaseDocument__value(ValueDocument* document);
// The document's own root dictionary, released with it.
inline Value* rootDict__value(ValueDocument* document) { return document->root; }

// Initialiser of allocValue__value: (value, document, argument, state) -> the
// value, or null to discard it.
using ValueInit = Value* (*)(Value* value, ValueDocument* document, const void* argument, ErrorState* state);

// A value of `payloadSize` bytes linked into the document, with `init` run on
// it; null with code 29 when memory runs out.
Value* allocValue__value(ValueDocument* document, uint32_t payloadSize, ValueInit init, const void* argument,
                         ErrorState* state);

// Initialisers. The argument: dict - a uint32_t* of flags or null; string -
// the text (payload size - 1 bytes) or null; int - an int32_t*; bool - a
// bool*; data - the bytes or null; real - a double*.
Value* initDict__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);
Value* initString__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);
Value* initInt__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);
Value* initBool__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);
Value* initData__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);
Value* initReal__value(Value* value, ValueDocument* document, const void* argument, ErrorState* state);

// An integer from `source` of `width` bytes: widths 1, 2 and 4 give a 4-byte
// integer (type 1) holding the zero-extended source; width 8 an 8-byte
// integer (type 5); any other width fails with code 28.
Value* createInt__value(ValueDocument* document, const void* source, int width, ErrorState* state);
Value* createDict__value(ValueDocument* document, uint32_t flags, ErrorState* state);
Value* createString__value(ValueDocument* document, const char* text, size_t length, ErrorState* state);
Value* createBool__value(ValueDocument* document, bool truth, ErrorState* state);
Value* createReal__value(ValueDocument* document, double real, ErrorState* state);
Value* createData__value(ValueDocument* document, const void* bytes, size_t size, ErrorState* state);
// A finalizer value: `function(context)` runs when the document is released.
Value* createFinalizer__value(ValueDocument* document, void (*function)(void*), void* context, ErrorState* state);

// ---- keys ----

// The key entry of `name`, created on first use (ids count up from 2000).
KeyEntry* internKey__value(ValueDocument* document, const char* name, size_t length, ErrorState* state);
// The same for a zero-terminated UTF-16 name (converted to UTF-8).
KeyEntry* internKeyW__value(ValueDocument* document, const char16_t* name, ErrorState* state);
// The entry of an already interned name, or null; never interns.
KeyEntry* lookupKey__value(const ValueDocument* document, const char* name, size_t length);
// The entry of a key id, or null.
KeyEntry* keyById__value(const ValueDocument* document, int32_t id);
// The decimal text of `index` in `buffer` (no terminator); answers its length.
size_t formatIndex__value(uint64_t index, char buffer[20]);

// ---- dictionaries ----

// The document a dictionary belongs to.
ValueDocument* documentOf__value(const Value* dict);
// True for a dictionary (type 50) marked as an array.
bool isArray__value(const Value* dict);
// Sets (1) or clears (0) the array mark of a dictionary.
void markArray__value(Value* dict, uint32_t array);
// Number of entries (entries replaced by null included).
uint32_t entryCount__value(const Value* dict);

// Places `value` under `key`; an existing entry gets the new value. Answers
// the value, or null.
Value* placeEntry__value(Value* dict, KeyEntry* key, Value* value, ErrorState* state);
// The value under `key`, or null.
Value* findEntry__value(const Value* dict, const KeyEntry* key);
// Calls visitor(context, entry) for every entry with a value in ascending key
// id order while it answers kVisitContinue; answers the last answer.
using EntryVisitor = int (*)(void* context, DictEntry* entry);
int visitEntries__value(const Value* dict, EntryVisitor visitor, void* context);

// Calls fn(entry) for each entry with a value, in key id order, while it
// answers true.
template <typename Fn>
void forEachEntry(const Value* dict, Fn fn) {
  visitEntries__value(
      dict,
      [](void* context, DictEntry* entry) { return (*static_cast<Fn*>(context))(entry) ? kVisitContinue : 0; },
      &fn);
}

// Interns `name`, then places `value`; a null value places nothing and answers null.
Value* placeChild__value(Value* dict, const char* name, size_t length, Value* value, ErrorState* state);
// A new empty dictionary placed under `name`.
Value* placeDict__value(Value* dict, const char* name, size_t length, ErrorState* state);
// A new empty array placed under `name`.
Value* placeArray__value(Value* dict, const char* name, size_t length, ErrorState* state);
// The value under `name`, or null; never interns.
Value* retrieveChild__value(const Value* dict, const char* name, size_t length);
// True with the dictionary when one (type 50) is stored under `name`.
bool retrieveDict__value(const Value* dict, const char* name, size_t length, Value** outDict);

// Answers a pointer to the stored text (terminated), or null.
const char* placeString__value(Value* dict, const char* name, size_t length, const char* text, size_t textLength,
                               ErrorState* state);
// The same with a zero-terminated UTF-16 name and text, both converted to UTF-8.
const char* placeStringW__value(Value* dict, const char16_t* name, const char16_t* text, ErrorState* state);
// True for a string; the length excludes the zero byte.
bool retrieveString__value(const Value* dict, const char* name, size_t length, const char** outText,
                           size_t* outLength);

// Answer a pointer to the stored payload, or null.
int32_t* placeInt__value(Value* dict, const char* name, size_t length, int32_t number, ErrorState* state);
int64_t* placeInt64__value(Value* dict, const char* name, size_t length, int64_t number, ErrorState* state);
double* placeReal__value(Value* dict, const char* name, size_t length, double number, ErrorState* state);
uint32_t* placeBool__value(Value* dict, const char* name, size_t length, bool truth, ErrorState* state);
// readInt__value with width 4 / 8 on the entry; false when absent.
bool retrieveInt__value(const Value* dict, const char* name, size_t length, int32_t* out);
bool retrieveInt64__value(const Value* dict, const char* name, size_t length, int64_t* out);
// readBool__value on the entry; false when absent.
bool retrieveBool__value(const Value* dict, const char* name, size_t length, bool* out);
// The integer stored under `key`; when absent or of another type a new 4-byte
// integer 0 is placed there first. Null when memory runs out.
int32_t* ensureInt__value(Value* dict, KeyEntry* key, ErrorState* state = nullptr);

// string_view conveniences for names.
inline Value* placeDict__value(Value* dict, std::string_view name, ErrorState* state) {
  return placeDict__value(dict, name.data(), name.size(), state);
}
inline const char* placeString__value(Value* dict, std::string_view name, std::string_view text, ErrorState* state) {
  return placeString__value(dict, name.data(), name.size(), text.data(), text.size(), state);
}
inline int32_t* placeInt__value(Value* dict, std::string_view name, int32_t number, ErrorState* state) {
  return placeInt__value(dict, name.data(), name.size(), number, state);
}
inline int64_t* placeInt64__value(Value* dict, std::string_view name, int64_t number, ErrorState* state) {
  return placeInt64__value(dict, name.data(), name.size(), number, state);
}
inline double* placeReal__value(Value* dict, std::string_view name, double number, ErrorState* state) {
  return placeReal__value(dict, name.data(), name.size(), number, state);
}
inline uint32_t* placeBool__value(Value* dict, std::string_view name, bool truth, ErrorState* state) {
  return placeBool__value(dict, name.data(), name.size(), truth, state);
}
inline bool retrieveString__value(const Value* dict, std::string_view name, std::string_view* out) {
  const char* text;
  size_t length;
  if (!retrieveString__value(dict, name.data(), name.size(), &text, &length)) return false;
  *out = std::string_view(text, length);
  return true;
}
inline bool retrieveInt__value(const Value* dict, std::string_view name, int32_t* out) {
  return retrieveInt__value(dict, name.data(), name.size(), out);
}
inline bool retrieveInt64__value(const Value* dict, std::string_view name, int64_t* out) {
  return retrieveInt64__value(dict, name.data(), name.size(), out);
}
inline bool retrieveBool__value(const Value* dict, std::string_view name, bool* out) {
  return retrieveBool__value(dict, name.data(), name.size(), out);
}
inline bool retrieveDict__value(const Value* dict, std::string_view name, Value** out) {
  return retrieveDict__value(dict, name.data(), name.size(), out);
}

// ---- arrays (keys are the decimal texts of the indexes) ----

Value* placeChildAt__value(Value* array, uint32_t index, Value* value, ErrorState* state);
const char* placeStringAt__value(Value* array, uint32_t index, const char* text, size_t length, ErrorState* state);
int32_t* placeIntAt__value(Value* array, uint32_t index, int32_t number, ErrorState* state);
int64_t* placeInt64At__value(Value* array, uint32_t index, int64_t number, ErrorState* state);
// True when the index is present. An index text the document never interned
// is absent at once (nothing is interned).
bool retrieveChildAt__value(const Value* array, uint32_t index, Value** outValue);
// Number of elements: the first missing index.
uint32_t arrayLength__value(const Value* array);

// ---- scalars ----

// Reads an integer (types 1 and 5; 1- and 2-byte payloads zero-extended, a
// 4-byte one as the low half with a zero high half, so a 4-byte -1 reads as
// 4294967295 at width 8), a boolean (0 or 1) or a real (truncated toward zero;
// NaN reads as 0 and values outside the 64-bit range saturate) and stores its
// low `width` bytes (1, 2, 4 or 8) at `out`. False, `out` untouched, for other
// types. An unsupported width stores nothing and answers true.
bool readInt__value(const Value* value, void* out, int width);
// The truth of a boolean, of a 4-byte integer (type 1, non-zero) or of a real
// (non-zero); false for other types, 8-byte integers included.
bool readBool__value(const Value* value, bool* out);
// Booleans and integers of type 1 get 0/1, reals 0.0/1.0; false otherwise.
bool writeBool__value(Value* value, bool truth);
// True for strings; the length excludes the zero byte.
bool readString__value(const Value* value, const char** outText, size_t* outLength);

// UTF-16 to UTF-8. Valid surrogate pairs become one 4-byte sequence; every
// other unit becomes 1, 2 or 3 bytes on its own (a lone surrogate half keeps
// its 3-byte form, so texts round-trip unchanged). `byteCount` is the size of
// the input in bytes; the caller reserves 3 bytes per unit.
void encodeUtf8__text(const char16_t* units, size_t byteCount, char* output, size_t* outLength);

// ---- copies between documents ----

struct CloneState {
  ValueDocument* source;
  ErrorState* state;
  bool failed;
};

struct CloneContext {
  ValueDocument* target;
  Value* targetDict;
  CloneState state;
};

// A copy of `value` in the context's target document: integers, reals,
// strings and booleans byte for byte; dictionaries recursively with their
// flags, their keys interned again in the target. Any other type fails with
// "Cloning of unknown value type (%d).".
Value* cloneValue__value(CloneContext* context, const Value* value);
// The same with a plain signature.
Value* cloneValue__value(const Value* value, ValueDocument* target, ErrorState* state);

struct MergeState {
  ValueDocument* source;
  ErrorState* state;
  uint32_t changes;
  bool failed;
};

struct MergeContext {
  ValueDocument* target;
  Value* targetDict;
  MergeState state;
};

// Merges `source` into the context's target dictionary, counting every change
// in state.changes; answers kVisitContinue, or kVisitFailed when something
// failed (state.failed is then set).
int mergeDict__value(MergeContext* context, const Value* source);
// The same with a plain signature: answers the number of changes, or -1 on failure.
int64_t mergeDict__value(Value* target, const Value* source, ErrorState* state);

}  // namespace qx
