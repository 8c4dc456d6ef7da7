#include "deepscan/first_bytes.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/byte_order.h"
#include "deepscan/deep_abstract.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace qx {

void FirstBytes::Add(uint32_t offset, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  signatures_.push_back({offset, std::vector<uint8_t>(bytes, bytes + count)});
}

namespace {

bool SignatureAt(const FirstBytes::Signature& signature, const uint8_t* block, size_t length) {
  const uint64_t end = static_cast<uint64_t>(signature.offset) + signature.bytes.size();
  return end <= length &&
         std::memcmp(block + signature.offset, signature.bytes.data(), signature.bytes.size()) == 0;
}

}  // namespace

void FirstBytes::AddPairBefore(uint8_t first, uint8_t second) { pairsBefore_.push_back({first, second}); }

bool FirstBytes::Matches(const uint8_t* block, size_t length, bool lookBehind) const {
  for (const Signature& signature : signatures_) {
    if (SignatureAt(signature, block, length)) return true;
  }
  if (lookBehind) {
    for (const auto& [first, second] : pairsBefore_) {
      if (HoldsPairStart(block - length, length, first, second)) return true;
    }
  }
  return false;
}

void FirstBytesIndex::Build(const std::vector<FirstBytes>& declarations) {
  // The entries point into the copies kept here, so they stay valid whatever
  // becomes of the caller's list.
  declarations_ = declarations;
  tables_.clear();
  pairTables_.clear();
  filters_.clear();
  bitFilterWords_.clear();
  plan_ = FilterPlan();
  filtered_ = false;
  alwaysCalled_.clear();
  carverCount_ = declarations_.size();
  for (uint32_t carver = 0; carver < declarations_.size(); ++carver) {
    const FirstBytes& declaration = declarations_[carver];
    if (declaration.Empty()) {
      alwaysCalled_.push_back(carver);
      continue;
    }
    for (const FirstBytes::Signature& signature : declaration.Signatures()) {
      auto table = std::find_if(tables_.begin(), tables_.end(),
                                [&](const OffsetTable& t) { return t.offset == signature.offset; });
      if (table == tables_.end()) {
        tables_.emplace_back();
        table = tables_.end() - 1;
        table->offset = signature.offset;
      }
      table->entries.push_back({carver, &signature});
    }
    for (const std::array<uint8_t, 2>& pair : declaration.PairsBefore()) {
      auto table = std::find_if(pairTables_.begin(), pairTables_.end(),
                                [&](const PairTable& t) { return t.pair == pair; });
      if (table == pairTables_.end()) {
        pairTables_.emplace_back();
        table = pairTables_.end() - 1;
        table->pair = pair;
      }
      // A carver that declares one pair twice is named once.
      if (table->carvers.empty() || table->carvers.back() != carver) table->carvers.push_back(carver);
    }
  }
  for (OffsetTable& table : tables_) {
    std::stable_sort(table.entries.begin(), table.entries.end(), [](const Entry& a, const Entry& b) {
      return a.signature->bytes[0] < b.signature->bytes[0];
    });
    size_t at = 0;
    for (uint32_t byte = 0; byte < 256; ++byte) {
      table.first[byte] = static_cast<uint16_t>(at);
      while (at < table.entries.size() && table.entries[at].signature->bytes[0] == byte) ++at;
    }
    table.first[256] = static_cast<uint16_t>(at);


    // The table's filter (a bit filter or probes, see first_bytes.h).
    const auto tableIndex = static_cast<uint32_t>(&table - tables_.data());
    std::vector<std::pair<uint32_t, uint32_t>> starts;  // value, mask
    for (const Entry& entry : table.entries) {
      const std::vector<uint8_t>& bytes = entry.signature->bytes;
      uint32_t value = 0;
      uint32_t mask = 0;
      for (size_t b = 0; b < bytes.size() && b < 4; ++b) {
        value |= static_cast<uint32_t>(bytes[b]) << (8 * b);
        mask |= 0xFFu << (8 * b);
      }
      if (std::find(starts.begin(), starts.end(), std::make_pair(value, mask)) == starts.end())
        starts.emplace_back(value, mask);
    }
    if (starts.size() <= kMostProbes) {
      for (const auto& [value, mask] : starts) {
        // A start shorter than four bytes is read as the last bytes of its
        // word, so that a block holding the whole signature holds the word
        // (55 AA at 510 in a block of 512).
        const uint32_t unused = mask == 0xFFFFFFFFu ? 0 : mask > 0xFFFF ? 1 : mask > 0xFF ? 2 : 3;
        const bool shifted = table.offset >= unused;
        const uint32_t shift = shifted ? 8 * unused : 0;
        Filter probe;
        probe.offset = shifted ? table.offset - unused : table.offset;
        probe.reach = probe.offset + 4;
        probe.table = tableIndex;
        probe.mask = mask << shift;
        probe.value = value << shift;
        filters_.push_back(probe);
      }
      continue;
    }
    Filter filter;
    filter.bits = true;
    filter.offset = table.offset;
    filter.reach = table.offset + 2;
    filter.table = tableIndex;
    filter.bitStart = static_cast<uint32_t>(bitFilterWords_.size());
    filters_.push_back(filter);
    bitFilterWords_.resize(bitFilterWords_.size() + 65536 / 64, 0);
    uint64_t* bits = bitFilterWords_.data() + filter.bitStart;
    for (const auto& [value, mask] : starts) {
      // A one-byte signature admits every byte after it.
      const uint32_t pairMask = mask & 0xFFFF;
      for (uint32_t second = 0; second < 256; ++second) {
        const uint32_t pair = (value & pairMask) | (second << 8 & ~pairMask & 0xFFFF);
        bits[pair >> 6] |= uint64_t{1} << (pair & 63);
        if (pairMask == 0xFFFF) break;
      }
    }
  }
  pairShift_ = static_cast<uint32_t>(tables_.size());
  filtered_ = tables_.size() + pairTables_.size() <= 64;
}

