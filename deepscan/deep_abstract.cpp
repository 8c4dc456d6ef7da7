#include "deepscan/deep_abstract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QX_FIND_BYTES_AVX2 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deepscan/deep_scanner.h"
#include "storage/model/disk_fingerprint.h"
#include "storage/model/first_block_check.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepAbstract, CAbstract)

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Names taken from file contents become one path component: the last part
// that is not "." or "..", so a crafted name can neither climb out of the
// destination nor create folders.
std::u16string LastSafeComponent(std::u16string_view text) {
  std::u16string last;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string_view part = text.substr(i, end - i);
    if (!part.empty() && part != u"." && part != u"..") last.assign(part);
    i = end;
  }
  return last;
}

std::u16string FormatNumbered(const char* format, int32_t number, std::u16string_view extension) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, number);
  return AsciiToU16(digits) + std::u16string(extension);
}

}  // namespace

std::u16string AsciiToU16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

CDeepAbstract::CDeepAbstract(CDeepScanner* owner, uint64_t startBlock)
    : owner(owner), startBlock(startBlock) {}

CDeepAbstract::~CDeepAbstract() = default;

void CDeepAbstract::FeedBlock(const uint8_t*, int32_t, uint64_t) {}

bool CDeepAbstract::TestBlock(const uint8_t*, int32_t, uint64_t) { return false; }

void CDeepAbstract::TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock) {
  const uint32_t blockSize = OwnerBlockSize();
  for (size_t at = 0; at + blockSize <= length; at += blockSize, ++firstBlock)
    TestBlock(bytes + at, static_cast<int32_t>(blockSize), firstBlock);
}

std::unique_ptr<CAbstractFile> CDeepAbstract::VerifyPartitionAt(const VolumeReader&, uint64_t) {
  return nullptr;
}

void CDeepAbstract::SetCustomName(std::u16string_view text) {
  // Slashes count as separators like backslashes (the cleaning drops them).
  std::u16string normalised(text);
  for (char16_t& c : normalised) {
    if (c == u'/') c = u'\\';
  }
  const std::u16string cleaned = CleanFoundPath(normalised);
  if (cleaned.size() < 2 || cleaned.size() > 128 || !IsSeparator(cleaned[0])) {
    customName.clear();
    return;
  }
  customName = LastSafeComponent(cleaned);
}

CDeepAbstract* CDeepAbstract::StartCarve(std::unique_ptr<CDeepAbstract> carve) {
  CDeepAbstract* raw = carve.get();
  if (owner == nullptr || raw == nullptr) return nullptr;
  // The carve that starts another is still in its own call: it is never the
  // one ended to make room.
  return owner->AddCarve(std::move(carve), this);
}

bool CDeepAbstract::StartCarveAndFeed(std::unique_ptr<CDeepAbstract> carve, const uint8_t* bytes,
                                      int32_t length, uint64_t block) {
  CDeepAbstract* started = StartCarve(std::move(carve));
  if (started == nullptr) return false;
  started->FeedBlock(bytes, length, block);
  return true;
}

void CDeepAbstract::DeclareFirstBytes(FirstBytes&) const {}

void CDeepAbstract::RebuildAfterLoad() {}

void CDeepAbstract::RebuildRegisteredAfterLoad() {}

bool CDeepAbstract::FinishCarve() {
  if (finished_) return true;
  finished_ = true;
  if (owner != nullptr) owner->NoteCarveFinished();
  return true;
}

bool CDeepAbstract::IsSameType(const CDeepAbstract& other) const { return other.IsKindOf(GetRuntimeClass()); }

bool CDeepAbstract::SameCarveKind(const CDeepAbstract& other) const {
  return &other.GetRuntimeClass() == &GetRuntimeClass();
}

void CDeepAbstract::CancelCarvesOfSameType() {
  if (owner == nullptr) return;
  const auto& carves = owner->ActiveCarves();
  for (size_t i = carves.size(); i-- > 0;) {
    if (carves[i].get() != this && !carves[i]->IsFinished() && IsSameType(*carves[i]))
      carves[i]->FinishCarve();
  }
}

bool CDeepAbstract::HasCarveOfSameType() const {
  if (owner == nullptr) return false;
  const auto& carves = owner->ActiveCarves();
  for (size_t i = carves.size(); i-- > 0;) {
    if (!carves[i]->IsFinished() && IsSameType(*carves[i])) return true;
  }
  return false;
}

uint32_t CDeepAbstract::OwnerBlockSize() const {
  if (owner == nullptr || owner->blockSize <= 0) return 512;
  return static_cast<uint32_t>(owner->blockSize);
}

