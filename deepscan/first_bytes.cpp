#include "deepscan/first_bytes.h"

#include <algorithm>
#include <cstring>
#include <functional>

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
  }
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

void FirstBytesIndex::Candidates(const uint8_t* block, size_t length,
                                 std::vector<uint32_t>& candidates) const {
  candidates.clear();
  for (const OffsetTable& table : tables_) {
    if (table.offset >= length) continue;
    const uint8_t byte = block[table.offset];
    for (uint32_t e = table.first[byte]; e < table.first[byte + 1]; ++e) {
      const Entry& entry = table.entries[e];
      if (SignatureAt(*entry.signature, block, length)) candidates.push_back(entry.carver);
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
