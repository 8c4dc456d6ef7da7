// PDF, tape-format backups, Access and FileMaker databases: the carvers that
// walk or search their files block by block.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/carve_structured_documents.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepPDF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepBKF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMDB, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFP7, CDeepAbstract)

namespace {

// The form of a PDF's first block the linearisation and Illustrator tests
// read: its bytes up to the first zero byte. Decoding them as UTF-8 changes
// no ASCII byte and makes no ASCII byte of others, so both tests read the
// bytes themselves, lower-casing ASCII letters for the Illustrator one.
std::string_view FirstText(const uint8_t* bytes, int32_t length) {
  const size_t n = static_cast<size_t>(std::max(length, 0));
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, n));
  return {reinterpret_cast<const char*>(bytes), zero != nullptr ? static_cast<size_t>(zero - bytes) : n};
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view lowerNeedle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// The linearised file's size: the first "/"-separated token, within a line
// (lines end at 0D), whose first blank-separated part is exactly "L" and that
// has a second part. Nothing when there is no such token.
std::optional<std::string_view> LinearisedLength(std::string_view text) {
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\r', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    size_t tokenStart = 0;
    while (tokenStart <= line.size()) {
      size_t tokenEnd = line.find('/', tokenStart);
      if (tokenEnd == std::string_view::npos) tokenEnd = line.size();
      const std::string_view token = line.substr(tokenStart, tokenEnd - tokenStart);
      const size_t blank = token.find(' ');
      if (blank != std::string_view::npos && token.substr(0, blank) == "L") {
        const std::string_view rest = token.substr(blank + 1);
        return rest.substr(0, rest.find(' '));
      }
      tokenStart = tokenEnd + 1;
    }
    lineStart = lineEnd + 1;
  }
  return std::nullopt;
}

// The leading decimal number of `text` (an optional sign, then digits), as a
// signed 32-bit reading takes it; nothing without digits or out of range.
std::optional<int64_t> LeadingDecimal(std::string_view text) {
  int32_t value = 0;
  const char* first = text.data();
  if (!text.empty() && text[0] == '+') ++first;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end == first) return std::nullopt;
  return value;
}

constexpr uint64_t kPdfLimit = 0x40000000;
constexpr uint8_t kEof[] = {'%', '%', 'E', 'O', 'F'};

}  // namespace

// ---- PDF --------------------------------------------------------------------------

void CDeepPDF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'%', 'P', 'D', 'F', '-'});
}

void CDeepPDF::ExtensionFlagsSet() {
  pdfEnabled = ExtensionAllowed(u"pdf");
  aiEnabled = ExtensionAllowed(u"ai");
}

bool CDeepPDF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!BeginsWith(bytes, length, "%PDF-")) return false;
  const std::string_view text = FirstText(bytes, length);
  kindIllustrator = ContainsIgnoringAsciiCase(text, "illustrator");
  if (!(kindIllustrator ? aiEnabled : pdfEnabled)) return false;

  if (const std::optional<std::string_view> field = LinearisedLength(text)) {
    // A value that is no size the volume could hold is no linearised file's:
    // the file is carved instead of lost.
    const std::optional<int64_t> value = LeadingDecimal(*field);
    if (value && *value > 0 && owner != nullptr && static_cast<uint64_t>(*value) <= owner->maxFileSize) {
      startBlock = block;
      size = static_cast<uint64_t>(*value);
      // A linearised file updated since (a viewer saving annotations, any
      // editor that appends) still holds its first length: the updates after
      // it are the file's too, so it is carved from revision to revision.
      if (!UpdateFollows(bytes, length, 0, size)) {
        ReportFile(u"pdf", kGroupDocuments, MakePlace());
        return true;
      }
    }
  }
  auto made = std::make_unique<CDeepPDF>(owner, block);
  made->kindIllustrator = kindIllustrator;
  made->pdfEnabled = pdfEnabled;
  made->aiEnabled = aiEnabled;
  return StartCarveAndFeed(std::move(made), bytes, length, block);
}

