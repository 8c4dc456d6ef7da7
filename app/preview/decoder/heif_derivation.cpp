#include "app/preview/decoder/heif_derivation.h"

#include "app/preview/decoder/heif_meta.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::preview::detail {
namespace {

bool IsDerived(std::string_view type) { return type == "iden" || type == "grid" || type == "iovl"; }

// The item types libheif makes pictures of. A derived item made from any
// other (an Exif block, a JPEG item, a type it does not know) fails in
// libheif's decode on an assertion, ending the process.
bool IsPicture(std::string_view type) { return type == "hvc1" || type == "av01" || IsDerived(type); }

std::string SizeText(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string ItemText(std::uint32_t id, std::string_view type) {
  std::string text = "item " + std::to_string(id);
  if (!type.empty()) text += " (" + std::string(type) + ")";
  return text;
}

HeifRefusal Refuse(HeifRefusal::Reason reason, std::uint32_t item, std::string why) {
  return HeifRefusal{reason, item, std::move(why)};
}

// One item met on the walk, with the pictures it is made from.
struct Node {
  std::string_view type;
  std::uint64_t canvasBytes = 0;      // a grid's or an overlay's canvas, 32-bit pixels
  std::vector<std::uint32_t> sources;  // its "dimg" list, in order
  std::vector<std::uint32_t> auxiliaries;
  // Filled by the second pass.
  enum class State { kNew, kOnPath, kDone } state = State::kNew;
  unsigned height = 0;            // the longest chain of references below it
  std::uint64_t decodes = 0;      // items libheif decodes for it, itself included
  std::uint64_t heldAtOnce = 0;   // the most canvas bytes a chain of sources from it holds at once
};

// Breadth first, a level of items at a time, so that each pass over the
// "meta" box serves every item of the level; then depth first over what was
// met.
class Walk {
 public:
  Walk(const HeifMeta& meta, const HeifLimits& limits) : meta_(meta), limits_(limits) {}

  std::optional<HeifRefusal> Run(std::uint32_t root) {
    std::vector<std::uint32_t> level{root};
    nodes_[root];
    for (unsigned depth = 0; !level.empty(); ++depth) {
      // A level past the deepest allowed is a chain too long, whatever its items.
      if (depth > kMaxHeifDerivationDepth) return TooDeep(level.front());
      if (std::optional<HeifRefusal> refusal = CheckLevel(level)) return refusal;
      std::optional<HeifRefusal> refusal;
      level = NextLevel(level, refusal);
      if (refusal) return refusal;
    }
    return Measure(root, 0);
  }

 private:
  // The rule every other header meets (SizeAllowed), with these limits.
  bool Allowed(std::uint64_t width, std::uint64_t height) const {
    if (width == 0 || height == 0) return false;
    if (width > limits_.maxSide || height > limits_.maxSide) return false;
    return width * height * 4 <= limits_.maxPixelBytes;
  }

  HeifRefusal TooDeep(std::uint32_t item) const {
    return Refuse(HeifRefusal::Reason::kTooDeep, item,
                  "is made through more than " + std::to_string(kMaxHeifDerivationDepth) + " references (" +
                      ItemText(item, {}) + " at the end)");
  }

  // The items of one level, met for the first time: their listing, size
  // properties and canvases.
  std::optional<HeifRefusal> CheckLevel(const std::vector<std::uint32_t>& level) {
    HeifItemFactsById facts;
    for (const std::uint32_t id : level) facts[id];
    meta_.Describe(facts);
    for (const std::uint32_t id : level) {
      const HeifItemFacts& item = facts[id];
      Node& node = nodes_[id];
      node.type = item.type;
      if (item.listings == 0)
        return Refuse(HeifRefusal::Reason::kUnreadable, id, "names " + ItemText(id, {}) + ", which the file does not list");
      if (item.listings > 1)
        return Refuse(HeifRefusal::Reason::kUnreadable, id, "lists " + ItemText(id, item.type) + " more than once");
      for (const HeifSize& size : item.sizes)
        if (!Allowed(size.width, size.height))
          return Refuse(HeifRefusal::Reason::kTooLarge, id,
                        "has " + ItemText(id, item.type) + " of " + SizeText(size.width, size.height));
      if (item.type != "grid" && item.type != "iovl") continue;
      const char* what = item.type == "grid" ? "grid" : "overlay";
      const HeifCanvas canvas = meta_.CanvasOf(item);
      if (item.locations > 1 || canvas.kind != HeifCanvas::Kind::kCanvas)
        return Refuse(HeifRefusal::Reason::kUnreadable, id,
                      std::string("has a ") + what + " (" + ItemText(id, {}) + ") that could not be read");
      if (!Allowed(canvas.width, canvas.height))
        return Refuse(HeifRefusal::Reason::kTooLarge, id,
                      std::string("has a ") + what + " (" + ItemText(id, {}) + ") that asks for " +
                          SizeText(canvas.width, canvas.height));
      node.canvasBytes = canvas.width * canvas.height * 4;
    }
    return std::nullopt;
  }

  // The items the level's items are made from that were not met before.
  std::vector<std::uint32_t> NextLevel(const std::vector<std::uint32_t>& level, std::optional<HeifRefusal>& refusal) {
    std::unordered_set<std::uint32_t> derived, pictures;
    for (const std::uint32_t id : level) {
      pictures.insert(id);
      if (IsDerived(nodes_[id].type)) derived.insert(id);
    }
    HeifReferenceScan scan = meta_.ReferencesOf(derived, pictures, kMaxHeifItemDecodes - references_);
    if (scan.overBudget) {
      refusal = Refuse(HeifRefusal::Reason::kTooMany, level.front(),
                       "refers to more than " + std::to_string(kMaxHeifItemDecodes) + " pictures");
      return {};
    }
    if (!scan.cutShort.empty()) {
      const std::uint32_t id = scan.cutShort.front();
      refusal = Refuse(HeifRefusal::Reason::kUnreadable, id,
                       "has a reference list cut short (" + ItemText(id, nodes_[id].type) + ")");
      return {};
    }
    references_ += scan.derivations.size() + scan.auxiliaries.size();
    std::vector<std::uint32_t> next;
    const auto meet = [&](std::uint32_t id) {
      if (nodes_.count(id) == 0) {
        nodes_[id];
        next.push_back(id);
      }
    };
    for (const HeifReference& reference : scan.derivations) {
      nodes_[reference.from].sources.push_back(reference.to);
      meet(reference.to);
    }
    for (const HeifReference& reference : scan.auxiliaries) {
      nodes_[reference.from].auxiliaries.push_back(reference.to);
      meet(reference.to);
    }
    for (const std::uint32_t id : level) {
      const Node& node = nodes_[id];
      if (IsDerived(node.type) && node.sources.empty()) {
        refusal = Refuse(HeifRefusal::Reason::kUnreadable, id,
                         "has " + ItemText(id, node.type) + " made from no picture");
        return {};
      }
    }
    return next;
  }

  // Depth first over what the levels met: loops, the longest chain, the
  // decodes and the canvases held at once. Each item is measured once; the
  // recursion never goes deeper than the deepest chain allowed.
  std::optional<HeifRefusal> Measure(std::uint32_t id, unsigned depth) {
    Node& node = nodes_[id];
    if (node.state == Node::State::kOnPath)
      return Refuse(HeifRefusal::Reason::kLoop, id, "is made from itself through " + ItemText(id, node.type));
    if (node.state == Node::State::kDone) {
      if (depth + node.height > kMaxHeifDerivationDepth) return TooDeep(id);
      return std::nullopt;
    }
    if (depth > kMaxHeifDerivationDepth) return TooDeep(id);
    node.state = Node::State::kOnPath;
    std::uint64_t decodes = 1;
    std::uint64_t heldBelow = 0;
    unsigned height = 0;
    const auto measureAll = [&](const std::vector<std::uint32_t>& children,
                                bool areSources) -> std::optional<HeifRefusal> {
      for (const std::uint32_t child : children) {
        if (std::optional<HeifRefusal> refusal = Measure(child, depth + 1)) return refusal;
        const Node& measured = nodes_[child];
        if (areSources && !IsPicture(measured.type))
          return Refuse(HeifRefusal::Reason::kUnreadable, child,
                        "has " + ItemText(id, node.type) + " made from " + ItemText(child, measured.type) +
                            ", which is not a picture");
        decodes = std::min<std::uint64_t>(decodes + measured.decodes, kMaxHeifItemDecodes + 1);
        height = std::max(height, measured.height + 1);
        if (areSources) heldBelow = std::max(heldBelow, measured.heldAtOnce);
      }
      return std::nullopt;
    };
    // References to node's own vectors stay valid: nodes_ gains no entries here.
    if (std::optional<HeifRefusal> refusal = measureAll(node.sources, true)) return refusal;
    if (std::optional<HeifRefusal> refusal = measureAll(node.auxiliaries, false)) return refusal;
    node.state = Node::State::kDone;
    node.height = height;
    node.decodes = decodes;
    // A grid or an overlay keeps its canvas while its sources are decoded
    // and drawn on it; an auxiliary picture is decoded on its own.
    node.heldAtOnce = node.canvasBytes + heldBelow;
    if (decodes > kMaxHeifItemDecodes)
      return Refuse(HeifRefusal::Reason::kTooMany, id,
                    "would decode more than " + std::to_string(kMaxHeifItemDecodes) + " pictures for " +
                        ItemText(id, node.type));
    if (node.heldAtOnce > limits_.maxPixelBytes)
      return Refuse(HeifRefusal::Reason::kTooLarge, id,
                    "needs canvases of " + std::to_string(node.heldAtOnce >> 20) + " MiB at once under " +
                        ItemText(id, node.type));
    return std::nullopt;
  }

  const HeifMeta& meta_;
  const HeifLimits limits_;
  std::unordered_map<std::uint32_t, Node> nodes_;
  std::size_t references_ = 0;
};

}  // namespace

std::optional<HeifRefusal> CheckHeifDerivation(const std::uint8_t* bytes, std::size_t size, std::uint32_t itemId,
                                               const HeifLimits& limits) {
  const std::optional<HeifMeta> meta = HeifMeta::Find(bytes, size);
  if (!meta) return Refuse(HeifRefusal::Reason::kUnreadable, itemId, "has no whole \"meta\" box");
  return Walk(*meta, limits).Run(itemId);
}

}  // namespace qx::preview::detail
