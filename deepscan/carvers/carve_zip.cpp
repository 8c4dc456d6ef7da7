#include "deepscan/carvers/carve_zip.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepZIP, CDeepAbstract)

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kDigitalSignature = 0x05054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kArchiveExtraData = 0x08064b50;
constexpr uint32_t kDataDescriptor = 0x08074b50;
constexpr uint32_t kSpanningMarker = 0x30304b50;
constexpr uint32_t kEndOfCentralDirectory = 0x06054b50;

constexpr uint8_t kLocalHeaderBytes[4] = {'P', 'K', 3, 4};
constexpr uint8_t kSpanningBytes[4] = {'P', 'K', '0', '0'};
constexpr uint8_t kDescriptorBytes[4] = {'P', 'K', 7, 8};
constexpr size_t kHeader = CDeepZIP::kRecordHeaderBytes;
constexpr size_t kNameAt = 30;
constexpr size_t kNameBytes = kHeader - kNameAt;  // of a member name, held in the record header
constexpr uint64_t kApkLimit = 1ull << 32;

bool IsKnownSignature(uint32_t signature) {
  switch (signature) {
    case kLocalHeader:
    case kCentralHeader:
    case kDigitalSignature:
    case kZip64End:
    case kZip64Locator:
    case kArchiveExtraData:
    case kDataDescriptor:
    case kSpanningMarker:
    case kEndOfCentralDirectory:
      return true;
    default:
      return false;
  }
}

// Member names are compared as byte prefixes of the bytes from the name on
// (the "mimetype" member's data follows its name).
bool Starts(const uint8_t* name, size_t available, std::string_view text) {
  return text.size() <= available && std::memcmp(name, text.data(), text.size()) == 0;
}

bool StartsNoCase(const uint8_t* name, size_t available, std::string_view text) {
  if (text.size() > available) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
    if (lower(name[i]) != lower(static_cast<uint8_t>(text[i]))) return false;
  }
  return true;
}

bool Is(const uint8_t* name, size_t available, uint16_t nameLength, std::string_view text) {
  return nameLength == text.size() && Starts(name, available, text);
}

constexpr std::string_view kSunMimetype = "mimetypeapplication/vnd.sun.xml.";
constexpr std::string_view kOdfMimetype = "mimetypeapplication/vnd.oasis.opendocument.";

struct TypeInfo {
  std::u16string_view extension;
  std::u16string_view key;
  int32_t group;
};

constexpr TypeInfo kTypes[CDeepZIP::kTypeCount] = {
    {u"xlsx", u"xlsx", kGroupDocuments},       {u"docx", u"docx", kGroupDocuments},
    {u"zip", u"zip", kGroupArchives},          {u"pages", u"pages", kGroupDocuments},
    {u"odt", u"odt", kGroupDocuments},         {u"sxc", u"sxc", kGroupDocuments},
    {u"sxd", u"sxd", kGroupDocuments},         {u"sxi", u"sxi", kGroupDocuments},
    {u"sxw", u"sxw", kGroupDocuments},         {u"odg", u"odg", kGroupDocuments},
    {u"ods", u"ods", kGroupDocuments},         {u"odp", u"odp", kGroupDocuments},
    {u"key", u"key", kGroupDocuments},         {u"pptx", u"pptx", kGroupDocuments},
    {u"numbers", u"numbers", kGroupDocuments}, {u"jar", u"jar", kGroupArchives},
    {u"ipa", u"ipa", kGroupDocuments},         {u"mmap", u"mmap", kGroupDocuments},
    {u"enl", u"enl", kGroupDocuments},         {u"apk", u"apk", kGroupDocuments},
    {u"celtx", u"celtx", kGroupDocuments},     {u"mindnode", u"mindnode", kGroupDocuments},
    {u"cdr", u"cdr", kGroupPictures},          {u"epub", u"epub", kGroupDocuments},
    {u"idml", u"idml", kGroupPictures},        {u"layout", u"zip", kGroupDocuments},
    {u"notebook", u"zip", kGroupDocuments},    {u"iba", u"iba", kGroupDocuments},
    {u"rp", u"rp", kGroupDocuments},           {u"sh3d", u"sh3d", kGroupDocuments},
};

}  // namespace