const FirstBytesIndex::FilterPlan& FirstBytesIndex::PlanFor(size_t length) const {
  if (plan_.built && plan_.length == length) return plan_;
  plan_ = FilterPlan();
  plan_.built = true;
  plan_.length = length;
  for (const Filter& filter : filters_) {
    // No signature of a table at or past the block's end fits in it.
    if (tables_[filter.table].offset >= length) continue;
    if (filter.reach > length) {
      // The filter would read past the block, where a short signature at
      // its end may still fit: the table is looked at for every block.
      plan_.lookAlways |= uint64_t{1} << filter.table;
      continue;
    }
    if (filter.bits) {
      plan_.bitOffsets.push_back(filter.offset);
      plan_.bitTables.push_back(filter.table);
      plan_.bitStarts.push_back(filter.bitStart);
    } else {
      plan_.probes.offsets.push_back(filter.offset);
      plan_.probes.masks.push_back(filter.mask);
      plan_.probes.values.push_back(filter.value);
      plan_.probes.tables.push_back(filter.table);
    }
  }
  // Whole groups of eight probes; a repeated probe passes the same table.
  Probes& probes = plan_.probes;
  while (!probes.offsets.empty() && probes.offsets.size() % 8 != 0) {
    probes.offsets.push_back(probes.offsets.back());
    probes.masks.push_back(probes.masks.back());
    probes.values.push_back(probes.values.back());
    probes.tables.push_back(probes.tables.back());
  }
  return plan_;
}

namespace {

// The bit filters' and probes' arrays, as the per-block passes read them.
struct FilterView {
  const uint32_t* bitOffsets;
  const uint32_t* bitTables;
  const uint32_t* bitStarts;
  size_t bitCount;
  const uint64_t* bitWords;
  const uint32_t* probeOffsets;
  const uint32_t* probeMasks;
  const uint32_t* probeValues;
  const uint32_t* probeTables;
  size_t probeCount;  // a multiple of 8
};

inline uint64_t PassedBitFilters(const FilterView& view, const uint8_t* block) {
  uint64_t passed = 0;
  for (size_t f = 0; f < view.bitCount; ++f) {
    const uint32_t pair = LoadLe16(block + view.bitOffsets[f]);
    passed |= ((view.bitWords[view.bitStarts[f] + (pair >> 6)] >> (pair & 63)) & 1) << view.bitTables[f];
  }
  return passed;
}

uint64_t PassedTablesPlain(const FilterView& view, const uint8_t* block) {
  uint64_t passed = PassedBitFilters(view, block);
  for (size_t p = 0; p < view.probeCount; ++p) {
    if ((LoadLe32(block + view.probeOffsets[p]) & view.probeMasks[p]) == view.probeValues[p])
      passed |= uint64_t{1} << view.probeTables[p];
  }
  return passed;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
const bool kGatherProbes = __builtin_cpu_supports("avx2");

// Eight probes at once: which of them the block passes, one bit each.
__attribute__((target("avx2"))) inline uint32_t PassedProbes8(const uint8_t* block, const uint32_t* offsets,
                                                              const uint32_t* masks, const uint32_t* values) {
  const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets));
  const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(block), at, 1);
  const __m256i masked = _mm256_and_si256(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks)));
  const __m256i equal = _mm256_cmpeq_epi32(masked, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
}

