// The quick FAT32 scan on images made by mkfs.vfat and mtools: the live walk,
// the deleted files with their long names and bytes, a 4096-byte-sector
// volume inside a partitioned disk, The Sleuth Kit's own listing as a second
// opinion, and damaged volumes that must end the walk instead of hanging it.
#include <gtest/gtest.h>

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "common/byte_order.h"
#include "platform/text/text_codec.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_quick_scanner.h"
#include "storage/fat/fat_boot_sector.h"
#include "tests/storage/fat/fat_fixtures.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using test::FatFixture;

// Checks the FAT32 quick scan by comparing what its walks yield with the paths and bytes a fixture
// promises. The helpers take two routes: LiveWalk and RunBothWalks drive the scanner directly over
// a DiskReader, while DeletedFound goes through QuickScanFat32 and a Sleuth Kit image handle and
// reads the bytes back from the image file. The live walk runs to its end before the deleted files
// are asked for. Tests of damaged volumes patch a private copy of the image in a MemoryDiskReader,
// capture stderr around the scan and compare both the listing and the reported lines. Extents are
// counted in sectors of the size the image was opened with.
struct ImageCloser {
  void operator()(TSK_IMG_INFO* image) const { tsk_img_close(image); }
};
using ImageHandle = std::unique_ptr<TSK_IMG_INFO, ImageCloser>;

// The sector size given here is the unit of the extents checked later, so tests change
// fixture.sectorSize to open the same bytes under another size. A failed open gives an empty
// handle, which callers test before they use it.
ImageHandle OpenImage(const FatFixture& fixture) {
  return ImageHandle(tsk_img_open_utf8_sing(fixture.image.c_str(), TSK_IMG_TYPE_RAW, fixture.sectorSize));
}

// The bytes of a record's clusters, cut at its size.
std::string ReadPieces(DiskReader& reader, const Fat32FileInfo& info) {
  std::string bytes;
  std::string cluster(info.clusterSize, '\0');
  for (const Fat32Piece& piece : info.pieces) {
    int32_t got = reader.Read(piece.offset, cluster.data(), static_cast<uint32_t>(cluster.size()));
    // A short or failed read appends only the bytes it got, so it shows up as a content mismatch
    // in the caller.
    bytes.append(cluster.data(), got > 0 ? got : 0);
  }
  // Pieces are whole clusters, so the slack of the last one is cut here: a 600-byte file in
  // 512-byte clusters reads 1024 bytes and keeps 600. When fewer bytes than info.size were read,
  // substr returns them all.
  return bytes.substr(0, info.size);
}

// The bytes of a found file read through its unit-0 extents.
std::string ReadFoundFile(const std::string& imagePath, uint32_t sectorSize, const CAbstractFile& file) {
  // Opens the image file itself, not the reader the scan used, so the extents have to be right on
  // their own, counted from the start of the disk image.
  std::ifstream in(imagePath, std::ios::binary);
  std::string bytes;
  for (const FileExtent& extent : file.place->extents) {
    std::string run(extent.length * sectorSize, '\0');
    // Extents are in sectors: a start of 256 with 4096-byte sectors seeks to byte 1048576. The
    // caller must pass the sector size the scan was made with, or every offset is scaled wrongly.
    in.seekg(static_cast<std::streamoff>(extent.start * sectorSize));
    in.read(run.data(), static_cast<std::streamsize>(run.size()));
    bytes += run;
  }
  return bytes.substr(0, file.size);
}

// Maps each live path to its bytes and, when records is given, to its full record, from which
// tests take cluster numbers. Two files with the same path would collapse into one key.
std::map<std::string, std::string> LiveWalk(DiskReader& reader,
                                            std::map<std::string, Fat32FileInfo>* records = nullptr) {
  Fat32QuickScanner scanner(reader, DefaultFat32NamingOptions(), true);
  scanner.Start();
  std::map<std::string, std::string> found;
  // Start already stands on the first item, so the item is taken before Next moves on; calling
  // Next first would lose it.
  for (; !scanner.IsEnd(); scanner.Next()) {
    Fat32FileInfo info;
    scanner.GetCurrent(info);
    found[info.path] = ReadPieces(reader, info);
    if (records) (*records)[info.path] = info;
  }
  return found;
}

