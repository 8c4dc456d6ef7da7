/*
 * Recognises a compound file by its 512-byte header, works out its size and type from tables read
 * through the volume, and reports it in the same call. TestBlock checks the header and drives the
 * steps, which share one Layout: ReadIndex lists the sectors of the allocation table,
 * ReadAllocationTable loads them, and WalkDirectory follows the directory's chain through that
 * table until a name gives the extension. Each step needs what the one before it put into the
 * Layout, and startBlock must be set before the first read. The extension flags decide which types
 * may be reported and are what Serialize adds to the base class's data.
 */
#include "deepscan/carvers/carve_doc.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepDOC, CDeepAbstract)

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kMaxTableSectors = 4094;
constexpr uint32_t kHeaderIndexEntries = 109;
constexpr uint64_t kLargestFile = 0x40000000;
constexpr uint32_t kEntryBytes = 128;
constexpr uint32_t kNameChars = 32;
// Consecutive sectors are read together, up to this many bytes a read.
constexpr uint64_t kReadBytes = 1u << 20;

// A rule matches a whole name when exact is set, otherwise the start of one. flag is the index in
// CDeepDOC::flags that must be on for the type to be reported.
struct NameRule {
  std::u16string_view name;
  bool exact;
  CDeepDOC::Flag flag;
  std::u16string_view extension;
};

// The stream and storage names that tell the type, first match wins.
constexpr NameRule kNameRules[] = {
    {u"MetaDictionary-1", true, CDeepDOC::kAaf, u"aaf"},
    {u"RSeStorage", true, CDeepDOC::kIpt, u"ipt"},
    {u"file_COMPANY_FILE", false, CDeepDOC::kQbb, u"qbb"},
    {u"\x05HwpSummaryInformation", false, CDeepDOC::kHwp, u"hwp"},
    {u"RevitPreview", false, CDeepDOC::kRvt, u"rvt"},
    {u"\x05WilcomDesignInformationDD", false, CDeepDOC::kEmb, u"emb"},
    {u"Scene", false, CDeepDOC::kMax, u"max"},
    {u"Workbook", false, CDeepDOC::kXls, u"xls"},
    {u"Book", false, CDeepDOC::kXls, u"xls"},
    {u"StarDraw", false, CDeepDOC::kSda, u"sda"},
    {u"StarCalc", false, CDeepDOC::kSdc, u"sdc"},
    {u"WksSSWorkBook", false, CDeepDOC::kXlr, u"xlr"},
    {u"ImagesStore", false, CDeepDOC::kAlbm, u"albm"},
    {u"JNBVersion", false, CDeepDOC::kJnb, u"jnb"},
    {u"PowerPoint", false, CDeepDOC::kPpt, u"ppt"},
    {u"WordDocument", false, CDeepDOC::kDoc, u"doc"},
    {u"CONTENTS", false, CDeepDOC::kWps, u"wps"},
    {u"__nameid_version1.0", false, CDeepDOC::kMsg, u"msg"},
    {u"Licom", false, CDeepDOC::kAmb, u"amb"},
    {u"SfxDocument", false, CDeepDOC::kSdw, u"sdw"},
    {u"VisioDocument", false, CDeepDOC::kVsd, u"vsd"},
    {u"swXmlContents", false, CDeepDOC::kSldprt, u"sldprt"},
    {u"NativeContent_MAIN", false, CDeepDOC::kQpw, u"qpw"},
    {u"PageMaker", false, CDeepDOC::kP65, u"p65"},
};

// A directory entry's name: up to 32 UTF-16 characters, ending at the first
// zero.
struct EntryName {
  // Holds no closing zero when all 32 characters are used, so the end must be taken from length.
  char16_t chars[kNameChars] = {};
  size_t length = 0;

  explicit EntryName(const uint8_t* entry) {
    while (length < kNameChars) {
      chars[length] = LoadLe16(entry + 2 * length);
      if (chars[length] == 0) break;
      ++length;
    }
  }
  bool Empty() const { return length == 0; }
  bool StartsWith(std::u16string_view text) const {
    return text.size() <= length && std::equal(text.begin(), text.end(), chars);
  }
  bool Is(std::u16string_view text) const { return text.size() == length && StartsWith(text); }
};

const NameRule* MatchName(const EntryName& name) {
  for (const NameRule& rule : kNameRules) {
    if (rule.exact ? name.Is(rule.name) : name.StartsWith(rule.name)) return &rule;
  }
  return nullptr;
}

