/*
 * Finds SQLite databases at a block's start, picks an extension from schema text near their
 * beginning and reports them. TestBlock sets the marks, lets Excluded turn down unwanted types,
 * then either reports at once with the size from the header's page count or starts a carve. The
 * carve gets copies of the page size and marks, and FeedBlock grows it page by page until a page's
 * first byte is not an accepted one. Both ways name the file through Report.
 */
#include "deepscan/carvers/carve_sqlite.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepSQLITE, CDeepAbstract)

namespace {

constexpr uint8_t kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
constexpr size_t kHeaderBytes = 100;
constexpr uint64_t kMarkWindow = 0xFFFF;

bool Contains(const uint8_t* bytes, size_t length, std::string_view text) {
  return FindBytes(bytes, length, reinterpret_cast<const uint8_t*>(text.data()), text.size()).has_value();
}

// The schema text of the notation program's database is stored in UTF-16LE
// (its database encoding); the search takes every byte of it but the high
// zero of the last character.
const std::vector<uint8_t>& MuseSchemaBytes() {
  // Built once, on the first call; the returned reference stays valid for later searches.
  static const std::vector<uint8_t> bytes = [] {
    const std::string_view text =
        "CREATE TABLE active ( uid TEXT PRIMARY KEY, className TEXT, xmlData TEXT, blobData BLOB )";
    std::vector<uint8_t> utf16;
    for (char c : text) {
      utf16.push_back(static_cast<uint8_t>(c));
      utf16.push_back(0);
    }
    utf16.pop_back();
    return utf16;
  }();
  return bytes;
}

// The lower bound is tested first, so zero and negative values never reach the power-of-two test.
bool IsPageSize(int32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// The walk goes on while a page starts with one of these values; 2, 5, 10 and 13 mark SQLite's
// b-tree pages.
bool IsPageType(uint8_t first) {
  return first == 1 || first == 2 || first == 5 || first == 10 || first == 13;
}

}  // namespace

void CDeepSQLITE::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kMagic, sizeof kMagic);
}

namespace {

// Serialize picks runs of this table by index and count, so the order of the entries is part of
// the saved form. Moving or inserting one shifts those runs.
const PermissionSet<CDeepSQLITE> kPermissions = {
    {u"lrcat", &CDeepSQLITE::flagLrcat},   {u"db3", &CDeepSQLITE::flagDb3},
    {u"abcddb", &CDeepSQLITE::flagAbcddb}, {u"bok", &CDeepSQLITE::flagBok},
    {u"ibank", &CDeepSQLITE::flagIbank},   {u"fcpevent", &CDeepSQLITE::flagFcpevent},
    {u"sketch", &CDeepSQLITE::flagSketch}, {u"storedata", &CDeepSQLITE::flagStoredata},
    {u"muse", &CDeepSQLITE::flagMuse},
};

}  // namespace

void CDeepSQLITE::ExtensionFlagsSet() { kPermissions.Set(*this); }

// Returns 0 for a value that is no page size. 65536 does not fit the 16-bit field, so the format
// writes it as 1. 4096 passes, as 4096 & 4095 is 0; 1000 fails, as 1000 & 999 is 992.
uint32_t CDeepSQLITE::PageSizeFromField(uint16_t field) {
  if (field == 1) return 65536;
  if (field < 512 || (field & (field - 1)) != 0) return 0;
  return field;
}

// Assigns every mark at each call, so none is left over from a block tested before. Several marks
// can be set together; Excluded and Report settle what that means.
void CDeepSQLITE::SetMarks(const uint8_t* bytes, size_t length) {
  markIbank = Contains(bytes, length, "CREATE TABLE ZBUDGETCASHFLOWTRANSACTION");
  // A schema record stores its type and name columns back to back, so "table" runs straight into
  // the table's name.
  markAbcddb = Contains(bytes, length, "tableZABCDC") || Contains(bytes, length, "indexZABCDC");
  markBok = Contains(bytes, length, "CREATE INDEX ZCOMPANY_ZBOK_INDEX ON ZCOMPANY (ZBOK)");
  markFcpevent = Contains(bytes, length, "CREATE INDEX ZCOLLECTIONMD_ZCOLLECTION_INDEX");
  markStoredata =
      Contains(bytes, length, "CREATE INDEX ZOFFLINEACTION_ZPARENT_INDEX ON ZOFFLINEACTION (ZPARENT)");
  markLrcat = Contains(bytes, length, "Adobe_libraryImage");
  const std::vector<uint8_t>& muse = MuseSchemaBytes();
  markMuse = FindBytes(bytes, length, muse.data(), muse.size()).has_value();
  // Both tables must be present; one alone does not set the mark.
  markSketch = Contains(bytes, length, "CREATE TABLE payload (name text, value blob)") &&
               Contains(bytes, length, "CREATE TABLE metadata (name text, value blob)");
}

// One unwanted mark is enough to exclude, even beside a wanted one: with markBok and markIbank set
// and flagIbank off, the database is left out. flagDb3 matters just for a database with no mark.
bool CDeepSQLITE::Excluded() const {
  if ((markStoredata && !flagStoredata) || (markSketch && !flagSketch) || (markFcpevent && !flagFcpevent) ||
      (markLrcat && !flagLrcat) || (markAbcddb && !flagAbcddb) || (markBok && !flagBok) ||
      (markIbank && !flagIbank) || (markMuse && !flagMuse))
    return true;
  const bool anyMark = markStoredata || markFcpevent || markAbcddb || markLrcat || markBok || markIbank ||
                       markSketch || markMuse;
  return !anyMark && !flagDb3;
}

