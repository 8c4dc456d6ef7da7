// The frames of the message protocol between QX and vaultd.
//
// On the wire every message is a 4-byte header followed by its body:
//
//   offset 0  u8   MessageKind
//   offset 1  u8   call slot, 0-31
//   offset 2  u16  body length in bytes, little-endian
//   offset 4  ...  body: a binary property list whose top object is a
//                  dictionary; a body of length 0 stands for an empty one
//
// A body is at most 65535 bytes; a longer one is refused at the sender, since
// cutting its length to 16 bits would make the receiver read the rest of the
// body as the next frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error/error_state.h"

namespace qx {

enum class MessageKind : uint8_t {
  Call = 0,           // an answer is expected in the same slot
  Answer = 1,         // the handler's dictionary, with "fStatus" and, on failure, "sCause"
  Notification = 2,   // one-way
  FailureAnswer = 3,  // built by the message layer when the handler failed
};

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxBodyLength = 65535;
inline constexpr unsigned kCallSlots = 32;

struct MessageFrame {
  uint8_t kind = 0;
  uint8_t slot = 0;
  uint16_t bodyLength = 0;
};

void encodeFrameHeader(const MessageFrame& frame, uint8_t out[kFrameHeaderSize]);
MessageFrame decodeFrameHeader(const uint8_t in[kFrameHeaderSize]);

// Checks a received header: the kind must be one of the four and a call must
// name a slot below 32 (answers with other slots are dropped by the receiver,
// not refused; a notification's slot means nothing). False with code 32 otherwise: a
// stream with such a header cannot be trusted any further.
bool checkFrameHeader(const MessageFrame& frame, ErrorState* state);

bool isAnswerKind(uint8_t kind);

}  // namespace qx