std::u16string_view CDeepZIP::Extension(Type type) { return kTypes[type].extension; }

std::u16string_view CDeepZIP::Key(Type type) { return kTypes[type].key; }

void CDeepZIP::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kLocalHeaderBytes, sizeof kLocalHeaderBytes);
  declaration.Add(0, kSpanningBytes, sizeof kSpanningBytes);
}

namespace {

// The flags in their saved order: the first form's, then schema 6's, then 7's.
constexpr CDeepZIP::Type kSavedOrder[] = {
    CDeepZIP::kXlsx, CDeepZIP::kDocx, CDeepZIP::kZip,      CDeepZIP::kPages,   CDeepZIP::kOdt,
    CDeepZIP::kSxc,  CDeepZIP::kSxd,  CDeepZIP::kSxi,      CDeepZIP::kSxw,     CDeepZIP::kOdg,
    CDeepZIP::kOds,  CDeepZIP::kOdp,  CDeepZIP::kKey,      CDeepZIP::kJar,     CDeepZIP::kIpa,
    CDeepZIP::kEnl,  CDeepZIP::kApk,  CDeepZIP::kMmap,     CDeepZIP::kPptx,    CDeepZIP::kCdr,
    CDeepZIP::kEpub, CDeepZIP::kIdml, CDeepZIP::kMindnode, CDeepZIP::kNumbers, CDeepZIP::kCeltx,
    CDeepZIP::kIba,  CDeepZIP::kRp,   CDeepZIP::kSh3d,     CDeepZIP::kLayout,  CDeepZIP::kNotebook};
constexpr size_t kFirstFormFlags = 25, kSchema6Flags = 3;

PermissionSet<CDeepZIP> MakePermissions() {
  std::vector<PermissionSet<CDeepZIP>::Entry> entries;
  for (CDeepZIP::Type t : kSavedOrder) entries.push_back({kTypes[t].key, nullptr, static_cast<size_t>(t)});
  return PermissionSet<CDeepZIP>([](CDeepZIP& carver) { return carver.flags.data(); }, std::move(entries));
}

const PermissionSet<CDeepZIP> kPermissions = MakePermissions();

}  // namespace

void CDeepZIP::ExtensionFlagsSet() { kPermissions.Set(*this); }

bool CDeepZIP::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8) return false;
  size_t localAt = 0;
  if (std::memcmp(bytes, kLocalHeaderBytes, 4) == 0) {
    localAt = 0;
  } else if (std::memcmp(bytes, kSpanningBytes, 4) == 0 &&
             std::memcmp(bytes + 4, kLocalHeaderBytes, 4) == 0) {
    localAt = 4;
  } else {
    return false;
  }
  if (owner == nullptr) return false;

  // The local header is an archive's own member when that archive's walk
  // met a record at this very byte, or began its descriptor search in this
  // block. Anywhere else (inside a member's data) it may begin another
  // archive, which is carved too: one stored in that member is told apart
  // at its end (StoredInEnclosingMember), and one written where the rest of
  // a fragmented archive should be comes back whole instead of being taken
  // as a member of the broken one.
  // While two carves walk (an enclosing archive and one begun inside its
  // member), a header neither owns starts nothing, as before: crafted headers
  // at every block start must not each run a carve over every later block.
  size_t walking = 0;
  const bool noOwningCarve = owner->ForEachCarveOf<CDeepZIP>([&](CDeepZIP& zip) {
    if (!zip.inDescriptorSearch) ++walking;
    return zip.inDescriptorSearch ? zip.descriptorBlock != block : zip.recordBlock_ != block;
  });
  if (!noOwningCarve || walking >= 2) return true;
  // A carve stuck searching for a descriptor since an earlier block has
  // lost its member and ends here (those started after the last walking
  // carve: a walking one may still hold the descriptor in a stored member).
  owner->ForEachCarveOf<CDeepZIP>([&](CDeepZIP& zip) {
    if (!zip.inDescriptorSearch) return false;
    zip.EndLostMember();
    return true;
  });

  auto carve = std::make_unique<CDeepZIP>(owner, block);
  kPermissions.CopyInto(*this, *carve);
  CDeepZIP* started = static_cast<CDeepZIP*>(StartCarve(std::move(carve)));
  const size_t nameAt = localAt + kNameAt;
  const size_t available = static_cast<size_t>(length) > nameAt ? static_cast<size_t>(length) - nameAt : 0;
  if (!started->MarkFirstMember(bytes + nameAt, std::min(available, kNameBytes))) {
    started->FinishCarve();
    return true;
  }
  started->FeedBlock(bytes, length, block);
  return true;
}

