// Quick scan of NTFS and exFAT images, which only a FUSE mount can fill
// (ntfs-3g, exfat-fuse): needs root and FUSE, skipped with the reason where
// the machine has neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Checks what a quick scan reports against the contents written into freshly made images. In the
// scan tests a fixture makes the image, OpenImage opens it, and QuickScanAll returns the files,
// which are then looked up by name or path. Bytes are compared by reading the reported extents
// from the image, or through the file system where a file has none. The lookup pointers are
// borrowed from the scan's result, so that vector has to outlive them.
constexpr uint64_t kMiB = 1024 * 1024;

std::string BigContent() { return NtfsBigContent(); }
std::string StreamOwnerContent() { return NtfsStreamOwnerContent(); }
std::string SparseContent() { return NtfsSparseContent(); }

// The first match in scan order wins, so this suits names that occur once in an image. The pointer
// belongs to `files`; nullptr means no match, which is also how a test shows that a file was not
// offered.
const CAbstractFile* FindByName(const std::vector<std::unique_ptr<CAbstractFile>>& files,
                                const std::string& name) {
  for (const auto& file : files) {
    if (PathEndsWithName(PathOf(*file), name)) return file.get();
  }
  return nullptr;
}

TEST(NtfsQuickScan, FindsDeletedFilesWithOnlyTheirOwnData) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs);
  // Takes the image path and the file system's geometry, not the file system object; ReadFileData
  // below is the other way to the bytes.
  auto read = [&](const CAbstractFile& file) {
    return ReadFoundBytes(image, file, fs.SectorSize(), fs.blockSize, fs.fsOffset);
  };

  const CAbstractFile* big = FindByName(files, "big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 300000u);
  // Digests are compared so that a mismatch prints two short strings instead of 300000 bytes.
  EXPECT_EQ(Md5Hex(read(*big)), Md5Hex(BigContent()));

  // The named stream's runs must not be appended to the file's data.
  const CAbstractFile* owner = FindByName(files, "owner.bin");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->size, 50000u);
  EXPECT_EQ(Md5Hex(read(*owner)), Md5Hex(StreamOwnerContent()));

  // Sparse runs are holes that read as zeros, not block 0.
  const CAbstractFile* sparse = FindByName(files, "sparse.bin");
  ASSERT_NE(sparse, nullptr);
  // The size counts the hole too: 65536 + 1048576 + 65536 = 1179648 bytes.
  EXPECT_EQ(sparse->size, SparseContent().size());
  // The digest alone would also accept a run of real blocks full of zeros, so the hole has to show
  // up as an extent of its own.
  bool hasHole = false;
  for (const FileExtent& extent : sparse->place->extents) hasHole |= extent.start == kHoleStart;
  EXPECT_TRUE(hasHole);
  EXPECT_EQ(Md5Hex(read(*sparse)), Md5Hex(SparseContent()));

  // Data kept inside the file record has no extents: it is read through
  // the file system.
  const CAbstractFile* small = FindByName(files, "small.txt");
  ASSERT_NE(small, nullptr);
  // Either form of "no extents" is accepted; the null test comes first because `place` is
  // dereferenced after it.
  EXPECT_TRUE(small->place == nullptr || small->place->extents.empty());
  std::string bytes(small->size, '\0');
  // The return value is the number of bytes read, so a short read fails here even if the buffer
  // looks plausible.
  EXPECT_EQ(fs.ReadFileData(*small, 0, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes, "tiny resident text");
  EXPECT_EQ(FindByName(files, "keep.bin"), nullptr);
}

TEST(NtfsQuickScan, FindsEveryDeletedFileThatFlsListsWithData) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto files = QuickScanAll(*opened->fs);
  std::map<std::string, const CAbstractFile*> byPath;
  // With equal paths the last file wins, which is enough here because only the presence of a path
  // is tested.
  for (const auto& file : files) byPath[PathOf(*file)] = file.get();
  for (const FlsEntry& entry : FlsDeleted(image)) {
    // Streams (name:stream) are not files of their own; empty files hold nothing.
    if (!entry.regular || entry.size == 0 || entry.path.find(':') != std::string::npos) continue;
    std::string path = entry.path;
    size_t orphan = path.find("$OrphanFiles");
    // The scan puts orphans under another folder name than fls does, so the 12 characters of
    // "$OrphanFiles" are swapped before the lookup: "$OrphanFiles/a.bin" becomes "Unknown
    // folder/a.bin".
    if (orphan != std::string::npos) path.replace(orphan, 12, "Unknown folder");
    EXPECT_TRUE(byPath.count(path)) << entry.path << " listed by fls but not found";
  }
}