bool CDeepSQLITE::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(kHeaderBytes) || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
    return false;
  const uint32_t page = PageSizeFromField(LoadBe16(bytes + 16));
  if (page == 0) return false;
  pageSize = static_cast<int32_t>(page);
  // The page count is widened before the multiplication; 32 bits of pages times 65536 stays below
  // 2^48.
  size = static_cast<uint64_t>(LoadBe32(bytes + 28)) * page;
  // Set before ReadBytes below, whose offsets count from the file's start.
  startBlock = block;

  // A small database is searched only up to its own end, so text of whatever follows cannot set a
  // mark: 8192 bytes give a window of 8192. A size of 0 or above 65535 gives 65535.
  const uint64_t window = size >= 1 && size <= kMarkWindow ? size : kMarkWindow;
  const std::vector<uint8_t> head = ReadBytes(0, static_cast<int32_t>(window));
  SetMarks(head.data(), head.size());
  if (Excluded()) return true;

  // SQLite's page count holds only when the change counter at byte 24 equals the copy at byte 92.
  // Otherwise, or with a count of 0, the pages are walked instead.
  if (size != 0 && LoadBe32(bytes + 24) == LoadBe32(bytes + 92)) {
    SetCustomName(u"");
    Report();
    return true;
  }

  auto carve = std::make_unique<CDeepSQLITE>(owner, block);
  // The walk begins at the second page, since the first opens with the magic text and not with a
  // page type.
  carve->nextPageOffset = pageSize;
  carve->pageSize = pageSize;
  // Report runs on the carve, so it needs the marks found here. The permissions are not copied, as
  // Excluded has already applied them.
  carve->markLrcat = markLrcat;
  carve->markAbcddb = markAbcddb;
  carve->markBok = markBok;
  carve->markIbank = markIbank;
  carve->markFcpevent = markFcpevent;
  carve->markSketch = markSketch;
  carve->markStoredata = markStoredata;
  carve->markMuse = markMuse;
  StartCarveAndFeed(std::move(carve), bytes, length, block);
  return true;
}

void CDeepSQLITE::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  // A page size or offset no header can give only comes from a damaged
  // saved form.
  if (!IsPageSize(pageSize) || nextPageOffset < 0 || length < 0) {
    // A page size of 0 would keep the loop below at the same byte without end.
    FinishCarve();
    return;
  }
  const uint8_t* p = bytes;
  int64_t n = length;
  while (true) {
    const int64_t c = nextPageOffset;
    // Pages and blocks are powers of two from 512 on and the file starts at
    // a block, so a page that begins in these bytes has all of its first 16
    // here; only its first byte is looked at.
    if (c >= n) {
      // The rest of the distance carries over: with 65536-byte pages and 4096 bytes fed, 65536
      // becomes 61440, and reaches 0 after 16 such feeds.
      nextPageOffset = static_cast<int32_t>(c - n);
      return;
    }
    // Counts the page that ends at this boundary, not the one starting here. If the second page's
    // first byte is refused, just the first page has been added.
    size += static_cast<uint64_t>(pageSize);
    if (!IsPageType(p[c])) {
      Report();
      FinishCarve();
      return;
    }
    nextPageOffset = pageSize;
    // The offset is relative to p, so both move up to this page before the next distance is
    // measured.
    p += c;
    n -= c;
  }
}

void CDeepSQLITE::Report() {
  // The first mark in this order names the file; a database with none is "db3".
  struct Named {
    bool CDeepSQLITE::*mark;
    std::u16string_view extension;
  };
  static constexpr Named kByMark[] = {
      {&CDeepSQLITE::markMuse, u"muse"},         {&CDeepSQLITE::markStoredata, u"storedata"},
      {&CDeepSQLITE::markSketch, u"sketch"},     {&CDeepSQLITE::markIbank, u"ibank"},
      {&CDeepSQLITE::markFcpevent, u"fcpevent"}, {&CDeepSQLITE::markBok, u"bok"},
      {&CDeepSQLITE::markAbcddb, u"abcddb"},     {&CDeepSQLITE::markLrcat, u"lrcat"},
  };
  std::u16string_view extension = u"db3";
  // With both markIbank and markBok set, the file becomes "ibank", which stands earlier in the
  // table.
  for (const Named& named : kByMark) {
    if (this->*named.mark) {
      extension = named.extension;
      break;
    }
  }
  ReportFile(extension, markLrcat ? kGroupPictures : kGroupDocuments, MakePlace());
}

void CDeepSQLITE::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // The permissions come in runs after the marks of their schema: lrcat to
  // abcddb, bok, ibank to sketch, storedata and muse.
  ArchiveFields fields(ar);
  fields.I32(nextPageOffset).I32(pageSize).Bool8(markLrcat);
  // Entries 0 to 2 of kPermissions; the later calls take 3, then 4 to 6, then 7 and 8, so each is
  // archived once.
  kPermissions.Archive(fields, *this, 0, 3).FromSchema(2).Bool8(markBok);
  kPermissions.Archive(fields, *this, 3, 1)
      .FromSchema(5)
      .Bool8(markAbcddb)
      .Bool8(markIbank)
      .Bool8(markFcpevent)
      .Bool8(markSketch);
  kPermissions.Archive(fields, *this, 4, 3).FromSchema(6).Bool8(markStoredata).Bool8(markMuse);
  kPermissions.Archive(fields, *this, 7, 2);
}

}  // namespace qx
