// HEIF files whose primary picture is derived (a grid of one tile, or an
// overlay of it), laid out box by box by the test: the canvas's size in the
// derived item's data and the size property the library reports can be set
// apart, as a damaged file has them. The one tile is an HEVC item whose
// coded bytes are not a picture, so nothing here decodes to pixels.
#pragma once

#include <cstdint>
#include <string>

namespace qx::test {

struct HeifDerivedSample {
  std::string type = "grid";  // "grid" or "iovl"
  std::uint32_t canvasWidth = 64;
  std::uint32_t canvasHeight = 64;
  bool wideFields = false;  // the canvas in 32-bit fields (flag 1)
  // Where the derived item's data lies: in "idat" (construction method 1,
  // "iloc" version 1) or in "mdat" at a file offset ("iloc" version
  // `ilocVersion`, 0 or 1).
  bool inIdat = true;
  unsigned ilocVersion = 1;
  std::uint32_t reportedWidth = 64;  // the "ispe" property of both items
  std::uint32_t reportedHeight = 64;
};

std::string MakeHeifWithDerivedPrimary(const HeifDerivedSample& sample);

// One box, and one full box (its version and flags before the payload).
std::string HeifBox(const std::string& type, const std::string& payload);
std::string HeifFullBox(const std::string& type, unsigned version, std::uint32_t flags, const std::string& payload);
// A big-endian field of 1, 2, 3 or 4 bytes.
std::string BigEndianField(std::uint32_t value, int width);

}  // namespace qx::test