// Runs the whole quick scan and reads every found file back. Callers that also check extents pass
// keep and receive the file objects themselves.
std::map<std::string, std::string> DeletedFound(const FatFixture& fixture,
                                                std::vector<std::unique_ptr<CAbstractFile>>* keep = nullptr) {
  ImageHandle image = OpenImage(fixture);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result does not allow.
  EXPECT_TRUE(image) << tsk_error_get();
  std::vector<std::unique_ptr<CAbstractFile>> files;
  EXPECT_TRUE(QuickScanFat32(image.get(), fixture.offset, fixture.size, files));
  std::map<std::string, std::string> found;
  for (const auto& file : files) {
    EXPECT_EQ(file->group, static_cast<uint8_t>(FoundFileGroup::Found));
    // ReadFoundFile multiplies extents by the sector size, which is right only for this unit.
    EXPECT_EQ(file->place->unit, DeviceSectors);
    found[Utf16ToUtf8(file->GetPath())] = ReadFoundFile(fixture.image, fixture.sectorSize, *file);
  }
  // Moved out last, because the loop above still reads the files.
  if (keep) *keep = std::move(files);
  return found;
}

// Comparing path sets keeps a failure message down to names, without the file contents.
std::set<std::string> KeysOf(const std::map<std::string, std::string>& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

void ExpectSameFiles(const std::map<std::string, std::string>& found,
                     const std::map<std::string, std::string>& expected) {
  // Equal key sets catch both lost and surplus files. The loop below then compares bytes only for
  // paths present on both sides, so a lost file is reported once.
  EXPECT_EQ(KeysOf(found), KeysOf(expected));
  for (const auto& [path, bytes] : expected) {
    auto it = found.find(path);
    if (it != found.end()) {
      // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both binary contents on a
      // failure.
      EXPECT_TRUE(it->second == bytes) << path << " reads back other bytes";
    }
  }
}

// Gives each test the image's path for scans through The Sleuth Kit and its bytes for scans in
// memory. MemoryDiskReader takes its own copy of the bytes, so a patch reaches neither this member
// nor the image file other tests share.
class MainImage : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(test::MainFat32Image(fixture));
    bytes = test::ReadWholeFile(fixture.image);
  }
  FatFixture fixture;
  std::string bytes;
};

TEST_F(MainImage, LiveWalkYieldsEveryLiveFileWithItsPathAndClusters) {
  test::MemoryDiskReader reader(bytes);
  std::map<std::string, Fat32FileInfo> records;
  ExpectSameFiles(LiveWalk(reader, &records), fixture.live);

  const Fat32FileInfo& fragmented = records["\\D fragmented file.bin"];
  // A piece is one cluster, even where clusters follow each other, so this counts clusters and not
  // runs; the runs are counted as extents in a later test.
  ASSERT_EQ(fragmented.pieces.size(), 6u);
  bool contiguous = true;
  for (size_t i = 1; i < fragmented.pieces.size(); ++i)
    contiguous = contiguous && fragmented.pieces[i].cluster == fragmented.pieces[i - 1].cluster + 1;
  EXPECT_FALSE(contiguous) << "the fixture's fragmented file lies in one run";
  // An empty file owns no cluster, so its record has nothing to point to.
  EXPECT_TRUE(records["\\empty.txt"].pieces.empty());
}

TEST_F(MainImage, QuickScanFindsDeletedFilesWithLongNamesAndTheirBytes) {
  ExpectSameFiles(DeletedFound(fixture), fixture.deleted);
}

TEST_F(MainImage, ADeletedFileWhoseClusterALiveFileTookIsNotOffered) {
  test::MemoryDiskReader reader(bytes);
  Fat32QuickScanner scanner(reader, DefaultFat32NamingOptions(), true);
  scanner.Start();
  // Next returns false once the live walk has run out. Only then is the deleted scanner used, the
  // same order as in the helpers.
  while (scanner.Next()) {
  }
  Fat32DeletedFilesScanner* deleted = scanner.DeletedFilesScanner();
  ASSERT_NE(deleted, nullptr);
  // Without this flag the test would pass when the entry never turns up, because the checks in the
  // loop would not run.
  bool sawB = false;
  for (deleted->Start(); !deleted->IsEnd(); deleted->Next()) {
    Fat32FileInfo info;
    deleted->GetCurrent(info);
    if (info.path != "\\_.bin") continue;  // B.bin, with the first character lost
    sawB = true;
    // The record itself is still yielded by the walk. What marks it as taken over is the live file
    // listed as its child, together with its empty pieces.
    ASSERT_EQ(info.children.size(), 1u);
    EXPECT_EQ(info.children[0].path, "\\D fragmented file.bin");
    // Its first cluster is the live file's now: none of its data is left.
    EXPECT_TRUE(info.pieces.empty());
  }
  EXPECT_TRUE(sawB);
}