__attribute__((target("avx2"))) inline uint64_t PassedTablesGathered(const FilterView& view,
                                                                     const uint8_t* block) {
  uint64_t passed = PassedBitFilters(view, block);
  for (size_t group = 0; group < view.probeCount; group += 8) {
    uint32_t lanes = PassedProbes8(block, view.probeOffsets + group, view.probeMasks + group,
                                   view.probeValues + group);
    while (lanes != 0) {
      passed |= uint64_t{1} << view.probeTables[group + static_cast<size_t>(__builtin_ctz(lanes))];
      lanes &= lanes - 1;
    }
  }
  return passed;
}

// The whole buffer in one call, so that nothing of the per-block test is a
// call of its own.
// The gathers' loads train no prefetcher: the lines of the block two ahead
// are asked for by hand, so that the gathers do not each wait for memory.
__attribute__((target("avx2"))) void PassedTablesGatheredOfBlocks(const FilterView& view, const uint8_t* data,
                                                                  size_t blocks, size_t blockSize,
                                                                  uint64_t* passed) {
  constexpr size_t kAhead = 2;
  for (size_t b = 0; b < blocks; ++b) {
    if (b + kAhead < blocks) {
      const uint8_t* ahead = data + (b + kAhead) * blockSize;
      for (size_t line = 0; line < blockSize; line += 64) __builtin_prefetch(ahead + line);
    }
    passed[b] = PassedTablesGathered(view, data + b * blockSize);
  }
}
#else
constexpr bool kGatherProbes = false;
#endif

}  // namespace

void FirstBytesIndex::PassedTablesOfBlocks(const FilterPlan& plan, const uint8_t* data, size_t blocks,
                                           size_t blockSize, uint64_t* passed) const {
  const FilterView view{plan.bitOffsets.data(),    plan.bitTables.data(),    plan.bitStarts.data(),
                        plan.bitOffsets.size(),    bitFilterWords_.data(),   plan.probes.offsets.data(),
                        plan.probes.masks.data(),  plan.probes.values.data(), plan.probes.tables.data(),
                        plan.probes.offsets.size()};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kGatherProbes) {
    PassedTablesGatheredOfBlocks(view, data, blocks, blockSize, passed);
  } else
#endif
  {
    for (size_t b = 0; b < blocks; ++b) passed[b] = PassedTablesPlain(view, data + b * blockSize);
  }
  if (plan.lookAlways != 0) {
    for (size_t b = 0; b < blocks; ++b) passed[b] |= plan.lookAlways;
  }
}

uint64_t FirstBytesIndex::PairsBeforeBits(const uint8_t* block, size_t length) const {
  uint64_t bits = 0;
  for (size_t p = 0; p < pairTables_.size(); ++p) {
    const std::array<uint8_t, 2>& pair = pairTables_[p].pair;
    if (HoldsPairStart(block - length, length, pair[0], pair[1])) bits |= uint64_t{1} << p;
  }
  return bits;
}

bool FirstBytesIndex::AnyDeclaredMatch(const uint8_t* block, size_t length) const {
  // Only signatures of four bytes or more count: one or two bytes (a digit,
  // a text's first letter) stand at the start of ordinary data blocks too,
  // and are only a hint for the carver that declares them. A pair before
  // tells of the end of a file, not of a start.
  constexpr size_t kTellingBytes = 4;
  for (const OffsetTable& table : tables_) {
    if (table.offset >= length) continue;
    const uint8_t byte = block[table.offset];
    for (uint32_t e = table.first[byte]; e < table.first[byte + 1]; ++e) {
      const FirstBytes::Signature& signature = *table.entries[e].signature;
      if (signature.bytes.size() >= kTellingBytes && SignatureAt(signature, block, length)) return true;
    }
  }
  return false;
}