bool CDeepZIP::MarkFirstMember(const uint8_t* name, size_t available) {
  if (Starts(name, available, kSunMimetype)) {
    const uint8_t* kind = name + kSunMimetype.size();
    const size_t rest = available - kSunMimetype.size();
    Type type = kSxw;
    if (Starts(kind, rest, "calc")) {
      markSxc = true, type = kSxc;
    } else if (Starts(kind, rest, "draw")) {
      markSxd = true, type = kSxd;
    } else if (Starts(kind, rest, "impress")) {
      markSxi = true, type = kSxi;
    } else {
      markSxw = true;
    }
    return flags[type];
  }
  if (Starts(name, available, kOdfMimetype)) {
    const uint8_t* kind = name + kOdfMimetype.size();
    const size_t rest = available - kOdfMimetype.size();
    if (Starts(kind, rest, "graphics")) return (markOdg = true), flags[kOdg];
    if (Starts(kind, rest, "presentation")) return (markOdp = true), flags[kOdp];
    if (Starts(kind, rest, "spreadsheet")) return (markOds = true), flags[kOds];
    if (Starts(kind, rest, "text")) return (markOdt = true), flags[kOdt];
  }
  if (Starts(name, available, "[Content_Types].xml")) markContentTypes = true;
  if (Starts(name, available, "QuickLook/Thumbnail.jpg")) markThumbnail = true;
  if (Starts(name, available, "refs.FRM") || Starts(name, available, "refs.MYD")) markEnlRefs = true;
  return true;
}

void CDeepZIP::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 0 || IsFinished()) return;
  if (inDescriptorSearch) {
    SearchDescriptor(bytes, length, block);
  } else {
    WalkRecords(bytes, length, block);
  }
}

void CDeepZIP::WalkRecords(const uint8_t* p, int64_t n, uint64_t block) {
  if (DecidedByHeldBytes()) return;
  const WalkState state = WalkElements(recordHeader, kHeader, skip, p, n, size, LargestFileSize(),
                                       [this](const uint8_t*) { return MeasureRecord(); });
  switch (state) {
    case WalkState::kWaiting:
      DecidedByHeldBytes();
      return;
    case WalkState::kEnded:
      EndArchive();
      return;
    case WalkState::kDropped:
      FinishCarve();
      return;
    case WalkState::kLeft:
      break;
  }
  // A streamed member: its data, which `skip` now finds from p, is searched
  // for its descriptor. It may begin among the header's bytes, or before p
  // (a header gathered across blocks), where the look-behind holds it.
  inDescriptorSearch = true;
  descriptorBlock = block;
  searchedBack_ = 0;
  const int64_t dataStart = skip;
  if (dataStart > 0) return SearchDescriptor(p, n, block);
  skip = 0;
  SearchDescriptor(p + dataStart, n - dataStart, block);
}

