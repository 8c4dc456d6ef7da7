// HEIF files whose primary picture is derived (a grid of one tile, or an
// overlay of it), laid out box by box by the test: the canvas's size in the
// derived item's data and the size property the library reports can be set
// apart, as a damaged file has them. The one tile is an HEVC item whose
// coded bytes are not a picture, so nothing here decodes to pixels.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// One item of a HEIF file laid out by MakeHeifWithItems. Ids are 16-bit.
struct HeifItem {
  std::uint32_t id = 1;
  std::string type = "hvc1";  // a coded picture (its "hvcC" is added), "grid", "iovl", "iden"...
  std::string data;           // the item's bytes: HeifGridData, HeifOverlayData, coded bytes
  bool inIdat = false;        // the data in "idat" (else in "mdat")
  std::uint32_t width = 64;   // its "ispe"; none when either is 0
  std::uint32_t height = 64;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moreSizes;  // more "ispe" after it
  std::vector<std::uint32_t> derivedFrom;  // its "dimg" list
  std::vector<std::uint32_t> alphaOf;      // its "auxl" list, with an alpha "auxC"
  bool listedTwice = false;                // two item information entries
};

// A file of these items whose primary item is `primary`: "ftyp", then
// "meta" (hdlr, pitm, iinf, iref, iprp, idat, iloc, in that order), then
// "mdat" with the data of the items not in "idat", in the items' order.
std::string MakeHeifWithItems(std::uint32_t primary, const std::vector<HeifItem>& items);
// A coded picture of bytes that are not a picture, `width` x `height`.
HeifItem HeifCodedItem(std::uint32_t id, std::uint32_t width = 64, std::uint32_t height = 64);
// A grid's and an overlay's description (one row of `columns` tiles; an
// overlay of its sources all at 0,0), in 16-bit fields unless a side needs
// 32.
std::string HeifGridData(std::uint32_t width, std::uint32_t height, unsigned columns = 1);
std::string HeifOverlayData(std::uint32_t width, std::uint32_t height, unsigned sources = 1);

// One box, and one full box (its version and flags before the payload).
std::string HeifBox(const std::string& type, const std::string& payload);
std::string HeifFullBox(const std::string& type, unsigned version, std::uint32_t flags, const std::string& payload);
// A big-endian field of 1, 2, 3 or 4 bytes.
std::string BigEndianField(std::uint32_t value, int width);

}  // namespace qx::test