// Extensions not named here, cfb and Thumbs.db among them, count as documents.
int32_t GroupOf(std::u16string_view extension) {
  if (extension == u"max" || extension == u"albm" || extension == u"jnb" || extension == u"vsd")
    return kGroupPictures;
  if (extension == u"fla") return kGroupVideo;
  return kGroupDocuments;
}

}  // namespace

struct CDeepDOC::Layout {
  uint32_t sectorSize = 0;
  uint32_t tableSectors = 0;
  std::vector<uint32_t> index;  // sectors of the allocation table
  std::vector<uint32_t> table;  // the allocation table
};

// The position of a key is its Flag value: the two lists must change together, or the flags are
// set for the wrong types.
const std::array<const char16_t*, CDeepDOC::kFlagCount>& CDeepDOC::FlagKeys() {
  static const std::array<const char16_t*, kFlagCount> keys = {
      u"xls", u"doc", u"ppt", u"cfb", u"emb", u"max", u"sda", u"sdc", u"xlr",    u"albm", u"jnb",
      u"wps", u"pub", u"msg", u"amb", u"sdw", u"sdd", u"fla", u"vsd", u"sldprt", u"qpw",  u"p65",
      u"dgn", u"db",  u"wdb", u"mws", u"rvt", u"hwp", u"qbb", u"ipt", u"aaf"};
  return keys;
}

void CDeepDOC::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kSignature, sizeof kSignature);
}

namespace {

const PermissionSet<CDeepDOC> kPermissions([](CDeepDOC& carver) { return carver.flags.data(); },
                                           CDeepDOC::FlagKeys());

}  // namespace

void CDeepDOC::ExtensionFlagsSet() { kPermissions.Set(*this); }

// Sector 0 lies behind the sector that holds the header, hence the + 1: with 512-byte sectors,
// sector 3 is at byte 2048. A short read fails as a whole. The byte count is passed on in 32 bits;
// the callers ask for at most 1 MiB.
bool CDeepDOC::ReadSectors(uint64_t sector, uint64_t count, uint32_t sectorSize, uint8_t* out) const {
  const uint64_t bytes = count * sectorSize;
  size_t got = 0;
  const std::vector<uint8_t> read = ReadBytes((sector + 1) * sectorSize, static_cast<int32_t>(bytes), &got);
  if (got != bytes || read.size() != bytes) return false;
  std::memcpy(out, read.data(), bytes);
  return true;
}

bool CDeepDOC::ReadIndex(const uint8_t* header, Layout& layout) const {
  for (uint32_t i = 0; i < kHeaderIndexEntries; ++i) layout.index.push_back(LoadLe32(header + 76 + 4 * i));
  uint32_t indexSectors = LoadLe32(header + 72);
  if (indexSectors == kFree) indexSectors = 0;
  // The last word of an index sector links to the next one: a 512-byte sector holds 127 entries
  // and the link.
  const uint32_t perSector = layout.sectorSize / 4 - 1;
  std::vector<uint8_t> sectorBytes(layout.sectorSize);
  uint32_t next = LoadLe32(header + 68);
  BoundedWalk walk(indexSectors);
  // Entries past the table's sector count would never be used.
  while (next != kFree && next != kEndOfChain && layout.index.size() < layout.tableSectors &&
         walk.Visit(next)) {
    if (!ReadSectors(next, 1, layout.sectorSize, sectorBytes.data())) return false;
    for (uint32_t i = 0; i < perSector; ++i) layout.index.push_back(LoadLe32(sectorBytes.data() + 4 * i));
    next = LoadLe32(sectorBytes.data() + 4 * perSector);
  }
  return true;
}

bool CDeepDOC::ReadAllocationTable(Layout& layout) const {
  const uint32_t entriesPerSector = layout.sectorSize / 4;
  const size_t sectors = std::min<size_t>(layout.tableSectors, layout.index.size());
  layout.table.resize(sectors * entriesPerSector);
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < sectors) {
    // A run of consecutive sectors is one read.
    size_t run = 1;
    // For index entries 10, 11, 12 and 20 this makes one read of three sectors and one of a single
    // sector. The comparison is in 64 bits, so 0xFFFFFFFF is not taken to be followed by 0.
    while (i + run < sectors && static_cast<uint64_t>(run + 1) * layout.sectorSize <= kReadBytes &&
           static_cast<uint64_t>(layout.index[i + run]) == static_cast<uint64_t>(layout.index[i]) + run)
      ++run;
    bytes.resize(run * layout.sectorSize);
    if (!ReadSectors(layout.index[i], run, layout.sectorSize, bytes.data())) return false;
    for (size_t e = 0; e < run * entriesPerSector; ++e)
      layout.table[i * entriesPerSector + e] = LoadLe32(bytes.data() + 4 * e);
    i += run;
  }
  return true;
}