TEST_F(MainImage, EveryDeletedFileTheSleuthKitListsIsFound) {
  // fls parses the FAT structures with its own code, so agreement here does not rest on the
  // scanner's reading of the entries. It is asked for deleted files only, recursively and with
  // full paths.
  test::CommandResult fls = test::RunCommand({"fls", "-r", "-d", "-F", "-p", fixture.image});
  // An exit code of -1 is taken as "the program could not be run" and skips the test; any other
  // failure is an error on the next line.
  if (fls.exitCode == -1) GTEST_SKIP() << "fls is not installed";
  ASSERT_TRUE(fls.Ok()) << fls.Describe();
  std::map<std::string, std::string> found = DeletedFound(fixture);
  std::istringstream lines(fls.out);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    // "r/r * 1234:\tDocs/name.txt". Entries whose first cluster a live file
    // took over are left out by the quick scan on purpose.
    if (line.find("(realloc)") != std::string::npos) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (path.find('^') != std::string::npos) continue;  // The Sleuth Kit's stand-in for code-page bytes
    // Turns the fls form into the scanner's: "Docs/name.txt" becomes "\Docs\name.txt".
    std::string results = "\\" + path;
    std::replace(results.begin(), results.end(), '/', '\\');
    if (fixture.overwritten.count(results)) continue;
    // Checked in one direction only: files the quick scan finds beyond the fls list are no failure
    // here.
    EXPECT_TRUE(found.count(results)) << "fls lists " << path;
    ++compared;
  }
  // The filters above could drop every line, and a changed output format would do the same; the
  // floor keeps the test from passing with nothing compared.
  EXPECT_GE(compared, 3);
}

TEST_F(MainImage, QxscanQuickListsTheDeletedFilesAndFolders) {
  test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"quick", fixture.image});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  auto rows = test::SplitTsv(run.out);
  ASSERT_FALSE(rows.empty());
  std::set<std::string> paths;
  // Starts at 1 because row 0 is the header. Column 1 is the deleted flag and column 5 the path.
  for (size_t i = 1; i < rows.size(); ++i) {
    // Fatal, because the columns are indexed right below.
    ASSERT_EQ(rows[i].size(), 8u);
    EXPECT_EQ(rows[i][1], "1") << "deleted flag of " << rows[i][5];
    paths.insert(rows[i][5]);
  }
  EXPECT_EQ(paths, KeysOf(fixture.deleted));
}

TEST(PartitionedImage, FourKiBSectorVolumeAtAnOffsetIsScanned) {
  FatFixture fixture;
  QX_REQUIRE_FIXTURE(test::PartitionedFat32With4KSectors(fixture));
  ImageHandle image = OpenImage(fixture);
  ASSERT_TRUE(image);
  // The reader is given the volume's offset and size, so the scanner addresses the volume from its
  // own byte 0, while found files name sectors of the whole disk.
  TskDiskReader reader(image.get(), fixture.offset, fixture.size);
  ExpectSameFiles(LiveWalk(reader), fixture.live);

  std::vector<std::unique_ptr<CAbstractFile>> files;
  ExpectSameFiles(DeletedFound(fixture, &files), fixture.deleted);
  // Fatal, since the extents of files[0] are read next.
  ASSERT_EQ(files.size(), 1u);
  // Extents count the image's 4096-byte sectors from the start of the disk.
  EXPECT_GE(files[0]->place->extents[0].start, fixture.offset / 4096);
  // Sectors are rounded up from the size: 5000 bytes give (5000 + 4095) / 4096 = 2. The extent
  // ends with the file's last sector.
  EXPECT_EQ(files[0]->place->extents[0].length, (files[0]->size + 4095) / 4096);
}

TEST(Fat16Volume, IsRefusedAndYieldsNothing) {
  FatFixture fixture;
  QX_REQUIRE_FIXTURE(test::Fat16Image(fixture));
  test::MemoryDiskReader reader(test::ReadWholeFile(fixture.image));
  Fat32QuickScanner scanner(reader, DefaultFat32NamingOptions(), true);
  ::testing::internal::CaptureStderr();
  scanner.Start();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unsupported volume FAT16\n"), std::string::npos) << err;
  EXPECT_TRUE(scanner.IsEnd());
  // A refused volume must leave the scanner in a usable, ended state: Next stays false, and the
  // deleted scanner is null, which RunBothWalks and ListBothWalks test for.
  EXPECT_FALSE(scanner.Next());
  EXPECT_EQ(scanner.DeletedFilesScanner(), nullptr);

  std::vector<std::unique_ptr<CAbstractFile>> files;
  ImageHandle image = OpenImage(fixture);
  // The entry point repeats the refusal through its result and leaves the caller's list untouched.
  EXPECT_FALSE(QuickScanFat32(image.get(), 0, fixture.size, files));
  EXPECT_TRUE(files.empty());
}

// ---- damaged volumes ----