bool CDeepAbstract::GrewPastLargestFile() const { return owner != nullptr && size > owner->maxFileSize; }

uint64_t CDeepAbstract::LargestFileSize() const { return owner != nullptr ? owner->maxFileSize : UINT64_MAX; }

std::unique_ptr<CAbstractFilePlace> CDeepAbstract::MakePlace() const {
  const uint64_t blockSize = OwnerBlockSize();
  uint64_t length = size / blockSize;
  if (size % blockSize != 0) ++length;
  return MakeSingleExtentPlace(startBlock, length);
}

CDeepAbstract* CDeepAbstract::GetRegisteredCarver() {
  if (owner == nullptr) return this;
  return owner->RegisteredCarverFor(*this);
}

std::u16string CDeepAbstract::GetTypeFolder(std::u16string_view extension) {
  if (owner == nullptr || !owner->groupFolders) return std::u16string(extension);
  const int32_t n = GetRegisteredCarver()->fileCounter;
  if (n < 1000) return std::u16string(extension);
  char group[32];
  std::snprintf(group, sizeof group, "\\Group %d", n / 1000 + 1);
  return std::u16string(extension) + AsciiToU16(group);
}

void CDeepAbstract::ReportFile(std::u16string_view extension, int32_t groupTextId,
                               std::unique_ptr<CAbstractFilePlace> place) {
  if (owner == nullptr || size == 0 || size > owner->maxFileSize) return;  // place dropped with it
  // A file cannot hold more than the volume has from its first byte on: a
  // claim past the end keeps what is there, and says it is cut short.
  const uint64_t firstByte = startBlock * static_cast<uint64_t>(OwnerBlockSize());
  if (startBlock > owner->maxFileSize / OwnerBlockSize() || firstByte >= owner->maxFileSize) return;
  bool cutShort = false;
  if (size > owner->maxFileSize - firstByte) {
    size = owner->maxFileSize - firstByte;
    place = MakePlace();
    cutShort = true;
  }
  // Sizes a header claims cost nothing to write in it: a header repeated
  // every few blocks, each claiming much more, would claim the disk many
  // times over. A file a registered carver reports from its header is
  // refused where as many earlier claims of that carver still run as a kind
  // may keep carves (CDeepScanner::AdmitClaim).
  if (!owner->AdmitClaim(*this, firstByte, firstByte + size)) return;
  CDeepAbstract* registered = GetRegisteredCarver();
  const int32_t n = registered->fileCounter;

  std::u16string name;
  if (extension == u"abcddb") {
    name = n == 0 ? std::u16string(u"AddressBook-v22.abcddb")
                  : FormatNumbered("AddressBook-v22(%06d).", n, u"abcddb");
  } else if (!customName.empty()) {
    name = customName;
  } else {
    name = FormatNumbered("file%06d.", n, extension);
  }
  std::u16string path = u"\\" + GroupText(groupTextId) + u"\\" + GetTypeFolder(extension) + u"\\" + name;

  customName.clear();
  registered->fileCounter = n + 1;
  const bool startsAtCheck = place && !place->extents.empty() && place->extents.front().start == startCheckBlock_;
  std::unique_ptr<CAbstractFile> found = MakeFoundFile(path, size, fileTime, std::move(place));
  if (cutShort) found->condition = ConditionIncomplete;
  // The whole check fits a file at least that large; a smaller one is
  // checked over its own bytes, from the block in hand if it still is.
  if (startCheckBytes_ != 0 && startsAtCheck && size >= startCheckBytes_) {
    found->firstBlockBytes = static_cast<uint16_t>(startCheckBytes_);
    found->firstBlockHash = startCheckHash_;
  }
  owner->AddFoundFile(std::move(found));
}

void CDeepAbstract::KeepFirstBlockCheck(const uint8_t* block, size_t bytes) {
  startCheckBytes_ = 0;
  if (!block || bytes == 0) return;
  startCheckBlock_ = startBlock;
  startCheckBytes_ = static_cast<uint32_t>(std::min<size_t>(bytes, kMaxFirstBlockCheckBytes));
  startCheckHash_ = FnvHash(block, startCheckBytes_);
}

std::vector<uint8_t> CDeepAbstract::ReadBytes(uint64_t offset, int32_t count) const {
  size_t ignored = 0;
  return ReadBytes(offset, count, &ignored);
}

