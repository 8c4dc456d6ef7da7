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
// A declaration must be exact: when a block lacks the declared bytes,
// TestBlock must return false without starting a carve, reporting a file or
// changing the carver's saved fields. The dispatch tests check this for every
// built carver on random and mutated blocks.
//
// Not thread-safe; built and read by the scanner's carving thread.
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

  bool Empty() const { return signatures_.empty(); }
  const std::vector<Signature>& Signatures() const { return signatures_; }
  // Whether a block of `length` bytes holds one of the alternatives.
  bool Matches(const uint8_t* block, size_t length) const;

 private:
  std::vector<Signature> signatures_;
};

// The candidates of a block among a list of carvers, each either declared by
// first bytes or always called.
class FirstBytesIndex {
 public:
  // `declarations[i]` belongs to the carver at index i.
  void Build(const std::vector<FirstBytes>& declarations);

  // Writes to `candidates` the indices of the carvers that may act on `block`,
  // in descending order (the order the scanner calls them in). Always-called
  // carvers are among them.
  void Candidates(const uint8_t* block, size_t length, std::vector<uint32_t>& candidates) const;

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
  struct BitFilter {
    uint32_t offset = 0;
    uint32_t table = 0;
    uint32_t bits = 0;  // where its 65536 bits start in bitFilterWords_
  };
  // An offset with few signatures has a probe per distinct start: the
  // little-endian 32-bit word there, masked to the signature's first bytes
  // (up to four), must equal them.
  struct Probes {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> masks;
    std::vector<uint32_t> values;
    std::vector<uint32_t> tables;
  };
  static constexpr size_t kMostProbes = 4;  // per table; more take a BitFilter
  // The tables whose filters `block` passes, one bit per table.
  uint64_t PassedTables(const uint8_t* block) const;
  void AddTableEntries(const OffsetTable& table, const uint8_t* block, size_t length,
                       std::vector<uint32_t>& candidates) const;

  std::vector<FirstBytes> declarations_;
  std::vector<OffsetTable> tables_;
  // One filter per table, of one kind or the other, used for blocks of at
  // least filterReach_ bytes when there are at most 64 tables; else every
  // table is looked at.
  std::vector<BitFilter> bitFilters_;
  std::vector<uint64_t> bitFilterWords_;
  Probes probes_;  // padded to a multiple of 8 by repeating the last
  size_t filterReach_ = 0;
  bool filtered_ = false;
  std::vector<uint32_t> alwaysCalled_;  // ascending
  size_t carverCount_ = 0;
};

}  // namespace qx