struct Geometry {
  // Byte offsets from the start of the volume, which for the main image is also the start of the
  // file.
  uint64_t fatOffset;
  uint64_t dataOffset;
  uint32_t rootCluster;
};

// Works the layout out from the boot sector's own fields, independently of the scanner. With 32
// reserved sectors, two FATs of 600 sectors and 512-byte sectors, the first FAT starts at 32 * 512
// = 16384 and the data area at (32 + 1200) * 512 = 630784.
Geometry GeometryOf(const std::string& bytes) {
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  auto u16 = [&](size_t o) { return LoadLe16(raw + o); };
  auto u32 = [&](size_t o) { return LoadLe32(raw + o); };
  uint64_t sector = u16(11);
  uint64_t reserved = u16(14);
  return {reserved * sector, (reserved + bytes[16] * static_cast<uint64_t>(u32(36))) * sector, u32(44)};
}

// Overwrites the four bytes of one entry in the first FAT and leaves any further FAT copy alone.
// With the FAT at 16384, the entry of cluster 5 lies at 16384 + 20 = 16404. Nothing checks the
// range: the cluster must have an entry in the FAT.
void SetFatEntry(std::string& bytes, const Geometry& g, uint32_t cluster, uint32_t value) {
  StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()) + g.fatOffset + cluster * 4, value);
}

// Runs both walks to their end and counts what they yield.
size_t RunBothWalks(DiskReader& reader) {
  Fat32QuickScanner scanner(reader, DefaultFat32NamingOptions(), true);
  scanner.Start();
  size_t items = 0;
  for (; !scanner.IsEnd(); scanner.Next()) {
    Fat32FileInfo info;
    scanner.GetCurrent(info);
    ++items;
  }
  // Null for a refused volume, so a random boot sector counts 0 items instead of dereferencing
  // nothing.
  if (Fat32DeletedFilesScanner* deleted = scanner.DeletedFilesScanner()) {
    for (deleted->Start(); !deleted->IsEnd(); deleted->Next()) {
      Fat32FileInfo info;
      deleted->GetCurrent(info);
      ++items;
    }
  }
  return items;
}

TEST_F(MainImage, ALoopingFatEndsChainsAndFolders) {
  test::MemoryDiskReader reader(bytes);
  std::map<std::string, Fat32FileInfo> records;
  // Walked once before the damage, to learn which clusters the photo occupies.
  LiveWalk(reader, &records);
  const Fat32FileInfo& photo = records["\\Photos\\Лето 2024\\beach photo.jpg"];
  ASSERT_GT(photo.pieces.size(), 10u);
  Geometry g = GeometryOf(bytes);
  std::string& damaged = reader.Bytes();
  // The photo's fifth cluster leads back to its second; the root folder's
  // only cluster leads to itself.
  SetFatEntry(damaged, g, photo.pieces[4].cluster, photo.pieces[1].cluster);
  // Following this entry naively would read the root folder's entries over and over.
  SetFatEntry(damaged, g, g.rootCluster, g.rootCluster);

  ::testing::internal::CaptureStderr();
  std::map<std::string, Fat32FileInfo> after;
  std::map<std::string, std::string> live = LiveWalk(reader, &after);
  size_t items = RunBothWalks(reader);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cluster chain loops"), std::string::npos);
  // Only paths are compared: the photo keeps its entry, but its chain is cut short and its bytes
  // can no longer match.
  EXPECT_EQ(KeysOf(live), KeysOf(fixture.live)) << "the root folder is read once";
  // The chain visits pieces 0 to 4 and then returns to piece 1, so five clusters are distinct; the
  // bound leaves room for eight more but not for endless repetition.
  EXPECT_LE(after["\\Photos\\Лето 2024\\beach photo.jpg"].pieces.size(), 5u + 8u);
  // A folder read repeatedly would multiply the items of both walks, so a small total shows that
  // each walk stopped.
  EXPECT_LT(items, 40u);
}

TEST_F(MainImage, AFolderThatPointsToTheRootIsNotReadAgain) {
  test::MemoryDiskReader reader(bytes);
  Geometry g = GeometryOf(bytes);
  std::string& damaged = reader.Bytes();
  // The root folder's entry of "Photos" (short name PHOTOS, a folder).
  size_t at = damaged.find(std::string("PHOTOS     \x10", 12), g.dataOffset);
  // The pattern is the 11 name bytes plus attribute 0x10, so an ordinary file or a long-name slot
  // does not match it.
  ASSERT_NE(at, std::string::npos);
  // An entry keeps its first cluster in two halves, the high one at bytes 20 and 21, the low one
  // at 26 and 27. All four are set; a leftover high half would point elsewhere.
  damaged[at + 20] = damaged[at + 21] = 0;
  // Only one byte is written, so this works for a root cluster number below 256.
  damaged[at + 26] = static_cast<char>(g.rootCluster);
  damaged[at + 27] = 0;
  ::testing::internal::CaptureStderr();
  std::map<std::string, std::string> live = LiveWalk(reader);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The subtree of Photos is gone because its entry now names the root, while its neighbour Docs
  // is still walked.
  EXPECT_EQ(live.count("\\Photos\\Лето 2024\\beach photo.jpg"), 0u);
  EXPECT_EQ(live.count("\\Docs\\report.txt"), 1u);
  EXPECT_NE(err.find("is read already"), std::string::npos) << err;
}