bool CDeepZIP::DecidedByHeldBytes() {
  if (skip >= 0 || skip < -static_cast<int64_t>(kHeader)) return false;
  const int64_t held = -skip;
  if (held < 4) return false;
  const uint32_t signature = LoadLe32(recordHeader);
  if (!IsKnownSignature(signature)) {
    EndArchive();
    return true;
  }
  if (signature == kEndOfCentralDirectory && held >= 22) {
    NoteStartOfEndRecordsArchive();
    Grow(22 + static_cast<uint64_t>(LoadLe16(recordHeader + 20)));
    EndArchive();
    return true;
  }
  return false;
}

bool CDeepZIP::Grow(uint64_t length) {
  if (!Fits(length)) return false;
  size += length;
  return true;
}

bool CDeepZIP::Fits(uint64_t length) const {
  const std::optional<uint64_t> sum = CheckedAdd(size, length);
  return sum && *sum <= LargestFileSize();
}

bool CDeepZIP::PastVolumeEnd(uint64_t fileSize) const {
  if (owner == nullptr) return false;
  const uint64_t blockSize = OwnerBlockSize();
  if (startBlock > UINT64_MAX / blockSize) return true;
  const std::optional<uint64_t> end = CheckedAdd(startBlock * blockSize, fileSize);
  return !end || *end > owner->maxFileSize;
}

ElementStep CDeepZIP::RecordStep(uint64_t length) const {
  // A record the volume's largest file cannot hold ends the archive before
  // it; one whose end lies past the volume's end drops the carve.
  if (!Fits(length)) return {ElementStep::kEnd};
  if (PastVolumeEnd(size + length) || length > static_cast<uint64_t>(INT64_MAX)) return {ElementStep::kDrop};
  return {ElementStep::kNext, static_cast<int64_t>(length)};
}

ElementStep CDeepZIP::MeasureRecord() {
  // `size` is the record's offset: a record at a block's first byte makes a
  // local header there this archive's own.
  const uint64_t blockSize = OwnerBlockSize();
  if (size % blockSize == 0) recordBlock_ = startBlock + size / blockSize;
  const uint8_t* r = recordHeader;
  uint64_t length = 0;
  switch (LoadLe32(r)) {
    case kLocalHeader:
      return MeasureLocalHeader();
    case kCentralHeader:
      length = 46ull + LoadLe16(r + 28) + LoadLe16(r + 30) + LoadLe16(r + 32);
      break;
    case kDigitalSignature:
      length = 6ull + LoadLe16(r + 4);
      break;
    case kZip64End: {
      const std::optional<uint64_t> sum = CheckedAdd(12, LoadLe64(r + 4));
      if (!sum) return {ElementStep::kEnd};
      length = *sum;
      break;
    }
    case kZip64Locator:
      length = 20;
      break;
    case kArchiveExtraData:
      length = 8ull + LoadLe32(r + 4);
      break;
    case kDataDescriptor:
      length = r[16] == 'P' && r[17] == 'K' ? 16 : 24;
      break;
    case kSpanningMarker:
      length = 4;
      break;
    case kEndOfCentralDirectory: {
      // The archive ends after the record and its comment.
      NoteStartOfEndRecordsArchive();
      const uint64_t end = 22 + static_cast<uint64_t>(LoadLe16(r + 20));
      return Fits(end) ? ElementStep{ElementStep::kLast, static_cast<int64_t>(end)}
                       : ElementStep{ElementStep::kEnd};
    }
    default:
      return {ElementStep::kEnd};
  }
  return RecordStep(length);
}