void FirstBytesIndex::AddTableEntries(const OffsetTable& table, const uint8_t* block, size_t length,
                                      std::vector<uint32_t>& candidates) const {
  const uint8_t byte = block[table.offset];
  for (uint32_t e = table.first[byte]; e < table.first[byte + 1]; ++e) {
    const Entry& entry = table.entries[e];
    if (SignatureAt(*entry.signature, block, length)) candidates.push_back(entry.carver);
  }
}

void FirstBytesIndex::Collect(const uint8_t* block, size_t length, bool filtered, uint64_t passed, uint64_t pairs,
                              bool lookBehind, std::vector<uint32_t>& candidates) const {
  candidates.clear();
  if (filtered) {
    // Only the tables whose filters the block passes are looked at; the
    // candidates are sorted below, so the order they are visited in does
    // not matter.
    for (; passed != 0; passed &= passed - 1)
      AddTableEntries(tables_[static_cast<size_t>(__builtin_ctzll(passed))], block, length, candidates);
    for (; pairs != 0; pairs &= pairs - 1) {
      const std::vector<uint32_t>& carvers = pairTables_[static_cast<size_t>(__builtin_ctzll(pairs))].carvers;
      candidates.insert(candidates.end(), carvers.begin(), carvers.end());
    }
  } else {
    for (const OffsetTable& table : tables_) {
      if (table.offset < length) AddTableEntries(table, block, length, candidates);
    }
    for (const PairTable& table : pairTables_) {
      if (lookBehind && HoldsPairStart(block - length, length, table.pair[0], table.pair[1]))
        candidates.insert(candidates.end(), table.carvers.begin(), table.carvers.end());
    }
  }
  if (candidates.empty()) {
    candidates.assign(alwaysCalled_.rbegin(), alwaysCalled_.rend());
    return;
  }
  candidates.insert(candidates.end(), alwaysCalled_.begin(), alwaysCalled_.end());
  std::sort(candidates.begin(), candidates.end(), std::greater<uint32_t>());
  // A carver with two alternatives that both match is called once.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

void FirstBytesIndex::Candidates(const uint8_t* block, size_t length, std::vector<uint32_t>& candidates,
                                 bool lookBehind) const {
  if (!filtered_) {
    Collect(block, length, false, 0, 0, lookBehind, candidates);
    return;
  }
  uint64_t passed = 0;
  PassedTablesOfBlocks(PlanFor(length), block, 1, length, &passed);
  Collect(block, length, true, passed, lookBehind ? PairsBeforeBits(block, length) : 0, lookBehind, candidates);
}

void FirstBytesIndex::MarkBuffer(const uint8_t* data, size_t blocks, size_t blockSize,
                                 std::vector<uint64_t>& marks) const {
  marks.resize(blocks);
  if (!filtered_) {
    // Every block is looked at whole (CandidatesOfMarked).
    std::fill(marks.begin(), marks.end(), ~uint64_t{0});
    return;
  }
  PassedTablesOfBlocks(PlanFor(blockSize), data, blocks, blockSize, marks.data());
  for (size_t p = 0; p < pairTables_.size(); ++p) {
    const std::array<uint8_t, 2>& pair = pairTables_[p].pair;
    const uint64_t bit = uint64_t{1} << (pairShift_ + p);
    const uint8_t* before = data - blockSize;
    for (size_t b = 0; b < blocks; ++b, before += blockSize) {
      if (HoldsPairStart(before, blockSize, pair[0], pair[1])) marks[b] |= bit;
    }
  }
}

void FirstBytesIndex::CandidatesOfMarked(uint64_t mark, const uint8_t* block, size_t length,
                                         std::vector<uint32_t>& candidates) const {
  if (!filtered_) {
    Collect(block, length, false, 0, 0, true, candidates);
    return;
  }
  // Filtered: at most 64 tables and pair tables together.
  const uint64_t tableBits = pairShift_ >= 64 ? mark : mark & ((uint64_t{1} << pairShift_) - 1);
  const uint64_t pairBits = pairShift_ >= 64 ? 0 : mark >> pairShift_;
  Collect(block, length, true, tableBits, pairBits, true, candidates);
}

}  // namespace qx
