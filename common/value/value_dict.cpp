// Dictionaries and arrays: entries in an AVL tree ordered by key id.
#include <cstddef>
#include <cstring>

#include "common/value/value.h"

namespace qx {

namespace {

// The tree code is given this offset so it can read the id from a bare node pointer.
constexpr ptrdiff_t kEntryKeyOffset = offsetof(DictEntry, keyId);

// Null and non-dictionary values both become a null payload, so callers need a single check.
// Arrays pass too, since they are dictionaries with a different flag.
DictPayload* dictOf(const Value* dict) {
  if (dict == nullptr || dict->type != ValueType::Dict) return nullptr;
  return static_cast<DictPayload*>(dict->payload);
}

// The cast adds no offset, so it holds only while the node is the first member of DictEntry.
DictEntry* entryOf(AvlNode* node) { return reinterpret_cast<DictEntry*>(node); }

// Null passes through, which lets the place functions return a failed placement as a null typed
// pointer without checking it first.
template <typename T>
T* payloadAs(Value* value) {
  return value ? static_cast<T*>(value->payload) : nullptr;
}

// Looks the name up without interning it, so searching for absent names does not grow the key
// tables. A name the document has never interned cannot be in any of its dictionaries, and the
// tree search is then skipped.
Value* findByName(const Value* dict, const char* name, size_t length) {
  DictPayload* payload = dictOf(dict);
  if (payload == nullptr) return nullptr;
  KeyEntry* key = lookupKey__value(payload->document, name, length);
  return key ? findEntry__value(dict, key) : nullptr;
}

// Array elements are stored under the decimal text of their index, so index 12 and the name "12"
// reach the same entry. The text has no terminator, so its length must travel with it.
KeyEntry* indexKey(ValueDocument* document, uint32_t index, ErrorState* state) {
  char text[20];
  size_t length = formatIndex__value(index, text);
  return internKey__value(document, text, length, state);
}

}  // namespace

ValueDocument* documentOf__value(const Value* dict) {
  DictPayload* payload = dictOf(dict);
  return payload ? payload->document : nullptr;
}

bool isArray__value(const Value* dict) {
  DictPayload* payload = dictOf(dict);
  return payload && payload->flags == kDictFlagArray;
}

// Any nonzero argument is stored as kDictFlagArray. Only the flag changes, not the entries, and a
// value that is not a dictionary is silently left alone.
void markArray__value(Value* dict, uint32_t array) {
  if (DictPayload* payload = dictOf(dict)) payload->flags = array ? kDictFlagArray : kDictFlagPlain;
}

// Counts tree nodes, so an entry whose value is null is included here although visitEntries__value
// skips it.
uint32_t entryCount__value(const Value* dict) {
  DictPayload* payload = dictOf(dict);
  return payload ? payload->tree.count : 0;
}

// The key must come from the dictionary's own document, because ids are handed out per document
// and the tree compares nothing else. The dictionary stores the pointer without copying the value.
Value* placeEntry__value(Value* dict, KeyEntry* key, Value* value, ErrorState* state) {
  DictPayload* payload = dictOf(dict);
  if (payload == nullptr || key == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  AvlSlot slot;
  if (AvlNode* node = findSlot__avltree(&payload->tree.root, key->id, kEntryKeyOffset, &slot)) {
    // Replacing touches only the pointer. The old value stays on the document's list until the
    // document is released, so pointers into it remain usable until then.
    entryOf(node)->value = value;
    return value;
  }
  // The entry is itself a document value, so releasing the document frees it along with the rest.
  // If this allocation fails, the tree is unchanged.
  Value* entryValue = allocValue__value(payload->document, sizeof(DictEntry), nullptr, nullptr, state);
  if (entryValue == nullptr) return nullptr;
  entryValue->type = ValueType::Entry;
  auto* entry = static_cast<DictEntry*>(entryValue->payload);
  entry->keyId = key->id;
  entry->key = key;
  entry->value = value;
  // The slot is where the failed search above ended, so the tree must not change between that
  // search and this insertion.
  insertNode__avltree(&payload->tree, slot, &entry->node);
  return value;
}

Value* findEntry__value(const Value* dict, const KeyEntry* key) {
  DictPayload* payload = dictOf(dict);
  if (payload == nullptr || key == nullptr) return nullptr;
  AvlSlot slot;
  AvlNode* node = findSlot__avltree(&payload->tree.root, key->id, kEntryKeyOffset, &slot);
  return node ? entryOf(node)->value : nullptr;
}

// Entries come in key id order, which is the order the names were first interned in the document.
// If "b" was interned before "a", "b" is visited first, and array elements can likewise come out
// of index order. The first answer other than kVisitContinue stops the walk and is returned.
int visitEntries__value(const Value* dict, EntryVisitor visitor, void* context) {
  DictPayload* payload = dictOf(dict);
  if (payload == nullptr) return kVisitContinue;
  for (AvlNode* node = firstNode__avltree(&payload->tree); node; node = nextNode__avltree(node)) {
    DictEntry* entry = entryOf(node);
    if (entry->value == nullptr) continue;
    int answer = visitor(context, entry);
    if (answer != kVisitContinue) return answer;
  }
  return kVisitContinue;
}

// A null value returns at once without setting a code, because the create call that produced it
// has already reported its failure. This lets callers nest a create call directly in the argument
// list.
Value* placeChild__value(Value* dict, const char* name, size_t length, Value* value, ErrorState* state) {
  if (value == nullptr) return nullptr;
  DictPayload* payload = dictOf(dict);
  if (payload == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  // If interning fails, the value stays unattached but is still owned by the document.
  KeyEntry* key = internKey__value(payload->document, name, length, state);
  return key ? placeEntry__value(dict, key, value, state) : nullptr;
}

// An existing child of that name is replaced by a new empty dictionary, not merged into or
// returned.
Value* placeDict__value(Value* dict, const char* name, size_t length, ErrorState* state) {
  // The document is checked before anything is created, because allocation dereferences it.
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return placeChild__value(dict, name, length, createDict__value(document, kDictFlagPlain, state), state);
}

// Differs from placeDict__value only in the flag; storage and lookup are the same for both kinds.
Value* placeArray__value(Value* dict, const char* name, size_t length, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return placeChild__value(dict, name, length, createDict__value(document, kDictFlagArray, state), state);
}

// Null can mean a missing name, an entry holding null, or a value that is not a dictionary.
Value* retrieveChild__value(const Value* dict, const char* name, size_t length) {
  return findByName(dict, name, length);
}

// Also succeeds for arrays, which share the Dict type; isArray__value tells them apart. On failure
// the output is left untouched.
bool retrieveDict__value(const Value* dict, const char* name, size_t length, Value** outDict) {
  Value* value = findByName(dict, name, length);
  if (value == nullptr || value->type != ValueType::Dict) return false;
  *outDict = value;
  return true;
}

// Returns the document's own terminated copy, not the caller's text. The length excludes the
// terminator, which createString__value adds.
const char* placeString__value(Value* dict, const char* name, size_t length, const char* text, size_t textLength,
                               ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<const char>(
      placeChild__value(dict, name, length, createString__value(document, text, textLength, state), state));
}

// Both the name and the text must end with a zero unit, since their lengths are found by scanning.
const char* placeStringW__value(Value* dict, const char16_t* name, const char16_t* text, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  // The key has to be interned before the text is encoded, because internKeyW__value uses the same
  // scratch buffer and would overwrite it.
  KeyEntry* key = internKeyW__value(document, name, state);
  if (key == nullptr) return nullptr;
  size_t units = 0;
  while (text[units]) ++units;
  document->scratch.length = 0;
  // Four bytes per unit is more than UTF-8 needs for a UTF-16 unit, so the output fits: 5 units
  // reserve 21 bytes. The extra byte keeps the request above zero for empty text.
  if (reserveBytes__buffer(&document->scratch, uint64_t{units} * 4 + 1, state) == nullptr) return nullptr;
  size_t length = 0;
  char* utf8 = reinterpret_cast<char*>(document->scratch.data);
  encodeUtf8__text(text, units * 2, utf8, &length);
  // The text is copied out of scratch here, so later use of the buffer cannot alter the stored
  // string.
  Value* value = createString__value(document, utf8, length, state);
  if (value == nullptr) return nullptr;
  return payloadAs<const char>(placeEntry__value(dict, key, value, state));
}

bool retrieveString__value(const Value* dict, const char* name, size_t length, const char** outText,
                           size_t* outLength) {
  return readString__value(findByName(dict, name, length), outText, outLength);
}

// The result points at the number inside the stored value, so writing through it changes the
// dictionary's content in place.
int32_t* placeInt__value(Value* dict, const char* name, size_t length, int32_t number, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  Value* value = createInt__value(document, &number, 4, state);
  return payloadAs<int32_t>(placeChild__value(dict, name, length, value, state));
}

// Stores eight bytes, so retrieval and in-place access need the 64-bit width.
int64_t* placeInt64__value(Value* dict, const char* name, size_t length, int64_t number, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  Value* value = createInt__value(document, &number, 8, state);
  return payloadAs<int64_t>(placeChild__value(dict, name, length, value, state));
}

double* placeReal__value(Value* dict, const char* name, size_t length, double number, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<double>(placeChild__value(dict, name, length, createReal__value(document, number, state), state));
}

// The truth is stored as a 32-bit 0 or 1, which is why the pointer is to uint32_t and not bool.
uint32_t* placeBool__value(Value* dict, const char* name, size_t length, bool truth, ErrorState* state) {
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<uint32_t>(placeChild__value(dict, name, length, createBool__value(document, truth, state), state));
}

// The width passed to the reader must match the size of the output, 4 here and 8 in the 64-bit
// variant.
bool retrieveInt__value(const Value* dict, const char* name, size_t length, int32_t* out) {
  Value* value = findByName(dict, name, length);
  return value && readInt__value(value, out, 4);
}

bool retrieveInt64__value(const Value* dict, const char* name, size_t length, int64_t* out) {
  Value* value = findByName(dict, name, length);
  return value && readInt__value(value, out, 8);
}

bool retrieveBool__value(const Value* dict, const char* name, size_t length, bool* out) {
  Value* value = findByName(dict, name, length);
  return value && readBool__value(value, out);
}

// Gives a counter that can be updated in place: an existing 32-bit integer is returned with its
// number kept, and anything else ends as a new zero. A string or an eight-byte integer under the
// key is therefore replaced.
int32_t* ensureInt__value(Value* dict, KeyEntry* key, ErrorState* state) {
  Value* value = findEntry__value(dict, key);
  // The size is checked as well as the type, since Int values come in two widths and the caller
  // receives an int32_t pointer.
  if (value && value->type == ValueType::Int && value->payloadSize == 4) return payloadAs<int32_t>(value);
  ValueDocument* document = documentOf__value(dict);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  int32_t zero = 0;
  Value* created = createInt__value(document, &zero, 4, state);
  if (created == nullptr) return nullptr;
  return payloadAs<int32_t>(placeEntry__value(dict, key, created, state));
}

// The array flag is not checked and gaps are allowed: placing index 7 in an empty array adds one
// entry, "7", and the array length stays 0. Unlike placeChild__value, a bad array is reported even
// when the value is null.
Value* placeChildAt__value(Value* array, uint32_t index, Value* value, ErrorState* state) {
  ValueDocument* document = documentOf__value(array);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  if (value == nullptr) return nullptr;
  KeyEntry* key = indexKey(document, index, state);
  return key ? placeEntry__value(array, key, value, state) : nullptr;
}

const char* placeStringAt__value(Value* array, uint32_t index, const char* text, size_t length, ErrorState* state) {
  ValueDocument* document = documentOf__value(array);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<const char>(
      placeChildAt__value(array, index, createString__value(document, text, length, state), state));
}

int32_t* placeIntAt__value(Value* array, uint32_t index, int32_t number, ErrorState* state) {
  ValueDocument* document = documentOf__value(array);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<int32_t>(placeChildAt__value(array, index, createInt__value(document, &number, 4, state), state));
}

int64_t* placeInt64At__value(Value* array, uint32_t index, int64_t number, ErrorState* state) {
  ValueDocument* document = documentOf__value(array);
  if (document == nullptr) {
    setCode__cause(state, kErrorMisuse);
    return nullptr;
  }
  return payloadAs<int64_t>(placeChildAt__value(array, index, createInt__value(document, &number, 8, state), state));
}

// Formats the index on the stack and searches by name, so probing past the end interns nothing.
// The output is written only on success.
bool retrieveChildAt__value(const Value* array, uint32_t index, Value** outValue) {
  char text[20];
  size_t length = formatIndex__value(index, text);
  Value* value = findByName(array, text, length);
  if (value == nullptr) return false;
  *outValue = value;
  return true;
}

// Counts upward from 0 to the first index that is missing or holds null, so elements 0, 1 and 3
// give 2. Each step is a full lookup, so keep the result instead of calling this in a loop
// condition.
uint32_t arrayLength__value(const Value* array) {
  uint32_t count = 0;
  Value* ignored;
  while (count < UINT32_MAX && retrieveChildAt__value(array, count, &ignored)) ++count;
  return count;
}

}  // namespace qx