std::optional<uint64_t> CDeepZIP::CompressedSize(uint64_t recordOffset, uint16_t nameLength,
                                                 uint16_t extraLength) const {
  const uint32_t size32 = LoadLe32(recordHeader + 18);
  if (size32 != 0xFFFFFFFF) return size32;
  // The real size is in the zip64 extra field; a local header holds the
  // original size and then the compressed size there.
  const size_t extraAt = kNameAt + nameLength;
  std::vector<uint8_t> extra;
  if (extraAt + extraLength <= kHeader) {
    extra.assign(recordHeader + extraAt, recordHeader + extraAt + extraLength);
  } else {
    extra = ReadBytes(recordOffset + extraAt, extraLength);
  }
  const bool originalInField = LoadLe32(recordHeader + 22) == 0xFFFFFFFF;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = LoadLe16(extra.data() + at);
    const uint16_t fieldSize = LoadLe16(extra.data() + at + 2);
    if (at + 4 + fieldSize > extra.size()) break;
    if (id == 0x0001) {
      if (fieldSize >= 16) return LoadLe64(extra.data() + at + 12);
      if (fieldSize >= 8 && !originalInField) return LoadLe64(extra.data() + at + 4);
      return std::nullopt;
    }
    at += 4 + fieldSize;
  }
  return std::nullopt;
}

ElementStep CDeepZIP::MeasureLocalHeader() {
  const uint16_t generalFlags = LoadLe16(recordHeader + 6);
  const uint16_t nameLength = LoadLe16(recordHeader + 26);
  const uint16_t extraLength = LoadLe16(recordHeader + 28);
  const std::optional<uint64_t> compressed = CompressedSize(size, nameLength, extraLength);
  if (!compressed) return {ElementStep::kEnd};
  const uint64_t dataAt = kNameAt + nameLength + extraLength;
  const bool streamed = (generalFlags & 8) != 0 && *compressed == 0;
  const std::optional<uint64_t> length = CheckedAdd(dataAt, *compressed);
  if (!length || !Fits(*length)) return {ElementStep::kEnd};
  MarkMemberName(nameLength);
  const ElementStep step = RecordStep(*length);
  // A streamed member's data runs to its descriptor, which the walk cannot
  // measure: the search for it takes over at the data's first byte.
  if (step.kind == ElementStep::kNext && streamed) return {ElementStep::kLeave, step.length};
  return step;
}

void CDeepZIP::SearchDescriptor(const uint8_t* p, int64_t n, uint64_t block) {
  if (skip > 0) {
    // Still passing the member's name and extra field.
    const int64_t pass = std::min(skip, n);
    skip -= pass;
    p += pass;
    n -= pass;
    searchedBack_ = 0;
  } else if (skip < 0) {
    // Data bytes held in the header (a form saved before the search looked
    // at them): counted, as they were searched when they were gathered.
    if (skip < -static_cast<int64_t>(kHeader)) {
      FinishCarve();
      return;
    }
    size += static_cast<uint64_t>(-skip);
    skip = 0;
  }
  if (n <= 0) return;
  const uint32_t back = static_cast<uint32_t>(std::min<uint64_t>({searchedBack_, 3, LookBehindLimit()}));
  const std::optional<size_t> found = FindBytes(p - back, static_cast<size_t>(n) + back, kDescriptorBytes, 4);
  if (!found) {
    size += static_cast<uint64_t>(n);
    searchedBack_ = static_cast<uint32_t>(std::min<int64_t>(3, searchedBack_ + n));
    if (GrewPastLargestFile()) FinishCarve();
    return;
  }
  const uint8_t* q = p - back + *found;
  // q may lie up to 3 bytes before p, in data bytes already counted.
  size = size + static_cast<uint64_t>(q - p);
  skip = 0;
  inDescriptorSearch = false;
  searchedBack_ = 0;
  WalkRecords(q, n + (p - q), block);
}

