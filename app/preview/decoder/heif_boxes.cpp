/*
 * Walks the size-prefixed boxes of a HEIF file and reads the big-endian fields inside them,
 * checking every size against the bytes left before moving. Boxes come out as views into the
 * caller's buffer, which must outlive them. A payload can feed another cursor, HeifFullBoxOf or a
 * field reader.
 */
#include "app/preview/decoder/heif_boxes.h"

#include "common/byte_order.h"

namespace qx::preview::detail {

std::optional<HeifBoxView> HeifBoxCursor::Next() {
  if (within_.size - at_ < 8) return std::nullopt;
  const std::uint8_t* header = within_.data + at_;
  std::uint64_t boxSize = LoadBe32(header);
  std::size_t headerSize = 8;
  if (boxSize == 1) {
    if (within_.size - at_ < 16) return std::nullopt;
    boxSize = LoadBe64(header + 8);
    headerSize = 16;
  } else if (boxSize == 0) {
    boxSize = within_.size - at_;  // to the end of what holds it
  }
  // A size smaller than its header would make the payload length below wrap around. Moving to the
  // end makes later calls return nothing as well.
  if (boxSize < headerSize || boxSize > within_.size - at_) {
    at_ = within_.size;  // the list ends here
    return std::nullopt;
  }
  at_ += static_cast<std::size_t>(boxSize);
  return HeifBoxView{std::string_view(reinterpret_cast<const char*>(header) + 4, 4),
                     {header + headerSize, static_cast<std::size_t>(boxSize) - headerSize}};
}

std::optional<HeifBytes> FirstHeifBox(HeifBytes within, std::string_view type) {
  HeifBoxCursor boxes(within);
  while (const std::optional<HeifBoxView> box = boxes.Next())
    if (box->type == type) return box->payload;
  return std::nullopt;
}

std::optional<HeifFullBoxView> HeifFullBoxOf(HeifBytes payload) {
  if (payload.size < 4) return std::nullopt;
  return HeifFullBoxView{payload.data[0], LoadBe24(payload.data + 1), {payload.data + 4, payload.size - 4}};
}

std::uint64_t HeifFieldReader::Read(std::size_t width) {
  // A field of zero width takes no bytes and reads as 0, which is not a failure.
  if (width == 0) return 0;
  if (failed_ || bytes_.size - at_ < width) {
    // Failure sticks: later reads of any real width return 0, so a caller can read several fields
    // and check once.
    failed_ = true;
    return 0;
  }
  const std::optional<std::uint64_t> value = LoadUnsigned(bytes_.data + at_, width, true);
  if (!value) {
    failed_ = true;
    return 0;
  }
  at_ += width;
  return *value;
}

std::string_view HeifFieldReader::ReadType() {
  if (failed_ || bytes_.size - at_ < 4) {
    failed_ = true;
    return {};
  }
  const std::string_view type(reinterpret_cast<const char*>(bytes_.data) + at_, 4);
  at_ += 4;
  return type;
}

void HeifFieldReader::Skip(std::uint64_t count, std::size_t width) {
  if (failed_ || width == 0 || count == 0) return;
  // Divided rather than multiplied: a count near 2^64 must not wrap.
  if (count > (bytes_.size - at_) / width) {
    failed_ = true;
    return;
  }
  // With 10 bytes left and a width of 4, a count of 2 passes and 3 fails, so this product stays
  // within the buffer.
  at_ += static_cast<std::size_t>(count) * width;
}

}  // namespace qx::preview::detail