TEST_F(MainImage, RandomFatAndRandomFoldersNeverHangTheWalks) {
  Geometry g = GeometryOf(bytes);
  // A fixed seed makes each run damage the same bytes, so a failure can be repeated. The generator
  // runs on across rounds, which gives each round different bytes.
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    test::MemoryDiskReader reader(bytes);
    std::string& damaged = reader.Bytes();
    // Rounds alternate between a random FAT and random folder and data bytes.
    uint64_t from = round % 2 == 0 ? g.fatOffset : g.dataOffset;
    // Folder rounds damage at most the first 4 MiB of the data area (4 << 20 = 4194304 bytes), or
    // less when the image ends earlier.
    uint64_t to = round % 2 == 0 ? g.dataOffset : std::min<uint64_t>(damaged.size(), g.dataOffset + (4u << 20));
    for (uint64_t i = from; i < to; ++i) damaged[i] = static_cast<char>(random());
    ::testing::internal::CaptureStderr();
    // The count is ignored: with random bytes no listing can be expected, and the test passes by
    // the walks coming to an end.
    RunBothWalks(reader);
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(RandomVolumes, RandomBootSectorsAreRefused) {
  // Seeded with a constant, so the round number in a failure message is enough to find the same
  // sector again.
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(64 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    bytes[0] = static_cast<char>(0xEB);
    bytes[2] = static_cast<char>(0x90);
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    // The jump, the filler byte and the signature alone make no FAT32 volume:
    // the check refuses the sector and the walks find nothing in it.
    int32_t fatType = -1;
    // The check is asked directly first and then through the scanner below, so both the detection
    // and its use are covered.
    EXPECT_FALSE(detectFatType(reinterpret_cast<const uint8_t*>(bytes.data()), fatType)) << "round " << round;
    test::MemoryDiskReader reader(bytes);
    ::testing::internal::CaptureStderr();
    const size_t items = RunBothWalks(reader);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(items, 0u) << "round " << round << ": a random boot sector yielded files";
  }
}

// ---- damaged entries: skipped with a line, never hiding their neighbours ----

// The paths both walks yield, live and deleted, through the found-file maker.
struct Listing {
  std::set<std::string> live;
  std::set<std::string> deleted;
};

// Walks like RunBothWalks but turns each record into a found file, so an entry that yields no file
// is absent from the sets. Live files are built from their pieces, deleted ones from their first
// cluster. Each walk is started before it is handed to CollectFat32Files.
Listing ListBothWalks(DiskReader& reader) {
  Fat32QuickScanner scanner(reader, DefaultFat32NamingOptions(), true);
  scanner.Start();
  const Fat32DiskArea area{0, reader.GetSize(), 512};
  std::vector<std::unique_ptr<CAbstractFile>> live, deleted;
  CollectFat32Files(area, scanner, live, kCollectByPieces);
  if (Fat32DeletedFilesScanner* walk = scanner.DeletedFilesScanner()) {
    walk->Start();
    CollectFat32Files(area, *walk, deleted, kCollectFromFirstCluster);
  }
  Listing listing;
  for (const auto& file : live) listing.live.insert(Utf16ToUtf8(file->GetPath()));
  for (const auto& file : deleted) listing.deleted.insert(Utf16ToUtf8(file->GetPath()));
  return listing;
}

// The offset of the short entry named `name11` (11 bytes) in the data area.
size_t ShortEntryAt(const std::string& bytes, const std::string& name11) {
  // Searching from the data area keeps the boot sector and the FAT from matching. The first match
  // wins; npos means there is none, which callers assert on.
  return bytes.find(name11, GeometryOf(bytes).dataOffset);
}

// The entry's first slot: its first long-name slot when it has a long name.
size_t FirstSlotOf(const std::string& bytes, size_t shortEntry) {
  // Long-name slots lie directly before their short entry and carry 0x0F at byte 11, so this steps
  // back 32 bytes while that holds. A short entry at 4192 with two such slots gives 4128; without
  // any it gives 4192 back.
  size_t at = shortEntry;
  while (at >= 32 && static_cast<uint8_t>(bytes[at - 32 + 11]) == 0x0F) at -= 32;
  return at;
}

struct DamagedEntryCase {
  const char* what;
  std::string name11;  // the short entry patched
  // Gets a pointer to the first byte of the 32-byte short entry and changes it in place.
  std::function<void(uint8_t* entry)> patch;
  std::string missing;  // the results path that is no longer listed
  // Written as in the report, with a separator at both ends; the root is a single one.
  std::string folder;
  // Must match the report up to its line break, because the test searches for the reason followed
  // by a newline.
  std::string reason;
  bool reportsFirstSlot;  // reported at its first long-name slot (it was parsed whole)
};

// GoogleTest picks this up by argument lookup and shows the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const DamagedEntryCase& c, std::ostream* out) { *out << c.what; }

auto SetSize(uint32_t size) {
  // Captured by value, because the returned function outlives this call. The size field is the
  // last four bytes of the entry.
  return [size](uint8_t* entry) { StoreLe32(entry + 28, size); };
}
auto SetFirstCluster(uint32_t cluster) {
  // Splits the number over the two halves of the field: 81900 is 0x13FEC, so 1 goes to byte 20 and
  // 0x3FEC to byte 26.
  return [cluster](uint8_t* entry) {
    StoreLe16(entry + 20, static_cast<uint16_t>(cluster >> 16));
    StoreLe16(entry + 26, static_cast<uint16_t>(cluster));
  };
}

class DamagedEntry : public ::testing::TestWithParam<DamagedEntryCase> {};

TEST_P(DamagedEntry, IsSkippedWithALineAndTheRestOfItsFolderIsListed) {
  const DamagedEntryCase& c = GetParam();
  FatFixture fixture;
  QX_REQUIRE_FIXTURE(test::MainFat32Image(fixture));
  test::MemoryDiskReader reader(test::ReadWholeFile(fixture.image));
  std::string& bytes = reader.Bytes();
  // Located before the patch, since a patch may change the very name that is searched for.
  const size_t entry = ShortEntryAt(bytes, c.name11);
  ASSERT_NE(entry, std::string::npos) << c.name11;
  c.patch(reinterpret_cast<uint8_t*>(bytes.data()) + entry);

  ::testing::internal::CaptureStderr();
  Listing listing = ListBothWalks(reader);
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::set<std::string> live = KeysOf(fixture.live), deleted = KeysOf(fixture.deleted);
  // Erasing a path that is not in a set does nothing, so a case need not say whether its file is
  // live or deleted.
  live.erase(c.missing);
  deleted.erase(c.missing);
  EXPECT_EQ(listing.live, live);
  EXPECT_EQ(listing.deleted, deleted);
  // An entry rejected for its own fields is reported at its short slot, one rejected after its
  // long name was joined at the first long-name slot. The patches leave byte 11 alone, so
  // FirstSlotOf still works on the damaged bytes.
  const size_t reported = c.reportsFirstSlot ? FirstSlotOf(bytes, entry) : entry;
  const std::string line =
      "Skipped entry at byte " + std::to_string(reported) + " of folder " + c.folder + ": " + c.reason + "\n";
  EXPECT_NE(err.find(line), std::string::npos) << "expected " << line << "in\n" << err;
}

// The numbers sit close to the limits of the 40 MiB image. Size (40 << 20) - 1 = 41943039 is one
// byte under the volume's length. The image has 81920 sectors, and cluster 81900 would start 81898
// sectors into the data area, leaving 22 sectors for everything before it, while FAT entries for
// that many clusters need about 640.
INSTANTIATE_TEST_SUITE_P(
    MainImage, DamagedEntry,
    ::testing::Values(
        // A '*' in a live short name, ahead of a deleted file in the same folder.
        DamagedEntryCase{"star_in_a_name", "REPORT  TXT", [](uint8_t* entry) { entry[1] = '*'; },
                         "\\Docs\\report.txt", "\\Docs\\", "name[1] is invalid", false},
        // A live file larger than the volume, ahead of live and deleted files.
        DamagedEntryCase{"live_file_larger_than_the_volume", "A       BIN", SetSize(0x7FFFFFFF), "\\A.bin",
                         "\\", "invalid file size", false},
        // Inside the volume's length but larger than its data area.
        DamagedEntryCase{"deleted_file_larger_than_the_data_area", "\xE5LDNOT~1TXT", SetSize((40u << 20) - 1),
                         "\\Docs\\Old notes about the project.txt", "\\Docs\\", "larger than the volume",
                         true},
        // Below the boot sector's cluster count, past the data clusters.
        DamagedEntryCase{"first_cluster_past_the_data_area", "C       BIN", SetFirstCluster(81900), "\\C.bin",
                         "\\", "first cluster past the volume", false},
        DamagedEntryCase{"end_of_chain_as_first_cluster", "\x8E\x92\x97\x85\x92   TXT",
                         SetFirstCluster(0x0FFFFFF8), "\\ОТЧЕТ.TXT", "\\", "last cluster", false}));

TEST_F(MainImage, AFolderChainOfGarbageReportsAFewLinesAndListsTheRest) {
  test::MemoryDiskReader reader(bytes);
  std::string& damaged = reader.Bytes();
  const Geometry g = GeometryOf(damaged);
  // Fills whole 32-byte slots, so both bounds must lie on slot borders. Bytes 12 to 31 of each
  // slot keep what they held.
  auto garbage = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += 32) {
      std::memset(damaged.data() + at, 'X', 11);
      damaged[at + 11] = 0x3F;  // "all attributes"
    }
  };
  // \Docs ends after its deleted file; from there on, and through 40 more
  // clusters chained to it, every entry is garbage.
  const size_t docs = ShortEntryAt(damaged, "REPORT  TXT") - 2 * 32;
  const size_t afterOldNotes = ShortEntryAt(damaged, "\xE5LDNOT~1TXT") + 32;
  garbage(afterOldNotes, docs + 512);
  // The data area begins with cluster 2: a folder 1024 bytes into it is cluster 1024 / 512 + 2 =
  // 4.
  const uint32_t docsCluster = static_cast<uint32_t>((docs - g.dataOffset) / 512 + 2);
  uint32_t previous = docsCluster;
  // Links Docs to 60000, 60000 to 60001 and so on up to 60039; previous takes the old value of
  // cluster, so it trails by one. The 40 clusters hold 16 slots each, 640 garbage entries in all.
  for (uint32_t cluster = 60000; cluster < 60040; previous = cluster++) {
    SetFatEntry(damaged, g, previous, cluster);
    garbage(g.dataOffset + (cluster - 2) * 512ull, g.dataOffset + (cluster - 1) * 512ull);
  }
  // Ends the chain after the last garbage cluster, so the walk stops there by the FAT and not by a
  // loop check.
  SetFatEntry(damaged, g, previous, 0x0FFFFFF8);

  ::testing::internal::CaptureStderr();
  Listing listing = ListBothWalks(reader);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(listing.live, KeysOf(fixture.live));
  EXPECT_EQ(listing.deleted, KeysOf(fixture.deleted));
  // With more than 640 bad entries, a line for each would flood the output; after a few lines one
  // closing line speaks for the rest of the folder.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 20) << err;
  EXPECT_NE(err.find("Further damaged entries of folder \\Docs\\ are skipped without a line"),
            std::string::npos)
      << err;
}