namespace {

// Member names that mark the archive's kind on their own. No name begins with
// two of them, so the order of the table is not a choice among them.
struct NameMark {
  std::string_view prefix;
  bool CDeepZIP::*mark;
};
constexpr NameMark kNameMarks[] = {
    {"content/riffData.cdr", &CDeepZIP::markCdrRiff},
    {"xl/", &CDeepZIP::markXl},
    {"word/", &CDeepZIP::markWord},
    {"ppt/", &CDeepZIP::markPpt},
    {"mimetypeapplication/vnd.oasis.opendocument.text", &CDeepZIP::markOdt},
    {"mimetypeapplication/vnd.oasis.opendocument.graphics", &CDeepZIP::markOdg},
    {"mimetypeapplication/vnd.oasis.opendocument.spreadsheet", &CDeepZIP::markOds},
    {"mimetypeapplication/vnd.oasis.opendocument.presentation", &CDeepZIP::markOdp},
    {"mimetypeapplication/epub+zip", &CDeepZIP::markEpub},
    {"mimetypeapplication/vnd.adobe.indesign-idml-package", &CDeepZIP::markIdml},
    {"index.apxl", &CDeepZIP::markKey},
    {"Payload/", &CDeepZIP::markPayload},
    {"xsd/MindManager", &CDeepZIP::markMindManager},
    {"contents.xml", &CDeepZIP::markContentsXml},
    {"AndroidManifest.xml", &CDeepZIP::markAndroid},
    {"project.rdf", &CDeepZIP::markProjectRdf},
    {"[Content_Types].xml", &CDeepZIP::markContentTypes},
    {"QuickLook/Thumbnail.jpg", &CDeepZIP::markThumbnail},
    {"iTunesArtwork", &CDeepZIP::markITunesArtwork},
    {"local.rdf", &CDeepZIP::markLocalRdf},
    {"QuickLook/Preview.jpg", &CDeepZIP::markPreviewJpg},
    {"documentProperties.xml", &CDeepZIP::markDocumentProperties},
    {"imsmanifest.xml", &CDeepZIP::markImsManifest},
    {"Word2007SpecificationGeneratorConfiguration", &CDeepZIP::markRp},
    {"index.xml", &CDeepZIP::markIndexXml},
    {"QuickLook/Preview.pdf", &CDeepZIP::markPreviewPdf},
    {"buildVersionHistory.plist", &CDeepZIP::markBuildHistory},
};

}  // namespace

void CDeepZIP::MarkMemberName(uint16_t nameLength) {
  const uint8_t* name = recordHeader + kNameAt;
  const size_t available = kNameBytes;
  const auto starts = [&](std::string_view text) { return Starts(name, available, text); };

  for (const NameMark& named : kNameMarks) {
    if (starts(named.prefix)) this->*named.mark = true;
  }
  if (StartsNoCase(name, available, "META-INF/MANIFEST.")) markJarManifest = true;
  if (starts(kSunMimetype)) {
    const uint8_t* kind = name + kSunMimetype.size();
    const size_t rest = available - kSunMimetype.size();
    if (Starts(kind, rest, "calc")) {
      markSxc = true;
    } else if (Starts(kind, rest, "draw")) {
      markSxd = true;
    } else if (Starts(kind, rest, "impress")) {
      markSxi = true;
    } else {
      markSxw = true;
    }
  }
  // The Pages, Keynote and Numbers indexes mark one kind and rule out others.
  if (starts("Index/Tables/DataList.iwa")) markPages = markThumbnail = true;
  if (starts("Index/MasterSlide.iwa")) {
    markKey = markThumbnail = true;
    markPages = markNumbers = false;
  }
  if (starts("Index/Tables/Tile.iwa")) {
    markNumbers = markThumbnail = true;
    markPages = false;
  }
  if (Is(name, available, nameLength, "Home")) markHome = true;
  if (Is(name, available, nameLength, "ContentDigests")) markContentDigests = true;
  if (markHome && markContentDigests) markSh3d = true;
}