// NTFS holding one file whose four times are FILETIME 0 (never set), written
// through ntfs-3g's "system.ntfs_times" attribute.
FixtureStatus NtfsZeroTimeImage(std::string& image) {
  return MountFilledNtfsImage(
      "ntfs-zero-time", 8 * kMiB, {},
      [](const std::string& mountPoint) {
        const std::string file = mountPoint + "/undated.bin";
        // The file must exist before its attribute can be set, and a write after that would stamp
        // new times over the zeros.
        WriteFile(file, RandomBytes(5000, 41));
        const uint64_t never[4] = {0, 0, 0, 0};  // creation, modification, access, change
        // All four 64-bit times go in one 32-byte value. A refusal is reported as unavailable, not
        // failed, since it says nothing about the scan.
        if (setxattr(file.c_str(), "system.ntfs_times", never, sizeof never, 0) != 0)
          return FixtureStatus::Unavailable("ntfs-3g does not set system.ntfs_times here");
        return FixtureStatus::Ok();
      },
      nullptr, image);
}

TEST(NtfsQuickScan, ATimeOfZeroStaysZero) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsZeroTimeImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  // undated.bin is never deleted, so a scan for deleted files alone would not list it.
  auto files = QuickScanAll(*opened->fs, /*includeExisting=*/true);
  const CAbstractFile* undated = FindByName(files, "undated.bin");
  ASSERT_NE(undated, nullptr);
  // FILETIME counts from 1601, so a plain conversion of 0 to Unix time would give -11644473600; an
  // unset time has to stay 0 instead.
  EXPECT_EQ(undated->time, 0);
  const CVarObj* created = undated->FindAttribute(CreationTime);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(*created, CVarObj::MakeTime(0));

  // As the driver prints it: the time column of its row.
  test::CommandResult run = test::RunQxscan(QXSCAN_PATH, {"quick", image, "--all"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  bool seen = false;
  for (const auto& row : test::SplitTsv(run.out)) {
    // The length test guards row[5] and row[4] against short rows. The program prints paths with
    // backslashes, unlike PathOf.
    if (row.size() < 6 || row[5] != "\\undated.bin") continue;
    seen = true;
    EXPECT_EQ(row[4], "0");
  }
  // Without this, output that lacks the row altogether would pass.
  EXPECT_TRUE(seen) << run.out;
}

struct ExfatCase {
  int sectorSize;
};

// The parameter is the sector size in bytes, used both to make the image and to open it.
class ExfatQuickScan : public ::testing::TestWithParam<int> {};

TEST_P(ExfatQuickScan, OwnWalkFindsDeletedFilesWithTheirBytes) {
  int sectorSize = GetParam();
  std::string folder;
  // The order matters: the checks below pick the deleted files by index 0, 1 and 3, and index 2 is
  // the one kept. Each file has its own seed, so swapped contents show up in the digest.
  std::vector<ImageFile> files = {{"DCIM/100/photo1.bin", RandomBytes(123456, 41)},
                                  {"DCIM/100/photo2.bin", RandomBytes(7777, 42)},
                                  {"DCIM/keep.bin", RandomBytes(5555, 43)},
                                  {"deep/a/b/c/d/e/f.bin", RandomBytes(9999, 44)}};
  // The sector size is part of the cache name ("exfat512", "exfat4096"), so the two cases never
  // share an image. Deleting inside the builder means the cached image already has its final
  // state.
  QX_REQUIRE_FIXTURE(CachedFixture(
      "exfat" + std::to_string(sectorSize),
      [&](const std::string& into) {
        ExfatOptions options;
        options.sizeBytes = 32 * kMiB;
        options.sectorSize = sectorSize;
        FixtureStatus made = MakeExfatImage(into + "/exfat.img", options, files);
        if (!made.ok()) return made;
        return DeleteExfatFiles(into + "/exfat.img",
                                {"DCIM/100/photo1.bin", "DCIM/100/photo2.bin", "deep/a/b/c/d/e/f.bin"});
      },
      folder));
  std::string image = folder + "/exfat.img";
  auto opened = OpenImage(image, 0, sectorSize);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  ASSERT_EQ(fs.FsInfo()->ftype, TSK_FS_TYPE_EXFAT);
  auto found = QuickScanAll(fs);
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : found) byPath[PathOf(*file)] = file.get();
  for (int i : {0, 1, 3}) {
    std::string path = "/" + files[i].path;
    // Must stop the test on a missing path: byPath[path] would otherwise insert a null pointer,
    // which the next lines dereference.
    ASSERT_TRUE(byPath.count(path)) << path;
    EXPECT_EQ(byPath[path]->deleted, 1);
    EXPECT_EQ(Md5Hex(ReadFoundBytes(image, *byPath[path], fs.SectorSize(), fs.blockSize, fs.fsOffset)),
              Md5Hex(files[i].content))
        << path;
  }
  EXPECT_FALSE(byPath.count("/DCIM/keep.bin"));
  // With existing files included, the kept file is there as allocated.
  auto all = QuickScanAll(fs, true);
  bool keepFound = false;
  for (const auto& file : all)
    keepFound |= PathOf(*file) == "/DCIM/keep.bin" && file->condition == ConditionAllocated;
  EXPECT_TRUE(keepFound);
}

