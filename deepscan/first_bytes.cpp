#include "deepscan/first_bytes.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/byte_order.h"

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

bool FirstBytes::Matches(const uint8_t* block, size_t length) const {
  for (const Signature& signature : signatures_) {
    if (SignatureAt(signature, block, length)) return true;
  }
  return false;
}

void FirstBytesIndex::Build(const std::vector<FirstBytes>& declarations) {
  // The entries point into the copies kept here, so they stay valid whatever
  // becomes of the caller's list.
  declarations_ = declarations;
  tables_.clear();
  bitFilters_.clear();
  bitFilterWords_.clear();
  probes_ = Probes();
  filterReach_ = 0;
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


    // The table's filter (see BitFilter and Probes).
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
        probes_.offsets.push_back(shifted ? table.offset - unused : table.offset);
        probes_.masks.push_back(mask << shift);
        probes_.values.push_back(value << shift);
        probes_.tables.push_back(tableIndex);
        filterReach_ = std::max<size_t>(filterReach_, size_t{table.offset} + (shifted ? 4 - unused : 4));
      }
      continue;
    }
    BitFilter filter;
    filter.offset = table.offset;
    filter.table = tableIndex;
    filter.bits = static_cast<uint32_t>(bitFilterWords_.size());
    bitFilterWords_.resize(bitFilterWords_.size() + 65536 / 64, 0);
    uint64_t* bits = bitFilterWords_.data() + filter.bits;
    for (const auto& [value, mask] : starts) {
      // A one-byte signature admits every byte after it.
      const uint32_t pairMask = mask & 0xFFFF;
      for (uint32_t second = 0; second < 256; ++second) {
        const uint32_t pair = (value & pairMask) | (second << 8 & ~pairMask & 0xFFFF);
        bits[pair >> 6] |= uint64_t{1} << (pair & 63);
        if (pairMask == 0xFFFF) break;
      }
    }
    bitFilters_.push_back(filter);
    filterReach_ = std::max<size_t>(filterReach_, size_t{table.offset} + 2);
  }
  // Whole groups of eight probes; a repeated probe passes the same table.
  while (!probes_.offsets.empty() && probes_.offsets.size() % 8 != 0) {
    probes_.offsets.push_back(probes_.offsets.back());
    probes_.masks.push_back(probes_.masks.back());
    probes_.values.push_back(probes_.values.back());
    probes_.tables.push_back(probes_.tables.back());
  }
  filtered_ = tables_.size() <= 64;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
const bool kGatherProbes = __builtin_cpu_supports("avx2");

// Eight probes at once: which of them the block passes, one bit each.
__attribute__((target("avx2"))) uint32_t PassedProbes8(const uint8_t* block, const uint32_t* offsets,
                                                       const uint32_t* masks, const uint32_t* values) {
  const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets));
  const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(block), at, 1);
  const __m256i masked = _mm256_and_si256(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks)));
  const __m256i equal = _mm256_cmpeq_epi32(masked, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
}
#else
constexpr bool kGatherProbes = false;
#endif

}  // namespace

uint64_t FirstBytesIndex::PassedTables(const uint8_t* block) const {
  uint64_t passed = 0;
  const uint64_t* words = bitFilterWords_.data();
  for (const BitFilter& filter : bitFilters_) {
    const uint32_t pair = LoadLe16(block + filter.offset);
    passed |= ((words[filter.bits + (pair >> 6)] >> (pair & 63)) & 1) << filter.table;
  }
  const size_t count = probes_.offsets.size();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kGatherProbes) {
    for (size_t group = 0; group < count; group += 8) {
      uint32_t lanes = PassedProbes8(block, probes_.offsets.data() + group, probes_.masks.data() + group,
                                     probes_.values.data() + group);
      while (lanes != 0) {
        passed |= uint64_t{1} << probes_.tables[group + static_cast<size_t>(__builtin_ctz(lanes))];
        lanes &= lanes - 1;
      }
    }
    return passed;
  }
#endif
  for (size_t p = 0; p < count; ++p) {
    if ((LoadLe32(block + probes_.offsets[p]) & probes_.masks[p]) == probes_.values[p])
      passed |= uint64_t{1} << probes_.tables[p];
  }
  return passed;
}

bool FirstBytesIndex::AnyDeclaredMatch(const uint8_t* block, size_t length) const {
  // Only signatures of four bytes or more count: one or two bytes (a digit,
  // a text's first letter) stand at the start of ordinary data blocks too,
  // and are only a hint for the carver that declares them.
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

void FirstBytesIndex::Candidates(const uint8_t* block, size_t length,
                                 std::vector<uint32_t>& candidates) const {
  candidates.clear();
  if (filtered_ && length >= filterReach_) {
    // Only the tables whose filters the block passes are looked at; the
    // candidates are sorted below, so the order they are visited in does
    // not matter.
    for (uint64_t passed = PassedTables(block); passed != 0; passed &= passed - 1)
      AddTableEntries(tables_[static_cast<size_t>(__builtin_ctzll(passed))], block, length, candidates);
  } else {
    for (const OffsetTable& table : tables_) {
      if (table.offset < length) AddTableEntries(table, block, length, candidates);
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

}  // namespace qx