CDeepZIP::Type CDeepZIP::ChooseType() {
  if (markThumbnail && !markPages && !markKey && !markNumbers) {
    if (markPreviewPdf) markPages = true;
    if (markIndexXml) markNumbers = true;
  }
  if (!markThumbnail && markBuildHistory && markPreviewPdf && markIndexXml) markIba = true;

  if (markDocumentProperties) return kLayout;
  if (markSh3d) return kSh3d;
  if (markRp) return kRp;
  if (markIba) return kIba;
  if (markEpub) return kEpub;
  if (markIdml) return kIdml;
  if (markCdrRiff) return kCdr;
  if (markLocalRdf && markProjectRdf) return kCeltx;
  if (markAndroid) return kApk;
  if (markEnlRefs) return kEnl;
  if (markMindManager) return kMmap;
  if (markPayload && markITunesArtwork) return kIpa;
  if (markContentTypes && markPpt) return kPptx;
  if (markContentTypes && markXl) return kXlsx;
  if (markContentTypes && markWord) return kDocx;
  if (markThumbnail && markKey) return kKey;
  if (markThumbnail && markPages) return kPages;
  if (markThumbnail && markNumbers) return kNumbers;
  if (markContentsXml && markPreviewJpg) return kMindnode;
  if (markOdt) return kOdt;
  if (markOdg) return kOdg;
  if (markOds) return kOds;
  if (markOdp) return kOdp;
  if (markSxc) return kSxc;
  if (markSxd) return kSxd;
  if (markSxi) return kSxi;
  if (markSxw) return kSxw;
  if (markJarManifest) return kJar;
  if (markImsManifest) return kNotebook;
  return kZip;
}

void CDeepZIP::EndLostMember() {
  if (IsFinished()) return;
  skip = 0;
  inDescriptorSearch = false;
  searchedBack_ = 0;
  EndArchive();
}

bool CDeepZIP::StoredInEnclosingMember() {
  if (owner == nullptr) return false;
  const uint64_t blockSize = OwnerBlockSize();
  if (startBlock > UINT64_MAX / blockSize) return false;
  const uint64_t start = startBlock * blockSize;
  const std::optional<uint64_t> end = CheckedAdd(start, size);
  if (!end) return false;
  bool stored = false;
  owner->ForEachCarveOf<CDeepZIP>([&](CDeepZIP& zip) {
    if (&zip == this || zip.startBlock >= startBlock || zip.inDescriptorSearch ||
        zip.startBlock > UINT64_MAX / blockSize)
      return true;
    const std::optional<uint64_t> next = CheckedAdd(zip.startBlock * blockSize, zip.size);
    if (!next || *next < *end) return true;
    const std::vector<uint8_t> signature = ReadBytes(*next - start, 4);
    stored = signature.size() == 4 && IsKnownSignature(LoadLe32(signature.data()));
    return !stored;
  });
  return stored;
}

void CDeepZIP::NoteStartOfEndRecordsArchive() {
  // `size` is the end record's offset. An archive's directory ends where its
  // end record starts and lies at the offset the record gives from the
  // archive's first byte; a directory that ends there but starts further
  // from the carve's first byte belongs to an archive that began later.
  splitAt_ = 0;
  if (carvedFromSplit_) return;
  const uint64_t directorySize = LoadLe32(recordHeader + 12);
  const uint64_t directoryOffset = LoadLe32(recordHeader + 16);
  if (directoryOffset == 0xFFFFFFFF || directorySize + directoryOffset >= size) return;
  const uint64_t start = size - directorySize - directoryOffset;
  if (start % OwnerBlockSize() != 0) return;
  const std::vector<uint8_t> central = ReadBytes(start + directoryOffset, 46);
  if (central.size() != 46 || LoadLe32(central.data()) != kCentralHeader) return;
  const uint64_t firstLocal = LoadLe32(central.data() + 42);
  if (firstLocal >= directoryOffset) return;
  for (const uint64_t local : {start, start + firstLocal}) {
    const std::vector<uint8_t> signature = ReadBytes(local, 4);
    if (signature.size() != 4 || LoadLe32(signature.data()) != kLocalHeader) return;
  }
  splitAt_ = start;
}