std::vector<uint8_t> CDeepAbstract::ReadBytes(uint64_t offset, int32_t count, size_t* bytesRead) const {
  *bytesRead = 0;
  if (count < 0 || count > kMaxReadBytes) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(count), 0);
  if (owner == nullptr || owner->volume == nullptr || count == 0) return bytes;
  const uint64_t blockSize = OwnerBlockSize();
  // Positions past 2^64 cannot exist on any volume: read nothing there.
  if (startBlock > (UINT64_MAX - offset) / blockSize) return bytes;
  const uint64_t position = startBlock * blockSize + offset;
  *bytesRead = owner->volume->ReadAt(position, bytes.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> CDeepAbstract::FileBytes(const uint8_t* bytes, int32_t length, uint64_t block,
                                              uint64_t offset, int32_t count) const {
  if (count >= 0 && count <= kMaxReadBytes && length >= 0 && offset <= static_cast<uint64_t>(length) &&
      static_cast<uint64_t>(count) <= static_cast<uint64_t>(length) - offset)
    return std::vector<uint8_t>(bytes + offset, bytes + offset + count);
  CDeepAbstract reader(owner, block);
  return reader.ReadBytes(offset, count);
}

void CDeepAbstract::SetExtensionFlags(const std::vector<std::u16string>& extensions,
                                      const std::vector<std::u16string>* exclusions) {
  SetExtensionTable(extensions, exclusions);
  ExtensionFlagsSet();
}

void CDeepAbstract::SetExtensionTable(const std::vector<std::u16string>& extensions,
                                      const std::vector<std::u16string>* exclusions) {
  flaggedExtensions_ = extensions;
  extensionFlags_.assign(extensions.size(), true);
  if (exclusions != nullptr) {
    for (size_t i = 0; i < extensions.size(); ++i) {
      for (const auto& excluded : *exclusions) {
        if (excluded == extensions[i]) extensionFlags_[i] = false;
      }
    }
  }
}

bool CDeepAbstract::ExtensionAllowed(std::u16string_view extension) const {
  for (size_t i = 0; i < flaggedExtensions_.size(); ++i) {
    if (flaggedExtensions_[i] == extension) return extensionFlags_[i];
  }
  return true;
}

namespace {

// The search tests many starts at once on their first two bytes (random data
// matches them once in 65536 starts; a search for the first byte alone stops
// every 256 bytes): every block of every active end-marker carve, and every
// block for the DMG trailer, is searched, nearly always in vain. Each step
// returns the first start that holds the whole pattern, or none with
// `position` at the first start it did not test. A pattern of two bytes or
// more; starts up to `lastStart`.
// The first of the starts `mask` names (bit i: the start base + i, each
// holding the pattern's first two bytes) that holds the whole pattern.
inline std::optional<size_t> FirstWholeMatch(uint32_t mask, size_t base, const uint8_t* bytes,
                                             const uint8_t* pattern, size_t patternLength) {
  while (mask != 0) {
    const size_t start = base + static_cast<size_t>(__builtin_ctz(mask));
    if (std::memcmp(bytes + start + 2, pattern + 2, patternLength - 2) == 0) return start;
    mask &= mask - 1;
  }
  return std::nullopt;
}

#if defined(__SSE2__)
std::optional<size_t> FindBy16(const uint8_t* bytes, size_t& position, size_t lastStart,
                               const uint8_t* pattern, size_t patternLength) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(pattern[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(pattern[1]));
  // Starts position..position+15 read up to byte position+15+patternLength.
  for (; position + 15 <= lastStart; position += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + position));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + position + 1));
    const auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    if (const std::optional<size_t> found = FirstWholeMatch(mask, position, bytes, pattern, patternLength))
      return found;
  }
  return std::nullopt;
}
#endif

#if defined(QX_FIND_BYTES_AVX2)
// Which of the 32 starts from `at` hold the pair first, second (bit i: at + i).
__attribute__((target("avx2"))) inline uint32_t PairStartsBy32(const uint8_t* at, uint8_t first,
                                                               uint8_t second) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(static_cast<char>(first))),
                       _mm256_cmpeq_epi8(next, _mm256_set1_epi8(static_cast<char>(second))))));
}

