// The collecting half of the FAT32 catalog rebuild: which sectors are taken,
// the vote that fixes the layout, and the walk that gives entries their folder.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/fat/fat32_scanner.h"
#include "tests/storage/fat/fat32_catalog_builders.h"

namespace qx::test {
namespace {

// Builds directory sectors by hand and feeds them to a fresh scanner, or calls the scanner's event
// handlers directly, then reads back what it recorded. The data follows the scanner's own stages:
// Feed fills a catalog keyed by position plus maps of live and deleted entries, ResolveLayout
// derives cluster size and data start from the folder starts and the boot geometry, and
// AssignFolders walks the catalog in that layout. Folder checks need the layout first, so those
// tests either resolve it or set the data start themselves. Randomized tests use fixed seeds, so a
// failing index can be reproduced.
constexpr uint64_t kVolumeLength = 64ULL << 20;
constexpr uint64_t kMiB = 1ULL << 20;
// The folder value of an entry whose folder is unknown. It has to differ from 0, which the
// expectations below use for the root folder.
constexpr uint32_t kNo = 0xFFFFFFFF;

// Walks the whole catalog, which holds one record per position, so an entry read twice at the same
// place cannot count twice.
size_t RecordsOfKind(const Fat32Scanner& scanner, int32_t kind) {
  size_t count = 0;
  for (const auto& [position, record] : scanner.Catalog()) count += record.kind == kind ? 1 : 0;
  return count;
}

// Name and first cluster both follow from the number: ValidFiles(3, 50) gives files 50 to 52 with
// first clusters 150 to 152. The clusters must differ because the live map keeps a single entry
// per first cluster.
std::vector<RawEntry> ValidFiles(int count, int firstNumber = 0) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(FileEntry(NumberedName11(firstNumber + i), 100 + firstNumber + i, 10));
  return entries;
}

struct FeedCase {
  const char* title;
  // May hold fewer than 16 entries; the rest of the sector then reads as free entries.
  std::vector<RawEntry> entries;
  size_t entryRecords;
  // Breaks recorded where parsing stopped at an invalid entry; a refused sector leaves none.
  size_t breakRecords;
};

TEST(Fat32ScannerFeed, TakesOnlySectorsThatReadAsDirectorySectors) {
  // Three valid entries cannot outweigh five invalid ones, so nothing of this sector may reach the
  // catalog, not even the three good files at its start.
  std::vector<RawEntry> threeGoodFiveBad = ValidFiles(3);
  for (int i = 0; i < 5; ++i) threeGoodFiveBad.push_back(InvalidEntry());
  // Five against four is enough for the sector to be taken, but parsing still stops at the sixth
  // entry: five entry records and one break.
  std::vector<RawEntry> fiveGoodFourBad = ValidFiles(5);
  for (int i = 0; i < 4; ++i) fiveGoodFourBad.push_back(InvalidEntry());
  // A zeroed entry is a free one. The 15 valid files after it must not rescue the sector, because
  // the free entry comes before any of them.
  std::vector<RawEntry> freeFirst{RawEntry{}};
  for (const RawEntry& entry : ValidFiles(15)) freeFirst.push_back(entry);
  // A tie of three against three is refused, which pins the rule to strictly more valid than
  // invalid entries.
  std::vector<RawEntry> threeGoodThreeBad = ValidFiles(3);
  for (int i = 0; i < 3; ++i) threeGoodThreeBad.push_back(InvalidEntry());
  // A long-name slot carries the checksum of its short name; with a matching sum the slot belongs
  // to the entry, so the refusal is not owed to a broken name.
  const uint8_t emptyFileSum = ChecksumOf("EMPTY   TXT");
  const std::vector<RawEntry> namedEmptyFile{MakeLfnEntry(0x41, u"Empty file.txt", 0, emptyFileSum),
                                             FileEntry("EMPTY   TXT", 0, 0)};

  const FeedCase cases[] = {
      {"16 valid entries", ValidFiles(16), 16, 0},
      {"3 valid, then 5 invalid: dropped at the fifth", threeGoodFiveBad, 0, 0},
      {"5 valid, 4 invalid: taken, parsed up to the first invalid", fiveGoodFourBad, 5, 1},
      {"as many invalid as valid entries", threeGoodThreeBad, 0, 0},
      {"a free first entry: no valid entry before it", freeFirst, 0, 0},
      {"a folder's last sector: a file, then free entries", ValidFiles(1), 1, 0},
      // The tail of a file that ends in the sector's first bytes, then zeros.
      {"one empty entry, then free entries",
       {FileEntry("\xBE\x30\x9A\x8F\xAF\x6D\xA5\x95\xD0\xD4\xB3", 0, 0, 0x81)},
       0,
       0},
      {"only the name of an empty file, then free entries", namedEmptyFile, 0, 0},
      {"names of empty files filling the sector", std::vector<RawEntry>(16, FileEntry("EMPTY   TXT", 0, 0)),
       16, 0},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A new scanner for each case, since the catalog and maps pile up over all Feed calls and
    // every case uses the same position.
    Fat32Scanner scanner(kVolumeLength, 4096);
    const std::vector<uint8_t> sector = Sector(c.entries);
    scanner.Feed(kMiB, sector.data(), sector.size());
    EXPECT_EQ(RecordsOfKind(scanner, kCatalogEntry), c.entryRecords);
    EXPECT_EQ(RecordsOfKind(scanner, kCatalogBreak), c.breakRecords);
  }
}

// The scanner's quick first look may only refuse what the validator refuses.
TEST(Fat32ScannerFeed, QuickFirstLookRefusesOnlyInvalidEntries) {
  Fat32Scanner scanner(kVolumeLength, 4096);
  // Same length and cluster size as the scanner's, so both sides judge a cluster number against
  // the same volume end.
  Fat32Layout layout(kVolumeLength, 4096);
  Fat32DirEntryParser validator(layout, DefaultFat32NamingOptions());
  std::string reason;
  uint32_t state = 12345;
  // The product wraps modulo 2^32, which is defined for unsigned types. Bytes are taken from the
  // top of the state because the low bits of such a generator repeat after short periods.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  size_t refused = 0;
  for (int i = 0; i < 200000; ++i) {
    // 64 MiB in 4096-byte clusters is 16384 clusters, so the last one is 16385. Clusters drawn
    // from 0 to 19999 therefore fall on both sides of the volume's end even when no byte is
    // changed afterwards.
    RawEntry entry = FileEntry(NumberedName11(i % 1000), next() % 20000, 10);
    // Random bytes over a valid entry: often only the cluster or attributes.
    for (int flips = next() % 4; flips-- > 0;) entry[next() % 32] = static_cast<uint8_t>(next() >> 24);
    // The check runs one way only: an entry the quick look lets through may still be refused by
    // the validator, and that is no failure.
    if (scanner.CannotBeValid(entry.data())) {
      ++refused;
      EXPECT_FALSE(validator.validateFat32DirEntry(entry.data(), reason)) << i;
    }
  }
  // Without a floor the test would also pass if the quick look never refused anything.
  EXPECT_GT(refused, 1000u);
}

// The quick look at a whole sector that every sector fed meets first may
// only refuse sectors the full rule refuses: sectors mixing valid files,
// invalid entries, free entries, long-name slots, entries whose cluster's
// high half lies just inside or just past the volume, and random bytes, for
// a small volume (few clusters: most high halves refuse) and a large one.
TEST(Fat32ScannerFeed, QuickSectorLookRefusesOnlySectorsTheRuleRefuses) {
  uint32_t state = 55;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  // Both volumes run the same generator onward without reseeding, so the second one sees different
  // sectors from the first.
  for (const auto& [length, clusterSize] : {std::pair<uint64_t, uint32_t>{kVolumeLength, 4096},
                                            std::pair<uint64_t, uint32_t>{512ULL << 30, 512}}) {
    Fat32Scanner scanner(length, clusterSize);
    // The upper 16 bits of the last cluster number. For the small volume the last cluster is
    // 16385, so this is 0 and nearly every random high half lies past the end.
    const uint64_t highestHalf = Fat32Layout(length, clusterSize).GetMaxCluster() >> 16;
    size_t quicklyRefused = 0;
    size_t taken = 0;
    for (int i = 0; i < 40000; ++i) {
      std::vector<RawEntry> entries;
      for (int e = 0; e < 16; ++e) {
        RawEntry entry{};
        // Seven equally likely draws: one each for a file, an invalid entry, a free entry and a
        // long-name slot, and three for random bytes.
        switch (next() % 7) {
          case 0:
            entry = FileEntry(NumberedName11(e), 3 + next() % 1000, next() % 5000);
            break;
          case 1:
            entry = InvalidEntry();
            break;
          case 2:
            break;  // free
          case 3:
            entry = MakeLfnEntry(0x41, u"name.txt", 0, 0);
            break;
          default:
            for (uint8_t& b : entry) b = static_cast<uint8_t>(next() >> 24);
            // The first byte and the attributes often at the values that
            // spare an entry from the quick look; the high half near the
            // volume's last cluster.
            if (next() % 3 == 0) entry[0] = 0;
            if (next() % 3 == 0) entry[11] = 0x0F;
            // Gives one below, equal to or one above the highest half. With a highest half of 0, a
            // draw of 0 wraps to 0xFFFF, which is far past the volume and still a useful value.
            if (next() % 2 == 0) StoreLe16(&entry[20], static_cast<uint16_t>(highestHalf + next() % 3 - 1));
            break;
        }
        entries.push_back(entry);
      }
      const std::vector<uint8_t> sector = Sector(entries);
      // The full rule is asked for every sector, also for those the quick look refuses, because
      // its answer is what the quick look is measured against.
      const bool counts = scanner.CountsAsDirectorySector(sector.data());
      taken += counts ? 1 : 0;
      if (scanner.SurelyNoDirectorySector(sector.data())) {
        ++quicklyRefused;
        // Stops at the first contradiction, since one wrongly refused sector is enough to lose a
        // folder's entries.
        ASSERT_FALSE(counts) << "sector " << i << " of a volume of " << length << " bytes";
      }
    }
    // Both floors hold for each volume separately. They prove that the mix produces sectors the
    // quick look refuses as well as sectors the full rule takes; with either kind absent the
    // comparison would say little.
    EXPECT_GT(quicklyRefused, 1000u);
    EXPECT_GT(taken, 100u);
  }
}

TEST(Fat32ScannerFeed, TrailingPartOfASectorIsIgnored) {
  Fat32Scanner scanner(kVolumeLength, 4096);
  std::vector<uint8_t> bytes = Sector(ValidFiles(16));
  // One byte short of a sector. The same 16 entries are taken when the sector is whole, so only
  // the length can explain the empty catalog.
  bytes.resize(511);
  scanner.Feed(0, bytes.data(), bytes.size());
  EXPECT_TRUE(scanner.Catalog().empty());
}

// A long name whose slots end one sector and whose short entry begins the
// next: assembled only when the second sector directly follows the first.
TEST(Fat32ScannerFeed, LongNameCarriesOverOnlyIntoTheNextSector) {
  // Twenty characters, so the name needs two slots of up to 13 characters each.
  const std::u16string longName = u"A long file name.txt";
  const std::string shortName = "ALONGF~1TXT";
  const uint8_t checksum = ChecksumOf(shortName);
  // Fourteen files fill slots 0 to 13, which leaves exactly the last two slots of the sector for
  // the long name.
  std::vector<RawEntry> first = ValidFiles(14);
  // Slots are stored last part first: 0x42 is number 2 with the 0x40 flag for the final part,
  // followed by number 1 directly before the short entry.
  first.push_back(MakeLfnEntry(0x42, longName, 1, checksum));
  first.push_back(MakeLfnEntry(0x01, longName, 0, checksum));
  std::vector<RawEntry> second{FileEntry(shortName, 500, 10)};
  // Numbers from 20 on keep these first clusters, 120 to 134, apart from the 100 to 113 of the
  // first sector.
  for (const RawEntry& entry : ValidFiles(15, 20)) second.push_back(entry);
  const std::vector<uint8_t> a = Sector(first);
  const std::vector<uint8_t> b = Sector(second);

  // The first position directly follows the sector at 1 MiB; the second leaves a gap of seven
  // sectors.
  for (const uint64_t secondPosition : {kMiB + 512, kMiB + 4096}) {
    SCOPED_TRACE(secondPosition);
    Fat32Scanner scanner(kVolumeLength, 4096);
    scanner.Feed(kMiB, a.data(), a.size());
    scanner.Feed(secondPosition, b.data(), b.size());
    // at() throws when cluster 500 is absent, so a lost entry fails the test before anything is
    // dereferenced.
    const Fat32DirEntry& entry = *scanner.LiveMap().at(500);
    if (secondPosition == kMiB + 512) {
      EXPECT_EQ(entry.longName, "A long file name.txt");
      EXPECT_EQ(entry.position, kMiB + 14 * 32);  // its first long-name slot
    } else {
      // With the slots discarded, the name shown is the short one with its dot put back, and the
      // entry's position is that of the short entry itself.
      EXPECT_EQ(entry.longName, "ALONGF~1.TXT");
      EXPECT_EQ(entry.position, secondPosition);
    }
  }
}

TEST(Fat32ScannerFeed, FirstLiveEntryPerFirstClusterWinsAndDeletedOnesAreAllKept) {
  RawEntry gone = FileEntry("GONE    TXT", 300, 10);
  // Deletion overwrites only the first byte of the name; the first cluster stays readable, so both
  // deleted entries still map to 300.
  gone[0] = kDeletedMark;
  RawEntry goneToo = FileEntry("GONETOO TXT", 300, 20);
  goneToo[0] = kDeletedMark;
  const std::vector<uint8_t> sector =
      Sector({FileEntry("FIRST   TXT", 200, 10), FileEntry("SECOND  TXT", 200, 20), gone, goneToo});
  Fat32Scanner scanner(kVolumeLength, 4096);
  scanner.Feed(kMiB, sector.data(), sector.size());
  // Both live files claim cluster 200, and the one at the lower position, read first, keeps it.
  ASSERT_EQ(scanner.LiveCount(), 1u);
  EXPECT_EQ(scanner.LiveMap().at(200)->shortName, "FIRST.TXT");
  EXPECT_EQ(scanner.DeletedMap().count(300), 2u);
  // The same sector read again adds nothing.
  scanner.Feed(kMiB, sector.data(), sector.size());
  // Deleted entries may share a cluster, so a repeated read has to be recognised by position
  // rather than by the map's key.
  EXPECT_EQ(scanner.DeletedMap().count(300), 2u);
}

TEST(Fat32ScannerFeed, FolderStartsAreDotThenDotDot) {
  Fat32Scanner scanner(kVolumeLength, 4096);
  // "." names the folder's own cluster, 7, and ".." its parent, where 0 means the root.
  const std::vector<uint8_t> folder =
      Sector({DotEntry(false, 7), DotEntry(true, 0), FileEntry("A       TXT", 9, 10)});
  // Cluster 7 lies five clusters after cluster 2, so this position fits a data start of 1 MiB.
  scanner.Feed(kMiB + 5 * 4096, folder.data(), folder.size());
  ASSERT_EQ(scanner.FolderStarts().size(), 1u);
  EXPECT_EQ(scanner.FolderStarts()[0].position, kMiB + 5 * 4096);
  EXPECT_EQ(scanner.FolderStarts()[0].cluster, 7u);
  EXPECT_EQ(scanner.Catalog().at(kMiB + 5 * 4096).kind, kCatalogFolderStart);
  // Known straight after Feed, without AssignFolders, because the entry follows the folder start
  // in the same sector.
  EXPECT_EQ(scanner.LiveMap().at(9)->folderCluster, 7u);

  // ".." with no "." before it is a break at the ".." entry.
  Fat32Scanner orphanDotDot(kVolumeLength, 4096);
  const std::vector<uint8_t> lone = Sector({FileEntry("A       TXT", 9, 10), DotEntry(true, 0)});
  orphanDotDot.Feed(kMiB, lone.data(), lone.size());
  EXPECT_TRUE(orphanDotDot.FolderStarts().empty());
  EXPECT_EQ(orphanDotDot.Catalog().at(kMiB + 32).kind, kCatalogBreak);
}

// A folder whose first cluster is full and whose next cluster lies further
// on, past the sectors of a file; the file's last sector, mostly zeros, reads
// as one empty entry and the end of a folder. The folder's context still
// reaches its next cluster, and the walk keeps it there.
TEST(Fat32ScannerFeed, AFileTailBetweenAFoldersClustersDoesNotEndTheFolder) {
  constexpr uint32_t kFolder = 100;
  // With one sector per cluster, cluster 100 lies 98 sectors after the data start.
  const uint64_t folderStart = kMiB + (kFolder - 2) * 512;
  std::vector<RawEntry> first{DotEntry(false, kFolder), DotEntry(true, 0)};
  // Two dot entries and 14 files fill all 16 slots, so no free entry marks the folder's end in its
  // first cluster.
  for (const RawEntry& entry : ValidFiles(14)) first.push_back(entry);
  const std::vector<uint8_t> fileData(512, 0xFF);  // every entry invalid: not a directory sector
  const std::vector<uint8_t> fileTail =
      Sector({FileEntry("\xBE\x30\x9A\x8F\xAF\x6D\xA5\x95\xD0\xD4\xB3", 0, 0, 0x81)});
  std::vector<uint8_t> run = Sector(first);
  for (const std::vector<uint8_t>* sector : {&fileData, &fileTail, &fileData, &fileData})
    run.insert(run.end(), sector->begin(), sector->end());
  // Sixth sector of the run, hence cluster 105. Its three files are followed by free entries,
  // which do end the folder.
  const std::vector<uint8_t> next = Sector(ValidFiles(3, 50));
  run.insert(run.end(), next.begin(), next.end());

  Fat32Scanner scanner(kVolumeLength, 512);
  // One folder cannot tell the cluster size by itself: the boot sector does.
  scanner.SetBootGeometry({512, kMiB});
  scanner.Feed(folderStart, run.data(), run.size());
  // Has to come before AssignFolders, which needs the data start and cluster size to tell where
  // clusters begin.
  ASSERT_TRUE(scanner.ResolveLayout());
  EXPECT_EQ(scanner.Layout().GetDataStart(), kMiB);
  EXPECT_TRUE(scanner.AssignFolders());
  for (int i = 50; i < 53; ++i) {
    SCOPED_TRACE(i);
    const auto found = scanner.LiveMap().find(100 + i);
    ASSERT_NE(found, scanner.LiveMap().end());
    EXPECT_EQ(found->second->folderCluster, kFolder);
  }
  // The file tail must leave no end record of its own; one there would close folder 100 before its
  // next cluster is reached.
  EXPECT_EQ(RecordsOfKind(scanner, kCatalogFolderEnd), 1u) << "only the next cluster's own end";
}

struct VoteCase {
  const char* title;
  // The size the scanner starts with. An unresolved vote must leave it in place, with the data
  // start at 0.
  uint64_t currentClusterSize;
  std::vector<Fat32FolderStart> starts;
  std::optional<Fat32BootGeometry> boot;
  bool resolved;
  uint64_t clusterSize;
  uint64_t dataStart;
};

TEST(Fat32ScannerResolveLayout, VotesOverFolderStarts) {
  // From the first to the second start, 16384 bytes span four clusters, which gives 4096; two
  // clusters before cluster 2's numbering is nothing, so the data start is 1 MiB itself. The third
  // start gives the same result.
  const std::vector<Fat32FolderStart> agreeing{{kMiB, 2}, {kMiB + 16384, 6}, {kMiB + 32768, 10}};
  // Cluster 100 at 3 MiB does not fit: with 4096-byte clusters it would put the data start at
  // 3145728 - 98 * 4096 = 2744320. Two agreeing starts out of three do not settle the layout,
  // while three out of four do.
  const std::vector<Fat32FolderStart> oneDisagrees{{kMiB, 2}, {kMiB + 16384, 6}, {3 * kMiB, 100}};
  std::vector<Fat32FolderStart> majority = agreeing;
  majority.push_back({3 * kMiB, 100});
  // Differs from the vote in both size and data start, so the expected values show which source
  // won.
  const Fat32BootGeometry boot{8192, 2 * kMiB};
  // In the case below the volume, the starts agree on 512 bytes per cluster, but 4096 - 98 * 512
  // is -46080, and a data start cannot be negative.
  const VoteCase cases[] = {
      {"every start agrees on 4096", 512, agreeing, std::nullopt, true, 4096, kMiB},
      {"one disagreeing start, no majority", 512, oneDisagrees, std::nullopt, false, 512, 0},
      {"three of four agree", 512, majority, std::nullopt, true, 4096, kMiB},
      {"the boot sector when no vote is unanimous", 512, oneDisagrees, Fat32BootGeometry{4096, kMiB}, true,
       4096, kMiB},
      {"the boot sector before a majority", 512, majority, boot, true, 8192, 2 * kMiB},
      {"a unanimous vote over the boot sector", 512, agreeing, boot, true, 4096, kMiB},
      {"no folder starts", 512, {}, std::nullopt, false, 512, 0},
      {"starts that put the data start below the volume",
       512,
       {{4096, 100}, {4608, 101}, {5120, 102}},
       std::nullopt,
       false,
       512,
       0},
      {"no folder starts, a boot sector", 512, {}, Fat32BootGeometry{4096, kMiB}, true, 4096, kMiB},
      {"one start agrees with any size: unknown without a boot sector",
       512,
       {{kMiB + 16384, 6}},
       std::nullopt,
       false,
       512,
       0},
      {"one folder read three times is one start",
       512,
       {{kMiB + 16384, 6}, {kMiB + 16384, 6}, {kMiB + 16384, 6}},
       std::nullopt,
       false,
       512,
       0},
      {"one start, the boot sector's size tried first",
       4096,
       {{kMiB + 16384, 6}},
       Fat32BootGeometry{4096, kMiB},
       true,
       4096,
       kMiB},
  };
  for (const VoteCase& c : cases) {
    SCOPED_TRACE(c.title);
    Fat32Scanner scanner(kVolumeLength, c.currentClusterSize);
    if (c.boot) scanner.SetBootGeometry(*c.boot);
    // Starts go in through the handler rather than through sectors, so each case controls cluster
    // and position exactly. The last argument is the position of "..", one 32-byte entry further
    // on.
    for (const Fat32FolderStart& start : c.starts)
      scanner.OnDotEntries(start.cluster, start.position, 0, start.position + 32);
    EXPECT_EQ(scanner.ResolveLayout(), c.resolved);
    EXPECT_EQ(scanner.Layout().GetClusterSize(), c.clusterSize);
    EXPECT_EQ(scanner.Layout().GetDataStart(), c.dataStart);
    // The count has to follow the chosen size: 16384 clusters at 4096 bytes, 131072 at 512.
    EXPECT_EQ(scanner.Layout().GetClusterCount(), kVolumeLength / c.clusterSize);
  }
}

// --- AssignFolders: events at positions of a volume with 4096-byte clusters
// whose cluster 2 starts at 1 MiB.

uint64_t Pos(uint32_t cluster, uint32_t slot) { return kMiB + (cluster - 2) * 4096ULL + slot * 32ULL; }

// One record for all kinds of event; kind decides which of the other fields Play reads.
struct Event {
  int32_t kind;
  uint64_t position;
  uint32_t cluster = 0;  // folder start: "."; entry: first cluster
  uint32_t parent = 0;   // folder start: ".."
  // Also the key under which the result is looked up, so names must be unique within a case.
  std::string name = {};
  bool deleted = false;
};

Event Dot(uint32_t cluster, uint32_t parent, uint64_t position) {
  return {kCatalogFolderStart, position, cluster, parent};
}
Event File(const std::string& name, uint32_t cluster, uint64_t position, bool deleted = false) {
  return {kCatalogEntry, position, cluster, 0, name, deleted};
}
Event End(uint64_t position) { return {kCatalogFolderEnd, position}; }
Event Break(uint64_t position) { return {kCatalogBreak, position}; }
Event Label(uint64_t position) { return {kCatalogLabel, position}; }

struct AssignCase {
  const char* title;
  std::vector<Event> events;
  // Expected folder cluster by entry name: 0 for the root, kNo for unknown.
  std::map<std::string, uint32_t> folderOf;
};

// Stands in for Feed: it calls the handlers in list order, so a case can place events without
// building sectors around them.
void Play(Fat32Scanner& scanner, const std::vector<Event>& events) {
  for (const Event& e : events) {
    switch (e.kind) {
      case kCatalogFolderStart:
        scanner.OnDotEntries(e.cluster, e.position, e.parent, e.position + 32);
        break;
      case kCatalogEntry:
        // An entry without a first cluster gets size 0, any other gets 10, so that size and
        // cluster agree with each other.
        scanner.OnDirEntry(e.position, MakeParsed({e.name, e.cluster, kNo, kNo, false, e.deleted,
                                                   e.cluster == 0 ? 0u : 10u, e.position}));
        break;
      case kCatalogLabel:
        scanner.OnVolumeLabel(e.position, MakeParsed({"LABEL", 0, kNo, kNo, false, false, 0, e.position}));
        break;
      case kCatalogFolderEnd:
        scanner.OnDirectoryEnd(e.position, kNo, kNo);
        break;
      // Reached only by breaks, the one kind the helpers above build that has no case of its own.
      default:
        scanner.OnInvalidEntry(e.position, kNo, kNo);
    }
  }
}

// Results are keyed by name because deleted entries may share a first cluster, as x and y do with
// cluster 0.
std::map<std::string, uint32_t> FoldersByName(Fat32Scanner& scanner) {
  std::map<std::string, uint32_t> folders;
  for (const auto& [key, entry] : scanner.LiveMap()) folders[entry->shortName] = entry->folderCluster;
  for (const auto& [key, entry] : scanner.DeletedMap()) folders[entry->shortName] = entry->folderCluster;
  return folders;
}

TEST(Fat32ScannerAssignFolders, EntriesBelongToTheFolderStartedBeforeThem) {
  // In the pending case, the end after r leaves nothing known, so b has no folder. When folder 5
  // ends, only that unknown folder lies below it, so d stays in 5 until folder 6 starts. By
  // contrast, g follows an end with the root below and goes to 0.
  const AssignCase cases[] = {
      {"a folder start on a cluster boundary; the next cluster continues it; a far cluster does not",
       {Dot(5, 2, Pos(5, 0)), File("a", 100, Pos(5, 2)), File("b", 101, Pos(6, 0)),
        File("d", 103, Pos(9, 4))},
       {{"a", 5}, {"b", 5}, {"d", kNo}}},
      {"a folder start off a cluster boundary is a break",
       {Dot(5, 2, Pos(5, 0)), File("a", 100, Pos(5, 2)), Dot(7, 2, Pos(5, 4)), File("b", 101, Pos(5, 6))},
       {{"a", 5}, {"b", 5}}},
      {"the first entry lies in the root folder",
       {File("r", 100, Pos(3, 1)), File("s", 101, Pos(3, 2))},
       {{"r", 0}, {"s", 0}}},
      {"an end of folder returns to the folder below",
       {Dot(5, 0, Pos(5, 0)), File("a", 100, Pos(5, 2)), End(Pos(5, 3)), File("g", 101, Pos(5, 4))},
       {{"a", 5}, {"g", 0}}},
      {"over an unknown folder an ended folder stays pending until the next start",
       {File("r", 100, Pos(3, 0)), End(Pos(3, 1)), File("b", 101, Pos(3, 2)), Dot(5, 0, Pos(4, 0)),
        File("c", 102, Pos(4, 2)), End(Pos(4, 3)), File("d", 103, Pos(4, 4)), Dot(6, 0, Pos(5, 0)),
        File("e", 104, Pos(5, 2)), End(Pos(5, 3)), File("f", 105, Pos(5, 4))},
       {{"r", 0}, {"b", kNo}, {"c", 5}, {"d", 5}, {"e", 6}, {"f", 6}}},
      {"a label in a cluster passes over nothing before the next entry",
       {Dot(5, 0, Pos(5, 0)), Label(Pos(5, 2)), File("a", 100, Pos(5, 3))},
       {{"a", 5}}},
      {"a break at a cluster's start passes over that cluster",
       {Dot(5, 0, Pos(5, 0)), File("a", 100, Pos(5, 2)), Break(Pos(6, 0)), File("b", 101, Pos(6, 1)),
        File("c", 102, Pos(7, 1))},
       {{"a", 5}, {"b", kNo}, {"c", 5}}},
      {"deleted entries sharing a first cluster are told apart by position",
       {Dot(5, 0, Pos(5, 0)), File("x", 0, Pos(5, 2), true), Dot(8, 0, Pos(8, 0)),
        File("y", 0, Pos(8, 2), true)},
       {{"x", 5}, {"y", 8}}},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.title);
    Fat32Scanner scanner(kVolumeLength, 4096);
    // Set by hand because these cases hold too few folder starts for a vote. It must match the 1
    // MiB in Pos, or the events would fall into other clusters.
    scanner.Layout().SetDataStart(kMiB);
    Play(scanner, c.events);
    EXPECT_TRUE(scanner.AssignFolders());
    // Comparing whole maps also catches an entry that was lost or added.
    EXPECT_EQ(FoldersByName(scanner), c.folderOf);
  }
}

}  // namespace
}  // namespace qx::test
