// Everything libheif will decode to draw one HEIF picture, checked before it
// decodes any of it. A derived picture is made from others: an identity
// ("iden") shows another picture, a grid ("grid") and an overlay ("iovl")
// draw theirs on a canvas of their own; each names its sources in a "dimg"
// reference list, and the sources may be derived in turn. An auxiliary
// picture (alpha, depth) names the picture it belongs to in an "auxl" list.
// libheif sizes a derived canvas from the item's data and a source from its
// own headers, not from the size property it reports for the picture: a
// damaged file whose picture says 64 x 64 and refers to a grid of 20,000 x
// 20,000 costs gigabytes and seconds unless every item met is checked.
//
// The walk follows the references from the picture, checking each item it
// meets once: its size properties ("ispe") and, for a grid or an overlay,
// the canvas in its data, against the limits every other header meets; and
// the canvases a chain of derived items holds at once against the limit one
// picture meets. It refuses what libheif could not decode soundly: an item
// not listed, listed twice, or whose data or references cannot be read
// where they must be; a derived item made from one that is not a picture
// libheif decodes (HEVC, AV1, derived): libheif 1.15 ends the process on an
// assertion there; a picture derived from itself; a chain of more than
// kMaxHeifDerivationDepth references; a picture that libheif would decode
// more than kMaxHeifItemDecodes items for (a source used twice counts
// twice). Its own cost is a few passes over the "meta" box per level, and at
// most kMaxHeifItemDecodes references kept. Internal to the decode library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qx::preview::detail {

// A legitimate file nests a few levels (an identity of an overlay of grids,
// with an alpha grid): 3 or 4.
inline constexpr unsigned kMaxHeifDerivationDepth = 8;
// A grid has at most 256 x 256 tiles; its alpha grid as many again.
inline constexpr std::size_t kMaxHeifItemDecodes = std::size_t{1} << 18;

struct HeifLimits {
  std::uint64_t maxSide = 0;
  std::uint64_t maxPixelBytes = 0;  // of 32-bit pixels
};

struct HeifRefusal {
  enum class Reason {
    kTooLarge,    // a canvas or a size property beyond the limits
    kUnreadable,  // an item's listing, data or references cannot be read where they must be
    kLoop,        // a picture derived from itself
    kTooDeep,     // a chain of references longer than kMaxHeifDerivationDepth
    kTooMany,     // more item decodes than kMaxHeifItemDecodes
  };
  Reason reason = Reason::kUnreadable;
  std::uint32_t item = 0;
  std::string why;  // for the log: the item, what was wrong, the sizes

  std::string Describe() const { return "the HEIF picture " + why; }
};

// Nothing when picture `itemId` of the HEIF file in `bytes` and every item
// it is made from are within `limits`. A file without a whole "meta" box,
// or one that does not list the item, is refused: libheif named the item, so
// it read the file otherwise than this check can, and nothing was checked.
std::optional<HeifRefusal> CheckHeifDerivation(const std::uint8_t* bytes, std::size_t size, std::uint32_t itemId,
                                               const HeifLimits& limits);

}  // namespace qx::preview::detail