bool CDeepDOC::WalkDirectory(const uint8_t* header, const Layout& layout, std::u16string& extension) const {
  const uint64_t entryCount = layout.table.size();
  std::vector<uint8_t> sector(layout.sectorSize);
  bool firstSector = true;
  bool catalog = false;
  bool numbered = false;
  uint64_t current = LoadLe32(header + 48);
  uint64_t previous = UINT64_MAX;
  BoundedWalk walk(static_cast<uint32_t>(std::min<uint64_t>(entryCount, UINT32_MAX)));
  // current is used as an index into the table, so a value beyond it ends the chain, as does a
  // repeated sector. Once a name has given the type, later sectors are not read.
  while (current < entryCount && current != kEndOfChain && current != previous && extension.empty() &&
         walk.Visit(current)) {
    if (!ReadSectors(current, 1, layout.sectorSize, sector.data())) return false;
    for (uint32_t at = 0; at + kEntryBytes <= layout.sectorSize; at += kEntryBytes) {
      const uint8_t* entry = sector.data() + at;
      const EntryName name(entry);
      if (firstSector) {
        if (name.Is(u"1") || name.Is(u"2")) numbered = true;
        if (name.StartsWith(u"Catalog")) catalog = true;
      }
      if (name.Empty()) continue;
      const NameRule* rule = MatchName(name);
      if (rule != nullptr) {
        // A type that is switched off ends the test; the file is not reported as a plain cfb
        // instead.
        if (!flags[rule->flag]) return false;
        extension = rule->extension;
        // A presentation may still turn out to be a Flash project below.
        if (rule->flag != kPpt) break;
      }
      // In entries with these names, the word at 116 is the first sector of the stream. A first
      // byte other than 0 there makes the file a Flash project, even if a presentation was found
      // before.
      if (name.StartsWith(u"S 1") || name.StartsWith(u"P 1")) {
        size_t got = 0;
        const std::vector<uint8_t> data =
            ReadBytes((static_cast<uint64_t>(LoadLe32(entry + 116)) + 1) * layout.sectorSize, 16, &got);
        if (got != 16) return false;
        if (data[0] != 0) {
          if (!flags[kFla]) return false;
          extension = u"fla";
        }
      }
    }
    firstSector = false;
    previous = current;
    current = layout.table[current];
  }
  if (extension.empty()) {
    const bool thumbnails = catalog && numbered;
    if (!flags[thumbnails ? kDb : kCfb]) return false;
    extension = thumbnails ? u"Thumbs.db" : u"cfb";
  }
  return true;
}

// Returns false on every path, also after a report: the whole file is measured here and no carve
// has to be fed afterwards.
bool CDeepDOC::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 512 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  size = 0;
  Layout layout;
  layout.tableSectors = LoadLe32(bytes + 44);
  uint32_t indexSectors = LoadLe32(bytes + 72);
  if (indexSectors == kFree) indexSectors = 0;
  const uint16_t shift = LoadLe16(bytes + 30);
  const uint16_t major = LoadLe16(bytes + 26);
  if (layout.tableSectors > kMaxTableSectors || indexSectors > kMaxTableSectors ||
      (shift != 9 && shift != 12) || (major != 3 && major != 4))
    return false;
  layout.sectorSize = 1u << shift;
  startBlock = block;
  if (layout.tableSectors == 0) layout.tableSectors = 1;

  if (!ReadIndex(bytes, layout) || !ReadAllocationTable(layout)) return false;
  // Free entries at the end of the table are no part of the file. If entry 99 is the last in use,
  // lastUsed is 100 and the size is 101 sectors, 51712 bytes with 512-byte sectors.
  uint64_t lastUsed = layout.table.size();
  while (lastUsed > 0 && layout.table[lastUsed - 1] == kFree) --lastUsed;
  // (index of the last used entry + 2) sectors: the header's sector and the
  // sectors 0 to that index.
  size = (lastUsed + 1) * layout.sectorSize;
  if (size > kLargestFile) return false;

  std::u16string extension;
  if (!WalkDirectory(bytes, layout, extension)) return false;
  ReportFile(extension, GroupOf(extension), MakePlace());
  return false;
}

void CDeepDOC::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // The flags are saved in enum order, so a new one belongs at the end with a FromSchema call of
  // its own, or older archives no longer load correctly.
  for (size_t f = 0; f < kFlagCount; ++f) {
    if (f == kHwp) fields.FromSchema(2);
    if (f == kQbb) fields.FromSchema(5);
    if (f == kIpt) fields.FromSchema(6);
    kPermissions.Archive(fields, *this, f, 1);
  }
}

}  // namespace qx
