/*
 * Converts frame headers to and from their four wire bytes and checks received ones. Encoding and
 * decoding take the fields as they come; only checkFrameHeader rejects values, so a receiver calls
 * it after decoding and before relying on the frame.
 */
#include "common/byte_order.h"
#include "common/mps/message_frame.h"

namespace qx {

void encodeFrameHeader(const MessageFrame& frame, uint8_t out[kFrameHeaderSize]) {
  out[0] = frame.kind;
  out[1] = frame.slot;
  StoreLe16(out + 2, frame.bodyLength);
}

MessageFrame decodeFrameHeader(const uint8_t in[kFrameHeaderSize]) {
  MessageFrame frame;
  frame.kind = in[0];
  frame.slot = in[1];
  frame.bodyLength = LoadLe16(in + 2);
  return frame;
}

bool isAnswerKind(uint8_t kind) {
  return kind == static_cast<uint8_t>(MessageKind::Answer) || kind == static_cast<uint8_t>(MessageKind::FailureAnswer);
}

bool checkFrameHeader(const MessageFrame& frame, ErrorState* state) {
  // The kinds run from 0 to 3 without gaps, so one upper bound covers them.
  if (frame.kind > static_cast<uint8_t>(MessageKind::FailureAnswer)) {
    setFormatted__cause(state, kErrorCorrupted, "Message frame of unknown kind %u.", frame.kind);
    return false;
  }
  if (frame.kind == static_cast<uint8_t>(MessageKind::Call) && frame.slot >= kCallSlots) {
    setFormatted__cause(state, kErrorCorrupted, "Message frame names call slot %u (max:%u).", frame.slot,
                        kCallSlots - 1);
    return false;
  }
  return true;
}

}  // namespace qx
