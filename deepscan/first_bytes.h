// First-bytes dispatch: which registered carvers a block can interest.
//
// A carver declares the bytes at fixed offsets of a block without which its
// TestBlock does nothing (FF D8 at 0 for JPEG, 55 AA at 510 for a boot
// sector); several declarations are alternatives (TIFF's "II*\0" or "MM\0*").
// A carver that declares nothing is offered every block. The scanner builds a
// FirstBytesIndex over its registered carvers and, per block, calls TestBlock
// only on the candidates the index names, in the same order as calling every
// carver would (last registered first), so the files found and their order do
// not depend on the dispatch.
//
// A carver that finds its file by the file's end in the block before (a
// trailer) declares the trailer's first two bytes as a pair that must start
// somewhere in the block before instead. The scanner looks for such pairs
// over a whole buffer at once (MarkBuffer).
//
// A declaration must be exact: when a block lacks the declared bytes,
// TestBlock must return false without starting a carve, reporting a file or
// changing the carver's saved fields. The dispatch tests check this for every
// built carver on random and mutated blocks.
//
// Not thread-safe, not even its const calls (the index keeps the filters of
// the last block length asked for); built and read by the scanner's carving
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qx {

// The alternatives one carver declares.
class FirstBytes {
 public:
  struct Signature {
    uint32_t offset = 0;  // in the block
    std::vector<uint8_t> bytes;
  };

  // Adds an alternative: `count` bytes that must stand at `offset`. An empty
  // pattern is ignored.
  void Add(uint32_t offset, const uint8_t* bytes, size_t count);
  void Add(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    Add(offset, bytes.begin(), bytes.size());
  }

  // Adds an alternative of the other kind: `first` followed by `second`
  // starts at one of the `length` starts of the block before (the pair may
  // end on the block's first byte).
  void AddPairBefore(uint8_t first, uint8_t second);

  bool Empty() const { return signatures_.empty() && pairsBefore_.empty(); }
  const std::vector<Signature>& Signatures() const { return signatures_; }
  const std::vector<std::array<uint8_t, 2>>& PairsBefore() const { return pairsBefore_; }
  // Whether a block of `length` bytes holds one of the alternatives. The
  // pairs before count only where `lookBehind` says that the `length` bytes
  // before `block` are readable and are the block before it.
  bool Matches(const uint8_t* block, size_t length, bool lookBehind = false) const;

 private:
  std::vector<Signature> signatures_;
  std::vector<std::array<uint8_t, 2>> pairsBefore_;
};

// The candidates of a block among a list of carvers, each either declared by
// first bytes or always called.
class FirstBytesIndex {
 public:
  // `declarations[i]` belongs to the carver at index i.
  void Build(const std::vector<FirstBytes>& declarations);

  // Writes to `candidates` the indices of the carvers that may act on `block`,
  // in descending order (the order the scanner calls them in). Always-called
  // carvers are among them. Pairs before are looked for only with
  // `lookBehind` (as FirstBytes::Matches).
  void Candidates(const uint8_t* block, size_t length, std::vector<uint32_t>& candidates,
                  bool lookBehind = false) const;

  // The same for every block of a buffer in two steps. MarkBuffer writes a
  // mark per block of `blocks` blocks of `blockSize` bytes from `data`, whose
  // look-behind (the block before `data`) is readable: 0 where no declared
  // alternative can stand in the block (only the always-called carvers, if
  // any, are candidates); the block's candidates are then those of
  // CandidatesOfMarked with its mark. On random bytes nearly every mark is
  // 0, and one pass over the buffer costs a fraction of a call per block.
  void MarkBuffer(const uint8_t* data, size_t blocks, size_t blockSize, std::vector<uint64_t>& marks) const;
  void CandidatesOfMarked(uint64_t mark, const uint8_t* block, size_t length,
                          std::vector<uint32_t>& candidates) const;
  bool HasAlwaysCalled() const { return !alwaysCalled_.empty(); }

  // Whether a declared signature (not an always-called carver) matches
  // `block`: some file of a known kind may start there.
  bool AnyDeclaredMatch(const uint8_t* block, size_t length) const;

  size_t CarverCount() const { return carverCount_; }

 private:
  struct Entry {
    uint32_t carver = 0;
    const FirstBytes::Signature* signature = nullptr;
  };
  // All signatures at one offset, grouped by the byte at that offset:
  // entries_[first[b] .. first[b + 1]) start with byte b.
  struct OffsetTable {
    uint32_t offset = 0;
    std::array<uint16_t, 257> first{};
    std::vector<Entry> entries;
  };
  // Before its table, a block passes a filter on the bytes at the table's
  // offset that admits every start a signature there can have. Nearly every
  // block interests no carver, and the filters turn most of them away with a
  // load and a test per offset; the first byte alone let through about one
  // block in five at the offset where most signatures stand.
  //
  // An offset many signatures share has one bit per little-endian pair of
  // bytes there (a signature of one byte admits all 256 pairs after it).
  // An offset with few signatures has a probe per distinct start: the
  // little-endian 32-bit word there, masked to the signature's first bytes
  // (up to four), must equal them.
  struct Filter {
    bool bits = false;      // a bit filter, else a probe
    uint32_t offset = 0;    // of the pair or word read
    uint32_t reach = 0;     // the block length the read needs
    uint32_t table = 0;
    uint32_t bitStart = 0;  // where a bit filter's 65536 bits start in bitFilterWords_
    uint32_t mask = 0;      // a probe's
    uint32_t value = 0;
  };
  struct Probes {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> masks;
    std::vector<uint32_t> values;
    std::vector<uint32_t> tables;
  };
  // The filters that blocks of one length read (those whose reads fit in
  // it), laid out for the per-block pass: built for the length last asked
  // for. A table at or past the block's end has none and is never looked
  // at; one whose filter would read past the end is looked at for every
  // block (lookAlways).
  struct FilterPlan {
    bool built = false;
    size_t length = 0;
    std::vector<uint32_t> bitOffsets;
    std::vector<uint32_t> bitTables;
    std::vector<uint32_t> bitStarts;
    Probes probes;  // padded to a multiple of 8 by repeating the last
    uint64_t lookAlways = 0;
  };
  static constexpr size_t kMostProbes = 4;  // per table; more take a bit filter
  // The carvers that declare one pair before.
  struct PairTable {
    std::array<uint8_t, 2> pair{};
    std::vector<uint32_t> carvers;
  };
  const FilterPlan& PlanFor(size_t length) const;
  // The tables whose filters each of `blocks` blocks of `blockSize` bytes
  // from `data` passes, one bit per table, with the plan's lookAlways.
  void PassedTablesOfBlocks(const FilterPlan& plan, const uint8_t* data, size_t blocks, size_t blockSize,
                            uint64_t* passed) const;
  // The pair tables' bits for a block whose `length` bytes before it hold
  // the block before.
  uint64_t PairsBeforeBits(const uint8_t* block, size_t length) const;
  void AddTableEntries(const OffsetTable& table, const uint8_t* block, size_t length,
                       std::vector<uint32_t>& candidates) const;
  // The candidates of `block`: with `filtered`, of the tables `passed` names
  // and the pair tables `pairs` names (bit p: pairTables_[p]); else of every
  // table and, with `lookBehind`, every pair table that matches.
  void Collect(const uint8_t* block, size_t length, bool filtered, uint64_t passed, uint64_t pairs, bool lookBehind,
               std::vector<uint32_t>& candidates) const;

  std::vector<FirstBytes> declarations_;
  std::vector<OffsetTable> tables_;
  // The pair tables' bits in a mark follow the offset tables' (pairShift_).
  std::vector<PairTable> pairTables_;
  uint32_t pairShift_ = 0;
  // One filter per table, of one kind or the other, used when there are at
  // most 64 tables and pair tables together (filtered_); else every table
  // is looked at.
  std::vector<Filter> filters_;
  std::vector<uint64_t> bitFilterWords_;
  mutable FilterPlan plan_;
  bool filtered_ = false;
  std::vector<uint32_t> alwaysCalled_;  // ascending
  size_t carverCount_ = 0;
};

}  // namespace qx
