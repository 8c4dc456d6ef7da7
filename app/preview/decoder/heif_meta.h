// The top-level "meta" box of a HEIF file, asked about a set of items at a
// time: their types ("iinf"), where their data lies ("iloc", in the file or
// in "idat"), their size properties ("ispe" through "ipma"), and the
// references among them ("iref"). Each question is one pass over the boxes
// it reads, whatever the number of items asked about, and keeps only what it
// found for those items: a file of 65,535 items or of millions of
// references costs passes in proportion to its bytes, never one pass per
// item, nor memory per item it was not asked about. Internal to the decode
// library.
#pragma once

#include "app/preview/decoder/heif_boxes.h"
#include "app/preview/decoder/heif_canvas.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::preview::detail {

struct HeifExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the source
};
struct HeifItemLocation {
  unsigned constructionMethod = 0;  // 0: in the file, 1: in "idat", 2: in another item
  std::uint64_t dataReferenceIndex = 0;
  std::uint64_t baseOffset = 0;
  std::vector<HeifExtent> extents;  // the first few: the checks read only a header
};

struct HeifSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// What the file says of one item.
struct HeifItemFacts {
  std::string_view type;  // empty: no item information entry with a type names it
  unsigned listings = 0;  // item information entries naming it
  unsigned locations = 0; // "iloc" entries naming it
  std::optional<HeifItemLocation> location;  // the first of them
  // Its "ispe" properties: none, or five that stand for them all (the
  // smallest and largest width and height, the largest area).
  std::vector<HeifSize> sizes;
};
using HeifItemFactsById = std::unordered_map<std::uint32_t, HeifItemFacts>;

// A reference from a picture to one it is made from: a derived item to the
// items of its "dimg" list, or a picture to an auxiliary picture (alpha,
// depth) whose "auxl" list names it.
struct HeifReference {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
struct HeifReferenceScan {
  std::vector<HeifReference> derivations;
  std::vector<HeifReference> auxiliaries;
  std::vector<std::uint32_t> cutShort;  // derived items whose "dimg" list runs past its box
  bool overBudget = false;              // more references than the budget: the scan stopped
};

class HeifMeta {
 public:
  // The file's top-level "meta" box; nothing when there is none whole.
  static std::optional<HeifMeta> Find(const std::uint8_t* bytes, std::size_t size);

  // Fills the facts of every item keyed in `items`.
  void Describe(HeifItemFactsById& items) const;

  // The canvas of an item of type "grid" or "iovl", read from its data;
  // kCoded for any other type.
  HeifCanvas CanvasOf(const HeifItemFacts& item) const;

  // The "dimg" references of the items in `derived` and the auxiliary
  // pictures of the items in `pictures`, up to `budget` references in all.
  HeifReferenceScan ReferencesOf(const std::unordered_set<std::uint32_t>& derived,
                                 const std::unordered_set<std::uint32_t>& pictures, std::size_t budget) const;

 private:
  HeifMeta(HeifBytes file, HeifBytes children) : file_(file), children_(children) {}
  void DescribeTypes(HeifItemFactsById& items) const;
  void DescribeLocations(HeifItemFactsById& items) const;
  void DescribeSizes(HeifItemFactsById& items) const;

  HeifBytes file_;
  HeifBytes children_;  // the boxes inside "meta", after its version and flags
};

}  // namespace qx::preview::detail