uint64_t CDeepPDF::LineEndAt(const uint8_t* bytes, int64_t at, int64_t length) const {
  uint8_t next[2];
  if (at + 2 <= length) {
    std::memcpy(next, bytes + at, 2);
  } else {
    // Past the fed bytes: the file's own bytes from the volume. `size` already
    // counts up to `at`.
    const int64_t inBytes = std::max<int64_t>(length - at, 0);
    if (inBytes == 1) next[0] = bytes[at];
    const std::vector<uint8_t> read =
        ReadBytes(size + static_cast<uint64_t>(inBytes), 2 - static_cast<int32_t>(inBytes));
    std::copy(read.begin(), read.end(), next + inBytes);
  }
  if (next[0] == 0x0A) return 1;
  if (next[0] == 0x0D) return next[1] == 0x0A ? 2 : 1;
  return 0;
}

bool CDeepPDF::UpdateFollows(const uint8_t* bytes, int64_t length, uint64_t carvedBefore, uint64_t at) const {
  // Enough for white space, two numbers and "obj".
  constexpr int32_t kLook = 64;
  std::vector<uint8_t> next(kLook);
  const int64_t inBytes = static_cast<int64_t>(at) - static_cast<int64_t>(carvedBefore);
  if (inBytes >= 0 && inBytes + kLook <= length) {
    std::memcpy(next.data(), bytes + inBytes, kLook);
  } else {
    next = ReadBytes(at, kLook);
  }
  size_t i = 0;
  auto isSpace = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  while (i < next.size() && isSpace(next[i])) ++i;
  auto follows = [&](const char* word) {
    const size_t n = std::strlen(word);
    return i + n <= next.size() && std::memcmp(next.data() + i, word, n) == 0;
  };
  if (follows("xref")) return true;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = i;
    while (i < next.size() && isDigit(next[i])) ++i;
    if (i == digits || i >= next.size() || !isSpace(next[i])) return false;
    while (i < next.size() && isSpace(next[i])) ++i;
  }
  return follows("obj");
}

void CDeepPDF::ReportRevisions() {
  size = lastRevisionEnd_;
  if (kindIllustrator) {
    ReportFile(u"ai", kGroupPictures, MakePlace());
  } else {
    ReportFile(u"pdf", kGroupDocuments, MakePlace());
  }
  FinishCarve();
}

void CDeepPDF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length <= 0) return;
  if (!kindIllustrator && (block == startBlock + 1 || block == startBlock + 2) &&
      Contains(bytes, length, "Adobe Illustrator"))
    kindIllustrator = true;
  // A file starting at this block (another PDF, or any kind a carver knows by
  // its first bytes) ends the updates of this one: what follows is not its.
  if (lastRevisionEnd_ > 0 &&
      (BeginsWith(bytes, length, "%PDF-") || (owner != nullptr && owner->KnownFileMayStartAt(bytes))))
    return ReportRevisions();
  // `size` counts the bytes before these; the file offset of bytes[0].
  const uint64_t base = size;
  const uint64_t fedEnd = base + static_cast<uint64_t>(length);
  // Every "%%EOF" in these bytes: an update after one goes on to the next.
  uint64_t from = 0;
  while (from < static_cast<uint64_t>(length)) {
    // The first search may look back into the block before; later ones stay
    // within these bytes.
    const uint64_t lookBehind = from == 0 ? LookBehindLimit() : from;
    const std::optional<uint64_t> at = FindEndPattern(bytes + from, static_cast<uint64_t>(length) - from,
                                                      base + from, kEof, sizeof kEof, lookBehind);
    if (!at) break;
    size = *at + sizeof kEof;
    size += LineEndAt(bytes, static_cast<int64_t>(size - base), length);
    lastRevisionEnd_ = size;
    if (!UpdateFollows(bytes, length, base, lastRevisionEnd_)) return ReportRevisions();
    from = lastRevisionEnd_ - base;  // past these bytes when the line end was
  }
  size = fedEnd;
  if (lastRevisionEnd_ > 0 && (size > kPdfLimit || GrewPastLargestFile())) return ReportRevisions();
  if (size > kPdfLimit) FinishCarve();
}

void CDeepPDF::EndAtGap() {
  if (lastRevisionEnd_ > 0) return ReportRevisions();
  FinishCarve();
}

