// Copies of values between documents, and merging one dictionary into another.
#include <cstring>

#include "common/error/library_flavour.h"
#include "common/value/value.h"

namespace qx {

namespace {

// The text of a source entry's key: remembered in the entry, or found through
// the source document's id table.
const KeyEntry* sourceKeyOf(const DictEntry* entry, const ValueDocument* source) {
  if (entry->key) return entry->key;
  // Without a source document an id cannot be turned into text. Both callers skip the entry when
  // they get null here, so a missing key is not a failure.
  return source ? keyById__value(source, entry->keyId) : nullptr;
}

// Declared ahead because the two recurse into each other: cloneInto visits a dictionary with
// cloneEntry, which calls cloneInto for each value.
Value* cloneInto(ValueDocument* target, const Value* value, ValueDocument* source, ErrorState* state,
                 bool* failed);

// Carried through the visitor's void pointer. Nested dictionaries get a context of their own with
// a new targetDict, while failed points to the same flag at every depth.
struct CloneDictContext {
  ValueDocument* target;
  Value* targetDict;
  ValueDocument* source;
  ErrorState* state;
  bool* failed;
};

int cloneEntry(void* rawContext, DictEntry* entry) {
  auto* context = static_cast<CloneDictContext*>(rawContext);
  const KeyEntry* sourceKey = sourceKeyOf(entry, context->source);
  // A key known only by its id means nothing in another document.
  if (sourceKey == nullptr) return kVisitContinue;
  // The value is copied before its key is interned, so an entry whose copy fails adds no key of
  // its own to the target.
  Value* copy = cloneInto(context->target, entry->value, context->source, context->state, context->failed);
  if (copy == nullptr) {
    *context->failed = true;
    return kVisitFailed;
  }
  // The key goes over by its text and is interned in the target, so the copy is filed under the
  // target's own key entry and never under the source's.
  KeyEntry* key = internKey__value(context->target, sourceKey->text.data, sourceKey->text.length, context->state);
  if (key == nullptr || placeEntry__value(context->targetDict, key, copy, context->state) == nullptr) {
    *context->failed = true;
    return kVisitFailed;
  }
  return kVisitContinue;
}

// Deep copy into the target document. Scalars are copied as raw payloads and dictionaries entry by
// entry through cloneEntry; null means the copy failed, also when a single nested value could not
// be copied.
Value* cloneInto(ValueDocument* target, const Value* value, ValueDocument* source, ErrorState* state,
                 bool* failed) {
  switch (value->type) {
    case ValueType::Int:
    case ValueType::Int64:
    case ValueType::Real:
    case ValueType::String:
    case ValueType::Bool: {
      Value* copy = allocValue__value(target, value->payloadSize, nullptr, nullptr, state);
      if (copy == nullptr) return nullptr;
      copy->type = value->type;
      // A string's payload includes its terminator, so the plain byte copy brings it along: "abc"
      // is copied as 4 bytes.
      std::memcpy(copy->payload, value->payload, value->payloadSize);
      return copy;
    }
    case ValueType::Dict: {
      const auto* payload = static_cast<const DictPayload*>(value->payload);
      Value* copy = createDict__value(target, payload->flags, state);
      if (copy == nullptr) return nullptr;
      // When the caller names no source document, the first dictionary met supplies its own, and
      // that one is then used to resolve key ids at all levels below it.
      CloneDictContext context{target, copy, source ? source : payload->document, state, failed};
      // Any result other than kVisitContinue means that the visit ended early, so the partly
      // filled copy is not handed out.
      if (visitEntries__value(value, cloneEntry, &context) != kVisitContinue) return nullptr;
      return copy;
    }
    default:
      if (isServiceFlavour()) {
        // vaultd's build replaces any earlier code with 28.
        setFormatted__cause(state, kErrorMisuse, "Cloning of unknown value type (%d).",
                            static_cast<int>(value->type));
      } else {
        failFormatted__cause(state, 0, "Cloning of unknown value type (%d).", static_cast<int>(value->type));
      }
      return nullptr;
  }
}

// ---- merging ----

int mergeEntryByName(MergeContext* context, Value* targetDict, const KeyEntry* sourceKey, const Value* value);
int mergeInto(MergeContext* context, Value* targetDict, const Value* source);

// What mergeVisitedEntry needs beside the entry: the shared context, and the dictionary being
// merged into at this depth.
struct MergeVisit {
  MergeContext* context;
  Value* targetDict;
};

int mergeVisitedEntry(void* rawVisit, DictEntry* entry) {
  auto* visit = static_cast<MergeVisit*>(rawVisit);
  const KeyEntry* sourceKey = sourceKeyOf(entry, visit->context->state.source);
  if (sourceKey == nullptr) return kVisitContinue;  // an id alone could collide with an unrelated target key
  return mergeEntryByName(visit->context, visit->targetDict, sourceKey, entry->value);
}

// Records the failure in the context and gives the code that stops a visit, so callers can return
// it directly.
int fail(MergeContext* context) {
  context->state.failed = true;
  return kVisitFailed;
}

// Brings one entry of the target in line with a source value. A missing or differently shaped
// entry is replaced by a clone; otherwise the contents are compared, and changes is raised just
// when something is really written.
int mergeValue(MergeContext* context, Value* targetDict, KeyEntry* key, const Value* value) {
  ErrorState* state = context->state.state;
  Value* existing = findEntry__value(targetDict, key);
  // Type and size must both match for an update in place. An Int facing an Int64 is replaced even
  // if the numbers are equal, and so is "abc" (4 bytes) facing "abcd" (5 bytes).
  if (existing == nullptr || existing->type != value->type || existing->payloadSize != value->payloadSize) {
    bool failed = false;
    Value* copy = cloneInto(context->target, value, context->state.source, state, &failed);
    if (copy == nullptr || placeEntry__value(targetDict, key, copy, state) == nullptr) return fail(context);
    // A cloned dictionary counts as one change, however many entries came with it.
    ++context->state.changes;
    return kVisitContinue;
  }
  switch (value->type) {
    case ValueType::Int:
    case ValueType::Int64:
    case ValueType::Real:
      // Compared as bytes, so the reals 0.0 and -0.0 count as different, while two NaNs with the
      // same bits count as equal.
      if (std::memcmp(existing->payload, value->payload, value->payloadSize) != 0) {
        std::memcpy(existing->payload, value->payload, value->payloadSize);
        ++context->state.changes;
      }
      return kVisitContinue;
    case ValueType::String:
      // Equal payload sizes here, so only the bytes can differ.
      if (std::memcmp(existing->payload, value->payload, value->payloadSize) != 0) {
        // The length passed leaves out the terminator. The subtraction cannot wrap, because
        // payloads of size 0 compare equal and never get here.
        Value* copy = createString__value(context->target, static_cast<const char*>(value->payload),
                                          value->payloadSize - 1, state);
        if (copy == nullptr || placeEntry__value(targetDict, key, copy, state) == nullptr) return fail(context);
        ++context->state.changes;
      }
      return kVisitContinue;
    case ValueType::Bool: {
      bool have = false, want = false;
      readBool__value(existing, &have);
      readBool__value(value, &want);
      // Compared by truth and not by bytes: stored values 1 and 2 both mean true, so nothing is
      // written or counted.
      if (have != want) {
        writeBool__value(existing, want);
        ++context->state.changes;
      }
      return kVisitContinue;
    }
    // The existing dictionary stays in place and is merged recursively, with its changes counted
    // in the same context.
    case ValueType::Dict: return mergeInto(context, existing, value);
    default: return kVisitContinue;
  }
}

// Ids belong to one document, so the key is matched by text: it is interned in the target before
// the entry is looked up.
int mergeEntryByName(MergeContext* context, Value* targetDict, const KeyEntry* sourceKey, const Value* value) {
  KeyEntry* key = internKey__value(context->target, sourceKey->text.data, sourceKey->text.length,
                                   context->state.state);
  if (key == nullptr) return fail(context);
  return mergeValue(context, targetDict, key, value);
}

// Two plain dictionaries are merged key by key, and keys found just in the target stay. If either
// side is an array, the merge goes by index instead and also drops the target's surplus elements.
int mergeInto(MergeContext* context, Value* targetDict, const Value* source) {
  if (!isArray__value(targetDict) && !isArray__value(source)) {
    MergeVisit visit{context, targetDict};
    return visitEntries__value(source, mergeVisitedEntry, &visit);
  }
  if (!isArray__value(targetDict)) {
    // Turning a plain dictionary into an array is a change in itself, counted even if no element
    // differs afterwards.
    markArray__value(targetDict, 1);
    ++context->state.changes;
  }
  ErrorState* state = context->state.state;
  uint32_t index = 0;
  Value* element = nullptr;
  for (; retrieveChildAt__value(source, index, &element); ++index) {
    char text[20];
    size_t length = formatIndex__value(index, text);
    KeyEntry* key = internKey__value(context->target, text, length, state);
    if (key == nullptr) return fail(context);
    if (mergeValue(context, targetDict, key, element) != kVisitContinue) return kVisitFailed;
  }
  // Elements beyond the source's end are removed.
  for (Value* extra = nullptr; retrieveChildAt__value(targetDict, index, &extra); ++index) {
    char text[20];
    size_t length = formatIndex__value(index, text);
    KeyEntry* key = lookupKey__value(context->target, text, length);
    placeEntry__value(targetDict, key, nullptr, state);
    ++context->state.changes;
  }
  return kVisitContinue;
}

}  // namespace

// A null value gives null without setting the failed flag, so a caller can tell "nothing to copy"
// from a failed copy by looking at the flag.
Value* cloneValue__value(CloneContext* context, const Value* value) {
  if (value == nullptr) return nullptr;
  Value* copy = cloneInto(context->target, value, context->state.source, context->state.state, &context->state.failed);
  if (copy == nullptr) context->state.failed = true;
  return copy;
}

// No source document is given, so cloneInto takes it from the dictionary being copied. The context
// is local, which leaves null as the result for both a null value and a failure.
Value* cloneValue__value(const Value* value, ValueDocument* target, ErrorState* state) {
  CloneContext context{target, nullptr, {nullptr, state, false}};
  return cloneValue__value(&context, value);
}

// Fills in the documents the caller left null, then merges. A failure stops the merge where it is:
// entries already changed stay changed and remain counted.
int mergeDict__value(MergeContext* context, const Value* source) {
  if (context->state.source == nullptr) context->state.source = documentOf__value(source);
  if (context->target == nullptr) context->target = documentOf__value(context->targetDict);
  // The source must belong to a document even when the caller has put one in the context.
  if (context->target == nullptr || documentOf__value(source) == nullptr) {
    setCode__cause(context->state.state, kErrorMisuse);
    return fail(context);
  }
  return mergeInto(context, context->targetDict, source);
}

// Returns the number of changes, 0 if nothing had to be written, or -1 on failure. After -1 the
// target may already be partly merged.
int64_t mergeDict__value(Value* target, const Value* source, ErrorState* state) {
  MergeContext context{documentOf__value(target), target, {documentOf__value(source), state, 0, false}};
  if (mergeDict__value(&context, source) != kVisitContinue) return -1;
  return context.state.changes;
}

}  // namespace qx
