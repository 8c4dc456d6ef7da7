// Reading the boxes of an ISO media file (HEIF) held in memory, for the
// header checks the preview makes before libheif sees a file: boxes one
// after another, full boxes, and big-endian fields. Nothing here allocates
// per box, so a box list of millions of tiny boxes costs time in proportion
// to its bytes and no memory. Internal to the decode library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::preview::detail {

struct HeifBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

struct HeifBoxView {
  std::string_view type;
  HeifBytes payload;
};

// The boxes laid one after another in `within`, front to back; the list
// ends at the first box whose header or payload runs past the end.
class HeifBoxCursor {
 public:
  explicit HeifBoxCursor(HeifBytes within) : within_(within) {}
  std::optional<HeifBoxView> Next();

 private:
  HeifBytes within_;
  std::size_t at_ = 0;
};

// The payload of the first box of `type` in `within`.
std::optional<HeifBytes> FirstHeifBox(HeifBytes within, std::string_view type);

// A full box's payload after its version and flags.
struct HeifFullBoxView {
  unsigned version = 0;
  std::uint32_t flags = 0;
  HeifBytes rest;
};
std::optional<HeifFullBoxView> HeifFullBoxOf(HeifBytes payload);

// Big-endian fields front to back; a read past the end marks the reader
// failed and gives 0, so a parse checks once at its end.
class HeifFieldReader {
 public:
  explicit HeifFieldReader(HeifBytes bytes) : bytes_(bytes) {}

  // A field of 0 to 8 bytes (0 gives 0 and reads nothing; 5 to 7 fail).
  std::uint64_t Read(std::size_t width);
  std::string_view ReadType();
  // Passes over `count` fields of `width` bytes each at once.
  void Skip(std::uint64_t count, std::size_t width);
  HeifBytes Rest() const { return failed_ ? HeifBytes{} : HeifBytes{bytes_.data + at_, bytes_.size - at_}; }
  bool failed() const { return failed_; }

 private:
  HeifBytes bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace qx::preview::detail