void CDeepPDF::RebuildAfterLoad() {
  // A carve saved while following updates has a complete revision behind it:
  // the last "%%EOF" in its bytes and the line end after it.
  lastRevisionEnd_ = 0;
  if (size < sizeof kEof || size > kPdfLimit) return;
  // A damaged saved scan may claim a carve that runs past the volume's end:
  // none of its bytes are there to search.
  size_t lastByteRead = 0;
  ReadBytes(size - 1, 1, &lastByteRead);
  if (lastByteRead == 0) return;
  constexpr uint64_t kChunk = 1 << 20;
  uint64_t chunkEnd = size;
  while (chunkEnd >= sizeof kEof) {
    const uint64_t chunkStart = chunkEnd > kChunk ? chunkEnd - kChunk : 0;
    // Each chunk overlaps the next by the marker's length less one.
    const uint64_t readEnd = std::min(size, chunkEnd + sizeof kEof - 1);
    const std::vector<uint8_t> chunk = ReadBytes(chunkStart, static_cast<int32_t>(readEnd - chunkStart));
    for (size_t i = chunk.size() - sizeof kEof + 1; i-- > 0;) {
      if (std::memcmp(chunk.data() + i, kEof, sizeof kEof) != 0) continue;
      uint64_t end = chunkStart + i + sizeof kEof;
      if (end < size && chunk.size() > i + sizeof kEof) {
        const uint8_t first = chunk[i + sizeof kEof];
        const uint8_t second = i + sizeof kEof + 1 < chunk.size() ? chunk[i + sizeof kEof + 1] : 0;
        end += first == 0x0A ? 1 : first == 0x0D ? (second == 0x0A ? 2 : 1) : 0;
      }
      lastRevisionEnd_ = std::min(end, size);
      return;
    }
    if (chunkStart == 0) return;
    chunkEnd = chunkStart;
  }
}

void CDeepPDF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Bool8(kindIllustrator).Bool8(pdfEnabled).Bool8(aiEnabled);
}

// ---- Tape-format backup ------------------------------------------------------------

namespace {

constexpr size_t kBkfHeader = 16;
// A descriptor block is at least its common header: 52 bytes.
constexpr uint64_t kBkfSmallestDescriptor = 52;
constexpr uint64_t kBkfStreamHeader = 22;

bool TagIn(const uint8_t* tag, std::initializer_list<const char*> tags) {
  for (const char* candidate : tags) {
    if (std::memcmp(tag, candidate, 4) == 0) return true;
  }
  return false;
}

}  // namespace

void CDeepBKF::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'T', 'A', 'P', 'E'}); }

bool CDeepBKF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 52 || !BeginsWith(bytes, length, "TAPE")) return false;
  if (LoadLe64(bytes + 20) != 0 || LoadLe32(bytes + 36) != 0 || bytes[48] > 2 ||
      LoadLe16(bytes + 8) < kBkfSmallestDescriptor)
    return false;
  return StartCarveAndFeed(std::make_unique<CDeepBKF>(owner, block), bytes, length, block);
}

void CDeepBKF::EndBackup() {
  if (size > 51) ReportFile(u"bkf", kGroupDocuments, MakePlace());
  FinishCarve();
}

void CDeepBKF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const WalkState state = WalkElements(
      descriptorHeaderBytes, kBkfHeader, nextDescriptorOffset, bytes, length, size, LargestFileSize(),
      [&](const uint8_t* tag) {
        uint64_t step = 0;
        if (TagIn(tag, {"TAPE", "SFMB", "SSET", "VOLB", "DIRB", "FILE", "ESET"})) {
          step = LoadLe16(tag + 8);
          // A descriptor shorter than its own common header cannot be: a step
          // of 0 would read this header again forever.
          if (step < kBkfSmallestDescriptor) return ElementStep{ElementStep::kEnd};
        } else if (TagIn(tag, {"SPAD", "NACL", "CSUM", "NTOI", "STAN", "TFDD", "TSMP", "ADAT"})) {
          const std::optional<uint64_t> stream = CheckedAdd(LoadLe64(tag + 8), kBkfStreamHeader);
          if (!stream || *stream > LargestFileSize()) return ElementStep{ElementStep::kDrop};
          step = *stream;
        } else {
          return ElementStep{ElementStep::kEnd};
        }
        // Streams and descriptors are padded to 4 bytes.
        const std::optional<uint64_t> grown = CheckedAdd(size, step);
        if (!grown || *grown > LargestFileSize() || step > static_cast<uint64_t>(INT64_MAX) - 3)
          return ElementStep{ElementStep::kDrop};
        const uint64_t padding = (4 - *grown % 4) % 4;
        return ElementStep{ElementStep::kNext, static_cast<int64_t>(step + padding)};
      });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded) return EndBackup();
  FinishCarve();
}