void CDeepZIP::CarveArchiveFrom(uint64_t start, uint64_t end) {
  const uint64_t blockSize = OwnerBlockSize();
  auto made = std::make_unique<CDeepZIP>(owner, startBlock + start / blockSize);
  made->flags = flags;
  // Its walk reads bytes this one read: it splits no further, so a crafted
  // chain of end records costs one more read of them, not one per record.
  made->carvedFromSplit_ = true;
  auto* inner = static_cast<CDeepZIP*>(StartCarve(std::move(made)));
  if (inner == nullptr) return;
  const uint64_t piece = std::max<uint64_t>(1, (1u << 20) / blockSize) * blockSize;
  for (uint64_t at = 0; at < end - start && !inner->IsFinished(); at += piece) {
    const auto count = static_cast<int32_t>(std::min(piece, end - start - at));
    const std::vector<uint8_t> bytes = ReadBytes(start + at, count);
    if (bytes.size() != static_cast<size_t>(count)) break;
    if (at == 0) {
      const size_t available = bytes.size() > kNameAt ? std::min(bytes.size() - kNameAt, kNameBytes) : 0;
      if (!inner->MarkFirstMember(bytes.data() + kNameAt, available)) break;
    }
    inner->FeedBlock(bytes.data(), count, inner->startBlock + at / blockSize);
  }
  // Walked to the end record it was found by, the archive has ended there.
  inner->FinishCarve();
}

void CDeepZIP::EndArchive() {
  // A walk that ran from one archive's fragment into another archive (its
  // record met right where the fragment ends) ends the first archive where
  // the second begins, and carves the second as its own file.
  const uint64_t end = size;
  const uint64_t splitAt = std::exchange(splitAt_, 0);
  if (splitAt != 0) size = splitAt;
  const Type type = ChooseType();
  // An APK is a ZIP without zip64: one of 4 GiB or more is no APK. An
  // archive stored in another's member comes back inside that one.
  const bool allowed = flags[type] && (type != kApk || size < kApkLimit) && !StoredInEnclosingMember();
  if (allowed) ReportFile(kTypes[type].extension, kTypes[type].group, MakePlace());
  FinishCarve();
  if (splitAt != 0) CarveArchiveFrom(splitAt, end);
}

// Saved in groups that follow the form's history, not the field order.
void CDeepZIP::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  fields.Block(recordHeader, kHeader);
  kPermissions.Archive(fields, *this, 0, kFirstFormFlags);
  for (bool* mark :
       {&markXl,           &markWord,      &markPages,        &markOdt,         &markSxc,     &markSxd,
        &markCdrRiff,      &markSxi,       &markSxw,          &markOdg,         &markOds,     &markOdp,
        &markKey,          &markPpt,       &markJarManifest,  &markPayload,     &markAndroid, &markEnlRefs,
        &markEpub,         &markIdml,      &markContentsXml,  &markMindManager, &markNumbers, &markProjectRdf,
        &markContentTypes, &markThumbnail, &markITunesArtwork})
    fields.Bool8(*mark);
  fields.I64(skip).Bool8(markLocalRdf).Bool8(markPreviewJpg).Bool8(inDescriptorSearch).U64(descriptorBlock);
  kPermissions.Archive(fields.FromSchema(6), *this, kFirstFormFlags, kSchema6Flags);
  for (bool* mark : {&markSh3d, &markIba, &markRp, &markIndexXml, &markPreviewPdf, &markBuildHistory,
                     &markHome, &markContentDigests})
    fields.Bool8(*mark);
  kPermissions.Archive(fields.FromSchema(7), *this, kFirstFormFlags + kSchema6Flags)
      .Bool8(markImsManifest)
      .Bool8(markDocumentProperties);
  // How much of a streamed member was searched is not saved: look back as
  // far as a split signature can reach.
  if (ar.IsLoading()) searchedBack_ = inDescriptorSearch ? 3 : 0;
}

}  // namespace qx
