// A full walk of the file that checks the tree's invariants.
#include <optional>

#include "service/store/btree_internal.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {

// Accounts for the pages of a file by giving each at most one use. CheckIntegrity walks the tree
// from page 1, claiming tree pages and the overflow chains their items refer to, then compares the
// sibling links with the order in which the walk met the pages, then follows the free list, and
// last looks at the pages left unclaimed. The passes share one Walk and their order matters: the
// sibling pass needs the levels filled by the first, and leftovers can be judged only once
// everything else is marked. The first violation ends the check.
enum class Use : uint8_t { kNone, kMeta, kTree, kOverflow, kFree };

struct Walk {
  std::vector<Use> use;
  // Only a chain's first page has its own number here, which tells a second reference to a whole
  // chain from one that enters it midway. Zero means the page is in no chain.
  std::vector<uint32_t> chain_of;             // first page of the chain an overflow page belongs to
  std::vector<std::vector<uint32_t>> levels;  // tree pages per level, left to right
  std::optional<size_t> leaf_depth;
};

}  // namespace

bool BTree::CheckIntegrity(ErrorState* state) {
  const uint32_t count = pager_->page_count();
  Walk walk;
  walk.use.assign(count, Use::kNone);
  walk.chain_of.assign(count, 0);
  if (count < 2) return FailCorrupted(state, kTextDbCorrupted, "the file has %u pages", count);
  walk.use[0] = Use::kMeta;

  // Takes the eight bytes written by MakeReference, first page and then total size, and marks that
  // many pages as used.
  auto claim_chain = [&](const uint8_t* reference) -> bool {
    const uint32_t first = LoadHost<uint32_t>(reference);
    const uint32_t size = LoadHost<uint32_t>(reference + 4);
    const uint32_t per_page = page_size_ - header::kSize;
    // Rounds up: if a page held 4000 data bytes, 4000 bytes would need one page and 4001 two.
    const uint32_t pages = (size + per_page - 1) / per_page;
    // A separator made from a leaf item with an overflow key refers to the same chain as that
    // item, so meeting the chain's head again is legal and its pages are not claimed twice.
    if (first < count && walk.use[first] == Use::kOverflow && walk.chain_of[first] == first)
      return true;  // shared key
    uint32_t number = first;
    for (uint32_t i = 0; i < pages; ++i) {
      // The range test must come first, since number indexes walk.use. The use test also ends a
      // chain that loops back on itself.
      if (number < 2 || number >= count || walk.use[number] != Use::kNone) {
        return FailCorrupted(state, kTextDbCorrupted,
                             "overflow chain at %u reaches page %u twice or out of range", first, number);
      }
      PageRef ref;
      if (!FetchPage(number, &ref, state)) return false;
      if (ref.view().type() != kPageOverflow) {
        return FailCorrupted(state, kTextDbCorrupted, "page %u in a chain is not an overflow page", number);
      }
      walk.use[number] = Use::kOverflow;
      walk.chain_of[number] = first;
      number = ref.view().next();
    }
    return true;
  };

  // Depth-first from the root with each subtree's key bounds.
  struct Frame {
    uint32_t page;
    size_t depth;
    // No value means no bound on that side, as along the outer edges of the tree.
    std::optional<std::vector<uint8_t>> low;   // keys >= low
    std::optional<std::vector<uint8_t>> high;  // keys < high
  };
  std::vector<Frame> stack{{1, 0, std::nullopt, std::nullopt}};
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    // The root has depth 0, so depths 0 to 49 pass.
    if (frame.depth >= 50) return FailCorrupted(state, kTextDbCorrupted, "the tree is deeper than 50 levels");
    if (frame.page >= count || walk.use[frame.page] != Use::kNone) {
      return FailCorrupted(state, kTextDbCorrupted, "tree page %u is reached twice or out of range",
                           frame.page);
    }
    // Marked before its children are pushed, so a child number that points back to an ancestor is
    // caught as reached twice.
    walk.use[frame.page] = Use::kTree;
    PageRef ref;
    if (!FetchPage(frame.page, &ref, state)) return false;
    PageView page = ref.view();
    const uint32_t type = page.type();
    if (type != kPageLeaf && type != kPageInternal) {
      return FailCorrupted(state, kTextDbCorrupted, "tree page %u has type %u", frame.page, type);
    }
    if (walk.levels.size() <= frame.depth) walk.levels.resize(frame.depth + 1);
    walk.levels[frame.depth].push_back(frame.page);
    const uint32_t items = page.count();
    // A delete frees a page that becomes empty, except the root, which stays as an empty leaf.
    if (items == 0 && frame.page != 1)
      return FailCorrupted(state, kTextDbCorrupted, "page %u is empty", frame.page);
    // Copies, because the keys are compared with each other after the loop and then become the
    // bounds of the children, which outlive this page's pin.
    std::vector<std::vector<uint8_t>> keys(items);
    for (uint32_t i = 0; i < items; ++i) {
      std::vector<uint8_t> scratch;
      Bytes key;
      if (!SlotKey(page, i, &scratch, &key, state)) return false;
      keys[i].assign(key.begin(), key.end());
      const uint8_t* it = item::At(page, i);
      if ((item::Flags(it) & kItemKeyOverflow) && !claim_chain(item::KeyBytes(it))) return false;
      // The key size counts stored bytes. For an overflow key that is the size of the reference,
      // so the value part still begins right behind it.
      if (type == kPageLeaf && (item::Flags(it) & kItemValueOverflow) &&
          !claim_chain(item::KeyBytes(it) + item::KeySize(it))) {
        return false;
      }
    }
    // The leftmost key of a leftmost internal page stands for minus infinity.
    const uint32_t first_real = (type == kPageInternal && page.previous() == 0) ? 1 : 0;
    for (uint32_t i = first_real; i < items; ++i) {
      // Equal neighbours fail too, since keys are unique. Starting past first_real also keeps the
      // minus-infinity key out of the comparison and i - 1 from wrapping.
      if (i > first_real && compare_(keys[i - 1], keys[i]) >= 0) {
        return FailCorrupted(state, kTextDbCorrupted, "page %u: keys %u and %u are out of order", frame.page,
                             i - 1, i);
      }
      if (frame.low && compare_(keys[i], *frame.low) < 0) {
        return FailCorrupted(state, kTextDbCorrupted, "page %u: key %u lies below its parent's bound",
                             frame.page, i);
      }
      // The upper bound is exclusive: a key equal to a separator belongs to the subtree on the
      // separator's right.
      if (frame.high && compare_(keys[i], *frame.high) >= 0) {
        return FailCorrupted(state, kTextDbCorrupted, "page %u: key %u lies above its parent's bound",
                             frame.page, i);
      }
    }
    if (type == kPageLeaf) {
      if (walk.leaf_depth && *walk.leaf_depth != frame.depth) {
        return FailCorrupted(state, kTextDbCorrupted, "leaves at depths %zu and %zu", *walk.leaf_depth,
                             frame.depth);
      }
      walk.leaf_depth = frame.depth;
      continue;
    }
    // Children pushed right to left so that they are visited left to right.
    for (uint32_t i = items; i-- > 0;) {
      // Child i covers its own key up to, but not including, the next one; the outer children
      // inherit this page's bounds. With keys "", "g" and "p" on a leftmost page, the children
      // hold keys below "g", from "g" to below "p", and from "p" up to the page's own upper bound.
      Frame child{item::SecondWord(item::At(page, i)), frame.depth + 1, frame.low, frame.high};
      // A leftmost page's first key stands for minus infinity; every other
      // first key bounds its subtree from below like the rest.
      if (i >= first_real) child.low = keys[i];
      if (i + 1 < items) child.high = keys[i + 1];
      stack.push_back(std::move(child));
    }
  }

  // Sibling links at every level: a chain from left to right in key order.
  for (const auto& level : walk.levels) {
    for (size_t i = 0; i < level.size(); ++i) {
      PageRef ref;
      if (!FetchPage(level[i], &ref, state)) return false;
      // Zero ends a chain at both ends. For a level visited as 4, 9, 6, page 9 must name 4 as
      // previous and 6 as next.
      const uint32_t expected_previous = i == 0 ? 0 : level[i - 1];
      const uint32_t expected_next = i + 1 == level.size() ? 0 : level[i + 1];
      if (ref.view().previous() != expected_previous || ref.view().next() != expected_next) {
        return FailCorrupted(state, kTextDbCorrupted, "page %u has sibling links %u/%u, expected %u/%u",
                             level[i], ref.view().previous(), ref.view().next(), expected_previous,
                             expected_next);
      }
    }
  }

  // The free list.
  uint32_t number = first_free_;
  for (uint32_t steps = 0; number != 0; ++steps) {
    // Pages are marked as the list passes them, so a loop stops at its first repeated page, and a
    // page also used by the tree or a chain is found here.
    if (steps > count || number < 2 || number >= count || walk.use[number] != Use::kNone) {
      return FailCorrupted(state, kTextDbCorrupted, "the free list reaches page %u twice or out of range",
                           number);
    }
    PageRef ref;
    if (!FetchPage(number, &ref, state)) return false;
    if (ref.view().type() != kPageFree) {
      return FailCorrupted(state, kTextDbCorrupted, "free-list page %u has type %u", number,
                           ref.view().type());
    }
    walk.use[number] = Use::kFree;
    number = ref.view().next();
  }

  // What is left may only be overflow pages of shared keys whose items are
  // gone (such chains are never freed).
  for (uint32_t page = 2; page < count; ++page) {
    if (walk.use[page] != Use::kNone) continue;
    PageRef ref;
    if (!FetchPage(page, &ref, state)) return false;
    if (ref.view().type() != kPageOverflow) {
      return FailCorrupted(state, kTextDbCorrupted, "page %u (type %u) is neither in the tree nor free", page,
                           ref.view().type());
    }
  }
  return true;
}

}  // namespace qx::service