INSTANTIATE_TEST_SUITE_P(Sectors, ExfatQuickScan, ::testing::Values(512, 4096));

// A quick scan (existing files included) offers the user's files only: not
// NTFS's metafiles ($MFT, $LogFile, $Bitmap, ..., the files below $Extend)
// nor the entries of exFAT's allocation bitmap and up-case table. A user's
// file whose name looks like one of them is still offered.
TEST(QuickScanOwnFiles, TheFileSystemsOwnFilesAreNotOfferedAmongTheUsers) {
  struct Case {
    const char* name;
    std::function<FixtureStatus(const std::string&)> make;
    std::vector<std::string> gone;
    std::map<std::string, uint64_t> kept;  // path and size
  };
  // These lengths are repeated as the expected sizes in the `kept` lists below, so change both
  // together.
  const std::string lookAlike = RandomBytes(3000, 51), note = RandomBytes(2500, 52);
  const Case cases[] = {
      {"ntfs",
       [&](const std::string& image) {
         NtfsOptions options;
         options.sizeBytes = 8 * kMiB;
         return MakeNtfsImage(image, options, {{"$Notes.txt", lookAlike}, {"Docs/note.bin", note}});
       },
       {"/$MFT", "/$MFTMirr", "/$LogFile", "/$Bitmap", "/$Boot", "/$Secure", "/$UpCase", "/$AttrDef",
        "/$Volume", "/$BadClus"},
       {{"/$Notes.txt", 3000}, {"/Docs/note.bin", 2500}}},
      {"exfat",
       [&](const std::string& image) {
         ExfatOptions options;
         options.sizeBytes = 8 * kMiB;
         return MakeExfatImage(image, options, {{"$UPCASE_TABLE", lookAlike}, {"Docs/note.bin", note}});
       },
       {"/$ALLOC_BITMAP", "/$VOLUME_GUID"},
       {{"/$UPCASE_TABLE", 3000}, {"/Docs/note.bin", 2500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder;
    const FixtureStatus made = CachedFixture(
        std::string("own-files-") + c.name, [&](const std::string& into) { return c.make(into + "/fs.img"); },
        folder);
    // An image that cannot be made on this machine drops only its own case and the loop goes on; a
    // failed one ends the test.
    ASSERT_NE(made.kind, FixtureStatus::Kind::kFailed) << made.message;
    if (!made.ok()) {
      std::printf("%s skipped: %s\n", c.name, made.message.c_str());
      continue;
    }
    const std::string image = folder + "/fs.img";
    auto opened = OpenImage(image);
    ASSERT_TRUE(opened->fs) << opened->error;
    // Keeps every size seen for a path, so two entries with the same path stay visible. Sizes are
    // copied because the scan's result is gone after the loop.
    std::map<std::string, std::vector<uint64_t>> byPath;
    for (const auto& file : QuickScanAll(*opened->fs, /*includeExisting=*/true))
      byPath[PathOf(*file)].push_back(file->size);
    for (const std::string& path : c.gone) EXPECT_EQ(byPath.count(path), 0u) << path;
    // rfind with position 0 matches only at the start, so 0 means the path lies below /$Extend/.
    for (const auto& [path, sizes] : byPath) EXPECT_NE(path.rfind("/$Extend/", 0), 0u) << path;
    // Exactly one entry of the right size is allowed. For exFAT this also covers the up-case
    // table, whose name the user's file takes: a second entry would give two sizes instead of
    // {3000}. A missing path gives an empty list and fails too.
    for (const auto& [path, size] : c.kept) EXPECT_EQ(byPath[path], std::vector<uint64_t>{size}) << path;
  }
}

}  // namespace
}  // namespace qx::test
