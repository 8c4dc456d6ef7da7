/*
 * Builds, parses and serialises message bodies, each a bplist document with a dictionary on top. A
 * message owns its document, and dict points into it. A call starts in createCall__mps; the
 * answering side turns that same message into an answer or a failure answer by adding a status to
 * its dictionary, and readAnswer__mps then merges a successful answer back into the caller's
 * message or reports the cause.
 */
#include "common/mps/mps_message.h"

#include <cstring>
#include <new>

#include "common/bplist/bplist.h"

namespace qx {

namespace {

constexpr std::string_view kStatusKey = CallEnvelope::kStatusKey;
constexpr std::string_view kCauseKey = CallEnvelope::kCauseKey;
constexpr std::string_view kPathKey = CallEnvelope::kPathKey;
constexpr std::string_view kFunctionKey = CallEnvelope::kFunctionKey;

}  // namespace

// Both strings must be present. They are gathered in a local envelope, so out stays untouched when
// either is missing.
bool CallEnvelope::read(const Value* dict, CallEnvelope* out) {
  CallEnvelope envelope;
  if (!retrieveString__value(dict, kPathKey, &envelope.path) ||
      !retrieveString__value(dict, kFunctionKey, &envelope.function))
    return false;
  *out = envelope;
  return true;
}

MpsMessage::~MpsMessage() {
  if (document) releaseDocument__value(document);
}

// Takes ownership of the new document and releases the old one, unless both are the same and only
// dict changes. Passing null for both drops the tree and leaves the body bytes alone.
void MpsMessage::adoptDocument(ValueDocument* newDocument, Value* newDict) {
  if (document && document != newDocument) releaseDocument__value(document);
  document = newDocument;
  dict = newDict;
}

std::unique_ptr<MpsMessage> createMessage__mps(ErrorState* state) {
  std::unique_ptr<MpsMessage> message(new (std::nothrow) MpsMessage);
  if (!message) setCode__cause(state, kErrorNoMemory);
  return message;
}

bool BodyFitsOneFrame(size_t length, ErrorState* state) {
  if (length <= kMaxBodyLength) return true;
  setFormatted__cause(state, kErrorMisuse, "Message body of %zu bytes exceeds the frame limit of %zu bytes.",
                      length, kMaxBodyLength);
  return false;
}

uint8_t* reserveBody__mps(MpsMessage* message, size_t length, ErrorState* state) {
  if (!BodyFitsOneFrame(length, state)) return nullptr;
  // The length is set only once the space exists, so a failed reservation does not announce bytes
  // that were never reserved.
  uint8_t* data = reserveBytes__buffer(&message->body, length, state);
  if (data) message->body.length = static_cast<uint32_t>(length);
  return data;
}

bool parseBody__mps(MpsMessage* message, ErrorState* state) {
  // An empty body counts as an empty dictionary, so a message without content still gets a dict
  // that a status can be added to.
  if (message->body.length == 0) {
    ValueDocument* document = createDocument__value(state);
    if (!document) return false;
    Value* dict = createDict__value(document, kDictFlagPlain, state);
    if (!dict) {
      releaseDocument__value(document);
      return false;
    }
    message->adoptDocument(document, dict);
    return true;
  }
  ValueDocument* document = nullptr;
  Value* top = nullptr;
  if (!readDocument__bplist(message->body.data, message->body.length, &document, &top, state)) return false;
  // Arrays need a test of their own, since the type Dict alone does not rule them out. The message
  // does not own the document yet, so it is released by hand.
  if (!top || top->type != ValueType::Dict || isArray__value(top)) {
    if (document) releaseDocument__value(document);
    setText__cause(state, kErrorMisuse, "The message body is not a dictionary.");
    return false;
  }
  message->adoptDocument(document, top);
  return true;
}

bool writeBody__mps(MpsMessage* message, ErrorState* state) {
  if (!message->dict) {
    message->body.length = 0;
    return true;
  }
  // The size is known only after serialising, so the limit is checked last. When that check fails,
  // body.length still holds the oversized count, and the body has to be rebuilt before it can be
  // sent.
  message->body.length = 0;
  return writeDocument__bplist(message->dict, &message->body, state) &&
         BodyFitsOneFrame(message->body.length, state);
}

std::unique_ptr<MpsMessage> createCall__mps(std::string_view path, std::string_view function,
                                            ErrorState* state) {
  auto message = createMessage__mps(state);
  if (!message) return nullptr;
  ValueDocument* document = createDocument__value(state);
  if (!document) return nullptr;
  Value* dict = createDict__value(document, kDictFlagPlain, state);
  if (!dict) {
    releaseDocument__value(document);
    return nullptr;
  }
  // From here the message owns the document, so the error return below needs no release.
  message->adoptDocument(document, dict);
  if (!placeString__value(dict, kPathKey, path, state) || !placeString__value(dict, kFunctionKey, function, state))
    return nullptr;
  message->kind = MessageKind::Call;
  return message;
}

// The answer reuses the call's dictionary, so the call's own entries travel back beside status 1.
// The kind changes first and is already Answer even when a later step fails.
bool prepareAnswer__mps(MpsMessage* call, ErrorState* state) {
  call->kind = MessageKind::Answer;
  if (!call->dict && !parseBody__mps(call, state)) return false;
  KeyEntry* key = internKey__value(call->document, kStatusKey.data(), kStatusKey.size(), state);
  if (!key) return false;
  int32_t* status = ensureInt__value(call->dict, key, state);
  if (!status) return false;
  *status = 1;
  return writeBody__mps(call, state);
}

void prepareFailureAnswer__mps(MpsMessage* call, ErrorState* failure) {
  call->kind = MessageKind::FailureAnswer;
  if (!call->dict) {
    if (failure) failure->clear();
    return;
  }
  ErrorState local;
  KeyEntry* key = internKey__value(call->document, kStatusKey.data(), kStatusKey.size(), &local);
  int32_t* status = key ? ensureInt__value(call->dict, key, &local) : nullptr;
  if (status) *status = 0;
  char cause[256];
  // The cause is copied out before failure is cleared, and the same copy serves the smaller answer
  // below.
  size_t length = spellBounded__cause(failure ? failure->cause : nullptr, cause, sizeof cause);
  placeString__value(call->dict, kCauseKey.data(), kCauseKey.size(), cause, length, &local);
  if (failure) failure->clear();
  if (!writeBody__mps(call, &local)) {
    // Echoing the call made the answer too large: answer with the status and
    // the cause alone, so the caller still learns why.
    ErrorState again;
    ValueDocument* document = createDocument__value(&again);
    Value* dict = document ? createDict__value(document, kDictFlagPlain, &again) : nullptr;
    if (dict) {
      placeInt__value(dict, kStatusKey, 0, &again);
      placeString__value(dict, kCauseKey.data(), kCauseKey.size(), cause, length, &again);
      call->adoptDocument(document, dict);
      writeBody__mps(call, &again);
    } else if (document) {
      releaseDocument__value(document);
      call->body.length = 0;
    }
  }
  // The body now holds the serialised answer, so the tree can go.
  call->adoptDocument(nullptr, nullptr);
}

// Success needs a status that is present and reads as true. With status 1 the answer's entries are
// merged into the call's dict; with status 0, or none, the result is false and state gets the
// cause text, or the bare code when the answer has no cause.
bool readAnswer__mps(MpsMessage* call, ErrorState* state) {
  MpsMessage* answer = call->answer.get();
  if (!answer) {
    setCode__cause(state, kErrorUnspecified);
    return false;
  }
  ErrorState parseState;
  if (!answer->dict && !parseBody__mps(answer, &parseState)) {
    moveState__cause(state, &parseState);
    return false;
  }
  bool success = false;
  Value* status = retrieveChild__value(answer->dict, kStatusKey.data(), kStatusKey.size());
  if (status && readBool__value(status, &success) && success) {
    bool merged = true;
    // A call without a dict has nothing to merge into and still succeeds; a negative merge result
    // turns the answer into a failure.
    if (call->dict) merged = mergeDict__value(call->dict, answer->dict, state) >= 0;
    answer->adoptDocument(nullptr, nullptr);
    return merged;
  }
  std::string_view cause;
  if (retrieveString__value(answer->dict, kCauseKey, &cause))
    setFormatted__cause(state, kErrorUnspecified, "%.*s", static_cast<int>(cause.size()), cause.data());
  else
    setCode__cause(state, kErrorUnspecified);
  answer->adoptDocument(nullptr, nullptr);
  return false;
}

}  // namespace qx
