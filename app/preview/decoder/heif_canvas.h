// The canvas of a derived HEIF picture: a grid of tiles ("grid") or an
// overlay ("iovl") is drawn on a canvas whose size is written in the item's
// own data, not in the size property the library reports for the item. The
// library allocates the canvas before a tile is decoded, so a damaged file
// whose size property says 64 x 64 and whose grid says 19,789 x 19,789 costs
// gigabytes and minutes unless the canvas is read and checked first
// (heif_derivation.h checks every canvas a picture is made from).
// Internal to the decode library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::preview::detail {

struct HeifCanvas {
  enum class Kind {
    kCoded,       // a coded picture (or an item this file does not describe): no canvas
    kCanvas,      // a grid or an overlay whose canvas was read
    kUnreadable,  // a grid or an overlay whose data could not be found or is cut short
  };
  Kind kind = Kind::kCoded;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The canvas of item `itemId` of the HEIF file in `bytes` (its top-level
// "meta" box: the item's type from "iinf", its data through "iloc", in the
// file or in "idat").
HeifCanvas HeifCanvasOf(const std::uint8_t* bytes, std::size_t size, std::uint32_t itemId);

}  // namespace qx::preview::detail
