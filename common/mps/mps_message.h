// MpsMessage: one message of the protocol, on its way out or just arrived.
//
// A call being sent carries its arguments as a dictionary (`dict`, the
// CallEnvelope: "sNsPath", "sNsFunc" and the function's arguments) and a
// completion that runs once: with the answer attached when one arrived, or
// with failure. A received message carries its body; parseBody__mps turns it
// into a dictionary owned by the message.
//
// A message belongs to one thread at a time: its creator until it is handed
// to a connection, the connection until it is written (or answered), then the
// receiver of the completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/error/error_state.h"
#include "common/memory/allocator.h"
#include "common/mps/message_frame.h"
#include "common/mps/unique_fd.h"
#include "common/value/value.h"

namespace qx {

struct MpsMessage;
class MpsConnection;

// (ok, the message, the failure when !ok). The completion owns the message.
using MessageCompletion = std::function<void(bool ok, std::unique_ptr<MpsMessage> message, ErrorState* state)>;

struct MpsMessage {
  MpsMessage() = default;
  ~MpsMessage();
  MpsMessage(const MpsMessage&) = delete;
  MpsMessage& operator=(const MpsMessage&) = delete;

  MessageKind kind = MessageKind::Call;
  uint8_t slot = 0;
  ByteBuffer body;
  // The parsed body of a received message, or the arguments of a call being
  // sent; the document is owned by the message.
  ValueDocument* document = nullptr;
  Value* dict = nullptr;
  MessageCompletion completion;
  // The answer of a completed call.
  std::unique_ptr<MpsMessage> answer;
  // Descriptors that arrived with the frame; they belong to the message until
  // the receiver takes them.
  std::vector<UniqueFd> receivedFds;
  // Descriptors to send with the frame (SCM_RIGHTS); closed here once sent.
  std::vector<UniqueFd> fdsToSend;
  // The connection that handled it last.
  MpsConnection* connection = nullptr;

  // Replaces the dictionary (and its document) with another one.
  void adoptDocument(ValueDocument* newDocument, Value* newDict);
};

// CallEnvelope: the dictionary of a call, "sNsPath" (the namespace, e.g.
// "os/handle" or "vault/control") and "sNsFunc" (the function) beside the
// function's arguments; its answer adds "fStatus" (a 4-byte integer, 1 on
// success, 0 on failure) and, on failure, "sCause" (the spelled cause chain,
// at most 255 bytes).
struct CallEnvelope {
  static constexpr std::string_view kPathKey = "sNsPath";
  static constexpr std::string_view kFunctionKey = "sNsFunc";
  static constexpr std::string_view kStatusKey = "fStatus";
  static constexpr std::string_view kCauseKey = "sCause";

  std::string_view path;
  std::string_view function;

  // The namespace and function of a received call (valid while its document
  // lives). False when either is missing or not a string: such a call names
  // nothing a handler could serve.
  static bool read(const Value* dict, CallEnvelope* out);
};

// createMessage: a zeroed message; null with code 29 when memory runs out.
std::unique_ptr<MpsMessage> createMessage__mps(ErrorState* state);

// True when a body of `length` bytes fits one frame; else false with code
// 28 and a cause naming both sizes.
bool BodyFitsOneFrame(size_t length, ErrorState* state);

// reserveBody: the body holds at least `length` bytes and its length is
// `length`; null with code 29 (or 28 for a length above the frame limit).
uint8_t* reserveBody__mps(MpsMessage* message, size_t length, ErrorState* state);

// parseBody: the body as a dictionary, kept in the message (document and
// dict), which owns it. An empty body gives a new empty dictionary. False
// with code 28 when the body is no property list or its top object is no
// dictionary.
bool parseBody__mps(MpsMessage* message, ErrorState* state);

// Writes the message's dictionary into its body. False with code 28 when the
// body would not fit one frame (more than 65535 bytes).
bool writeBody__mps(MpsMessage* message, ErrorState* state);

// A call to `function` of namespace `path` with an empty argument list; the
// caller adds the arguments to `message->dict` and sets the completion.
std::unique_ptr<MpsMessage> createCall__mps(std::string_view path, std::string_view function,
                                            ErrorState* state);

// For a handler that succeeded: the call becomes an answer (kind 1) whose
// dictionary is the call's own with "fStatus" 1 and whatever the handler put
// there; the body is written. False when the body cannot be written.
bool prepareAnswer__mps(MpsMessage* call, ErrorState* state);

// For a handler that failed: the call becomes a failure answer (kind 3). When
// it carries a dictionary, "fStatus" becomes the 4-byte integer 0, "sCause"
// the spelled cause of `failure` (at most 255 bytes) and the body is written
// from it; without one the body stays as it was.
void prepareFailureAnswer__mps(MpsMessage* call, ErrorState* failure);

// The caller's rule on answers: when the answer's "fStatus" reads as true its
// dictionary is merged into the call's arguments (where the caller reads its
// results) and the answer is true; otherwise the state gets code 25 with the
// answer's "sCause" text, or code 25 alone ("Unspecified error.").
bool readAnswer__mps(MpsMessage* call, ErrorState* state);

}  // namespace qx
