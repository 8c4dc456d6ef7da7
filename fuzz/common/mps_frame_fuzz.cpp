// Splits arbitrary bytes into message frames the way a connection reads them
// and puts every frame through what the message layer does with received
// bytes: the header check, the body parse, the answer rule (merging into a
// call's arguments) and the failure answer built from a received call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/mps/message_frame.h"
#include "common/mps/mps_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (size - offset >= qx::kFrameHeaderSize) {
    qx::MessageFrame frame = qx::decodeFrameHeader(data + offset);
    offset += qx::kFrameHeaderSize;
    qx::ErrorState state;
    if (!qx::checkFrameHeader(frame, &state)) return 0;  // the connection closes here
    if (frame.bodyLength > size - offset) return 0;        // a cut frame: the connection closes
    auto message = qx::createMessage__mps(&state);
    if (!message) return 0;
    message->kind = static_cast<qx::MessageKind>(frame.kind);
    message->slot = frame.slot;
    uint8_t* body = qx::reserveBody__mps(message.get(), frame.bodyLength, &state);
    if (!body) std::abort();  // a 16-bit length always fits
    std::memcpy(body, data + offset, frame.bodyLength);
    offset += frame.bodyLength;

    if (qx::isAnswerKind(frame.kind)) {
      auto call = qx::createCall__mps("fuzz/space", "fuzzFunction", &state);
      if (!call) std::abort();
      call->answer = std::move(message);
      qx::ErrorState answerState;
      qx::readAnswer__mps(call.get(), &answerState);
      continue;
    }
    qx::ErrorState parseState;
    bool parsed = qx::parseBody__mps(message.get(), &parseState);
    if (frame.kind == static_cast<uint8_t>(qx::MessageKind::Call)) {
      // What a failing handler sends back must itself fit one frame.
      qx::ErrorState failure;
      qx::setText__cause(&failure, "fuzzed handler failure");
      if (parsed && (frame.bodyLength & 1)) {
        qx::ErrorState answerState;
        if (qx::prepareAnswer__mps(message.get(), &answerState) && message->body.length > qx::kMaxBodyLength)
          std::abort();
      } else {
        qx::prepareFailureAnswer__mps(message.get(), &failure);
      }
    }
  }
  return 0;
}