void CDeepBKF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(descriptorHeaderBytes, sizeof descriptorHeaderBytes).I64(nextDescriptorOffset);
}

// ---- Access database ---------------------------------------------------------------

namespace {
constexpr uint32_t kMdbPage = 4096;
constexpr uint64_t kMdbLimit = 0x40000000;
}  // namespace

void CDeepMDB::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J'});
}

bool CDeepMDB::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!BeginsWith(bytes, length, std::string_view("\x00\x01\x00\x00Standard J", 14))) return false;
  auto made = std::make_unique<CDeepMDB>(owner, block);
  made->size = kMdbPage;
  made->nextPageOffset = kMdbPage;
  return StartCarveAndFeed(std::move(made), bytes, length, block);
}

void CDeepMDB::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (nextPageOffset < 0) {  // only a damaged saved form holds one
    FinishCarve();
    return;
  }
  int64_t k = nextPageOffset;
  while (k + 2 <= length) {
    const uint8_t type = bytes[k];
    const uint8_t used = bytes[k + 1];
    const bool valid = used <= 1 && type <= 5 && (type != 0 || used == 0);
    if (!valid || size > kMdbLimit) {
      ReportFile(u"mdb", kGroupDocuments, MakePlace());
      FinishCarve();
      return;
    }
    size += kMdbPage;
    k += kMdbPage;
  }
  nextPageOffset = static_cast<int32_t>(k - std::max<int32_t>(length, 0));
}

void CDeepMDB::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).I32(nextPageOffset);
}

// ---- FileMaker database -------------------------------------------------------------

namespace {
constexpr uint8_t kFp7Signature[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                                     0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0};
constexpr uint32_t kFp7SizeBlock = 4096;
constexpr uint64_t kFp7VersionAt = 546;

bool IsFmp12(const std::vector<uint8_t>& version) { return BeginsWith(version.data(), 3, "12."); }
}  // namespace

void CDeepFP7::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kFp7Signature, sizeof kFp7Signature);
}

void CDeepFP7::ExtensionFlagsSet() {
  fp7Enabled = ExtensionAllowed(u"fp7") ? 1 : 0;
  fmp12Enabled = ExtensionAllowed(u"fmp12") ? 1 : 0;
}

bool CDeepFP7::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(sizeof kFp7Signature) ||
      std::memcmp(bytes, kFp7Signature, sizeof kFp7Signature) != 0)
    return false;
  const bool fmp12 = IsFmp12(FileBytes(bytes, length, block, kFp7VersionAt, 3));
  // A kind the user excluded starts no carve at all.
  if ((fmp12 ? fmp12Enabled : fp7Enabled) == 0) return false;
  auto made = std::make_unique<CDeepFP7>(owner, block);
  made->kindFmp12 = fmp12 ? 1 : 0;
  made->fp7Enabled = fp7Enabled;
  made->fmp12Enabled = fmp12Enabled;
  made->sizeBlockOffset = kFp7SizeBlock;
  return StartCarveAndFeed(std::move(made), bytes, length, block);
}

void CDeepFP7::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const int64_t k = sizeBlockOffset;
  if (k < 0) {  // only a damaged saved form holds one
    FinishCarve();
    return;
  }
  if (k + 16 > length) {
    sizeBlockOffset = static_cast<int32_t>(k - std::max<int32_t>(length, 0));
    return;
  }
  const uint64_t high = bytes[k + 9] < 15 ? bytes[k + 9] : 0;
  // 64 bits: files of 2 GiB and more are sized, and refused only by the
  // volume's largest file.
  size = (high * 65536 + uint64_t{bytes[k + 10]} * 256 + bytes[k + 11] + 1) * 4096;
  ReportFile(kindFmp12 != 0 ? u"fmp12" : u"fp7", kGroupDocuments, MakePlace());
  FinishCarve();
}

void CDeepFP7::RebuildAfterLoad() { kindFmp12 = IsFmp12(ReadBytes(kFp7VersionAt, 3)) ? 1 : 0; }

void CDeepFP7::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).I32(sizeBlockOffset).FromSchema(7).I32(fp7Enabled).I32(fmp12Enabled);
}

}  // namespace qx