// ---- sector sizes: the image's sectors must name the volume's clusters ----

TEST_F(MainImage, ImageSectorsLargerThanTheVolumesAreRefused) {
  FatFixture opened = fixture;
  // Changes a copy, so fixture keeps its true sector size. Extents start and end on whole image
  // sectors, and a 4096-byte sector cannot name a single 512-byte cluster.
  opened.sectorSize = 4096;
  ImageHandle image = OpenImage(opened);
  ASSERT_TRUE(image);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(QuickScanFat32(image.get(), 0, fixture.size, files, true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(files.empty());
  EXPECT_NE(
      err.find("Not scanned: sectors of 4096 bytes do not fit the FAT32 volume at byte 0, whose sectors are "
               "512 bytes"),
      std::string::npos)
      << err;

  test::TempDir out("qx-fat-sector");
  for (const char* command : {"recover", "quick"}) {
    std::vector<std::string> args = {command, fixture.image, "--sector-size", "4096"};
    // Only recover takes an output folder; quick gets the same arguments without it.
    if (std::string(command) == "recover") args.insert(args.end(), {"--out", out.Path() + "/files"});
    test::CommandResult run = test::RunQxscan(QXSCAN_PATH, args);
    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    EXPECT_NE(run.err.find("do not fit the FAT32 volume"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << command;
  }
  // The refusal has to come before any output is made, so even the folder must not exist.
  EXPECT_FALSE(std::filesystem::exists(out.Path() + "/files"));
}

TEST(PartitionedImage, ImageSectorsThatDivideTheVolumesAreAccepted) {
  FatFixture fixture;
  QX_REQUIRE_FIXTURE(test::PartitionedFat32With4KSectors(fixture));
  // Every volume sector is exactly eight image sectors, so each cluster border still falls on an
  // image sector.
  fixture.sectorSize = 512;  // the 4096-byte sectors of the volume, named as 512-byte ones
  std::vector<std::unique_ptr<CAbstractFile>> files;
  ExpectSameFiles(DeletedFound(fixture, &files), fixture.deleted);
  ASSERT_EQ(files.size(), 1u);
  // The same file gets a longer extent in the smaller unit: 5000 bytes are 10 sectors of 512 but 2
  // of 4096.
  EXPECT_EQ(files[0]->place->extents[0].length, (files[0]->size + 511) / 512);
}

// ---- clusters that follow each other are one extent ----

TEST_F(MainImage, ExistingFilesCarryOneExtentPerRunOfClusters) {
  ImageHandle image = OpenImage(fixture);
  ASSERT_TRUE(image);
  std::vector<std::unique_ptr<CAbstractFile>> files;
  ASSERT_TRUE(QuickScanFat32(image.get(), 0, fixture.size, files, /*listExisting=*/true));
  // The pointers refer to objects owned by files, which lives to the end of the test.
  std::map<std::string, const CAbstractFile*> existing;
  for (const auto& file : files)
    if (!file->deleted) existing[Utf16ToUtf8(file->GetPath())] = file.get();
  ASSERT_EQ(KeysOf(fixture.live).size(), existing.size());
  for (const auto& [path, content] : fixture.live) {
    // Fatal, because operator[] below would insert a null pointer for an absent path.
    ASSERT_EQ(existing.count(path), 1u) << path;
    EXPECT_TRUE(ReadFoundFile(fixture.image, 512, *existing[path]) == content) << path;
  }
  // 40 clusters in one run; two runs around C.bin's cluster.
  EXPECT_EQ(existing["\\Photos\\Лето 2024\\beach photo.jpg"]->place->extents.size(), 1u);
  EXPECT_EQ(existing["\\D fragmented file.bin"]->place->extents.size(), 2u);
}

// ---- files cross-linked at their first cluster ----

// A.bin's and C.bin's entries patched to start at the photo's first cluster:
// all three read the photo's chain (the FAT gives each of them those bytes,
// cut at its size), and none is left without its clusters.
TEST_F(MainImage, FilesCrossLinkedAtTheirFirstClusterAreRecoveredWithTheChainsBytes) {
  const std::string photoPath = "\\Photos\\Лето 2024\\beach photo.jpg";
  test::MemoryDiskReader reader(bytes);
  std::map<std::string, Fat32FileInfo> records;
  LiveWalk(reader, &records);
  const uint32_t shared = records[photoPath].firstCluster;
  // Data clusters are numbered from 2, so a smaller value would mean that the photo's record was
  // not found or has no cluster.
  ASSERT_GE(shared, 2u);
  std::string damaged = bytes;
  for (const char* name11 : {"A       BIN", "C       BIN"}) {
    const size_t entry = ShortEntryAt(damaged, name11);
    ASSERT_NE(entry, std::string::npos) << name11;
    auto* raw = reinterpret_cast<uint8_t*>(damaged.data() + entry);
    StoreLe16(raw + 20, static_cast<uint16_t>(shared >> 16));
    StoreLe16(raw + 26, static_cast<uint16_t>(shared & 0xFFFF));
  }
  // Declared before the image handle, so the handle is closed first when the test ends and the
  // folder goes after it.
  test::TempDir folder("qx-crosslinked");
  FatFixture patched = fixture;
  patched.image = folder.File("crosslinked.img");
  // The temporary stream is closed at the end of this statement, so all bytes are in the file
  // before it is opened below.
  std::ofstream(patched.image, std::ios::binary) << damaged;

  ImageHandle image = OpenImage(patched);
  ASSERT_TRUE(image) << tsk_error_get();
  std::vector<std::unique_ptr<CAbstractFile>> files;
  ASSERT_TRUE(QuickScanFat32(image.get(), 0, patched.size, files, /*listExisting=*/true));
  std::map<std::string, std::string> existing;
  for (const auto& file : files)
    if (!file->deleted) existing[Utf16ToUtf8(file->GetPath())] = ReadFoundFile(patched.image, 512, *file);
  const std::string& photo = fixture.live.at(photoPath);
  // Each file keeps the size in its own entry, 600 bytes for A.bin and 512 for C.bin, and so gets
  // that many bytes from the front of the photo.
  const std::map<std::string, std::string> expected = {
      {photoPath, photo}, {"\\A.bin", photo.substr(0, 600)}, {"\\C.bin", photo.substr(0, 512)}};
  for (const auto& [path, content] : expected) {
    ASSERT_EQ(existing.count(path), 1u) << path;
    EXPECT_TRUE(existing[path] == content) << path << " reads " << existing[path].size() << " other bytes";
  }
}

}  // namespace
}  // namespace qx