__attribute__((target("avx2"))) std::optional<size_t> FindBy32(const uint8_t* bytes, size_t& position,
                                                               size_t lastStart, const uint8_t* pattern,
                                                               size_t patternLength) {
  for (; position + 31 <= lastStart; position += 32) {
    const uint32_t mask = PairStartsBy32(bytes + position, pattern[0], pattern[1]);
    if (const std::optional<size_t> found = FirstWholeMatch(mask, position, bytes, pattern, patternLength))
      return found;
  }
  // The starts left (fewer than 32) are tested in one more step over the
  // last 32 starts: the ones tested twice held no match the first time, so
  // the first match found is still the first. Cheaper than the narrower
  // steps and the byte loop for the few left (a block's search ends so).
  if (position <= lastStart && lastStart >= 31) {
    const size_t last = lastStart - 31;
    const uint32_t mask = PairStartsBy32(bytes + last, pattern[0], pattern[1]);
    if (const std::optional<size_t> found = FirstWholeMatch(mask, last, bytes, pattern, patternLength))
      return found;
    position = lastStart + 1;
  }
  return std::nullopt;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// HoldsPairStart's wide step for 32 starts or more: every start is tested
// and the results gathered, with one branch at the end (a search that stops
// at its first hit pays a branch per step, and nearly always finds nothing).
#define QX_PAIRS_AT(start)                                                                                 \
  _mm256_and_si256(                                                                                        \
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + (start))), wantFirst), \
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + (start) + 1)),         \
                        wantSecond))
__attribute__((target("avx2"))) bool HoldsPairBy32(const uint8_t* bytes, size_t starts, uint8_t first,
                                                   uint8_t second) {
  const __m256i wantFirst = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i wantSecond = _mm256_set1_epi8(static_cast<char>(second));
  __m256i any = _mm256_setzero_si256();
  size_t start = 0;
  for (; start + 64 <= starts; start += 64)
    any = _mm256_or_si256(any, _mm256_or_si256(QX_PAIRS_AT(start), QX_PAIRS_AT(start + 32)));
  if (start + 32 <= starts) {
    any = _mm256_or_si256(any, QX_PAIRS_AT(start));
    start += 32;
  }
  // The last few starts within one more step over the last 32.
  if (start < starts) any = _mm256_or_si256(any, QX_PAIRS_AT(starts - 32));
  return _mm256_testz_si256(any, any) == 0;
}
#undef QX_PAIRS_AT
#endif

#if defined(__SSE2__)
bool HoldsPairBy16(const uint8_t* bytes, size_t starts, uint8_t first, uint8_t second) {
  const __m128i wantFirst = _mm_set1_epi8(static_cast<char>(first));
  const __m128i wantSecond = _mm_set1_epi8(static_cast<char>(second));
  const auto pairsAt = [&](size_t start) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, wantFirst), _mm_cmpeq_epi8(next, wantSecond));
  };
  __m128i any = _mm_setzero_si128();
  size_t start = 0;
  for (; start + 16 <= starts; start += 16) any = _mm_or_si128(any, pairsAt(start));
  if (start < starts) any = _mm_or_si128(any, pairsAt(starts - 16));
  return _mm_movemask_epi8(any) != 0;
}
#endif

}  // namespace

bool HoldsPairStart(const uint8_t* bytes, size_t starts, uint8_t first, uint8_t second) {
#if defined(QX_FIND_BYTES_AVX2)
  if (kHaveAvx2 && starts >= 32) return HoldsPairBy32(bytes, starts, first, second);
#endif
#if defined(__SSE2__)
  if (starts >= 16) return HoldsPairBy16(bytes, starts, first, second);
#endif
  for (size_t start = 0; start < starts; ++start) {
    if (bytes[start] == first && bytes[start + 1] == second) return true;
  }
  return false;
}

std::optional<size_t> FindBytes(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                                size_t patternLength) {
  if (patternLength == 0) return length == 0 ? std::nullopt : std::optional<size_t>(0);
  if (length < patternLength) return std::nullopt;
  const size_t lastStart = length - patternLength;
  size_t position = 0;
  if (patternLength >= 2) {
#if defined(QX_FIND_BYTES_AVX2)
    if (kHaveAvx2) {
      if (const std::optional<size_t> found = FindBy32(bytes, position, lastStart, pattern, patternLength))
        return found;
      if (position > lastStart) return std::nullopt;
    }
#endif
#if defined(__SSE2__)
    if (const std::optional<size_t> found = FindBy16(bytes, position, lastStart, pattern, patternLength))
      return found;
#endif
  }
  const uint8_t firstByte = pattern[0];
  while (position <= lastStart) {
    const void* hit = std::memchr(bytes + position, firstByte, lastStart - position + 1);
    if (hit == nullptr) return std::nullopt;
    position = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (std::memcmp(bytes + position + 1, pattern + 1, patternLength - 1) == 0) return position;
    ++position;
  }
  return std::nullopt;
}

// Not the field order: the saved form has always been start, size, counter,
// name, time.
void CDeepAbstract::Serialize(Archive& ar) {
  ArchiveFields(ar).U64(startBlock).U64(size).I32(fileCounter).WideString(customName).U64(fileTime);
}

}  // namespace qx
