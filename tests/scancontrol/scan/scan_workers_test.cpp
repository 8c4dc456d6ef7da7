// The scan workers on real images, with a recording window and the queued
// bridge: what each worker shows and in which order, the files it finds,
// the keep-awake count, the exclusion list and the search's percent.
#include <gtest/gtest.h>

#include "common/byte_order.h"

#include "platform/text/text_codec.h"
#include "scancontrol/scan/all_methods_thread.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/exclude_list.h"
#include "scancontrol/scan/partition_search_thread.h"
#include "scancontrol/scan/quick_scan_thread.h"
#include "scancontrol/scan/scan_notices.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Builds small FAT32, ext4 and HFS+ images, or a disk with its partition table wiped, attaches one
// to a fresh ScanHarness, selects a partition and runs a worker on it. The recorded window events,
// the result and the inhibitor's counts are then compared with what is expected. The order
// matters: Select comes before the start call, because the start calls get only h.env and take the
// partition from the window's selection. Three pure helpers (exclusion tokens, search percent,
// progress text) are checked on plain values without a harness.
constexpr uint64_t kMiB = 1024 * 1024;

// Both files are written first and gone.txt is deleted afterwards, so the image holds one live and
// one deleted file. The first step that fails ends the build and its status goes back to the
// caller.
FixtureStatus MakeExt4WithDeletion(const std::string& folder) {
  const std::string image = folder + "/ext4.img";
  Ext4Options options;
  options.sizeBytes = 32 * kMiB;
  FixtureStatus made = MakeExt4Image(
      image, options, {{"keep.txt", RandomBytes(7000, 5)}, {"gone.txt", RandomBytes(20000, 6)}});
  if (!made.ok()) return made;
  return DeleteExt4Files(image, {"gone.txt"});
}

// A null result gives an empty list, so a caller can look for a path without checking first that a
// session left a result.
std::vector<std::string> Paths(const CScannerRezult* result) {
  std::vector<std::string> paths;
  if (result)
    for (CAbstractFile* file : result->SnapshotFiles()) paths.push_back(Utf16ToUtf8(file->GetPath()));
  return paths;
}

bool HasPath(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(ExcludeList, TokensAsTheyStand) {
  struct Case {
    std::optional<std::u16string> setting;
    std::vector<std::u16string> expected;
  };
  // An absent setting gives the defaults xml and html, while a present but empty one excludes
  // nothing. Empty tokens are dropped, so ";;jpg;;png;" gives two entries, but blanks and letter
  // case inside a token stay: " JPG " is not trimmed to "jpg".
  const std::vector<Case> cases = {
      {std::nullopt, {u"xml", u"html"}},  {u"", {}}, {u"jpg", {u"jpg"}}, {u";;jpg;;png;", {u"jpg", u"png"}},
      {u" JPG ;Tif", {u" JPG ", u"Tif"}},
  };
  for (const Case& c : cases) {
    LoadExcludeList(c.setting);
    EXPECT_EQ(ExcludedExtensions(), c.expected) << Utf16ToUtf8(c.setting.value_or(u"(absent)"));
  }
  // The list outlives this test. Without the clear, the last case's " JPG " and "Tif" would still
  // be excluded in whatever runs next in the process.
  ExcludedExtensions().clear();
}

TEST(PartitionSearchPercent, NeverDividesByZeroNorPasses100) {
  struct Case {
    uint64_t current, end;
    int32_t percent;
  };
  // A zero end gives 0 whatever the position, and 80 of 10 is capped at 100. The last row rules
  // out a plain current * 100 in 64 bits: the product wraps to 2^64 - 200, and dividing that by
  // the end would give 0 instead of 99. Floating point would round the ratio to 1 and give 100.
  for (const Case& c : std::vector<Case>{{0, 0, 0},
                                         {5, 0, 0},
                                         {0, 10, 0},
                                         {5, 10, 50},
                                         {10, 10, 100},
                                         {80, 10, 100},
                                         {UINT64_MAX - 1, UINT64_MAX, 99}})
    EXPECT_EQ(SearchPercent(c.current, c.end), c.percent) << c.current << " of " << c.end;
}

TEST(DeepScanProgressText, ElapsedRemainingAndBlocks) {
  EXPECT_EQ(DurationText(0), u"<1m");
  // Exactly one minute still reads as "<1m". From an hour on the minutes have two digits: 3900 s
  // is 65 minutes, hence 1h05m.
  EXPECT_EQ(DurationText(60), u"<1m");
  EXPECT_EQ(DurationText(3900), u"1h05m");
  EXPECT_EQ(DurationText(3900, u"~"), u"~1h05m");
  // Half done after 65 minutes: as long again remains.
  EXPECT_EQ(Utf16ToUtf8(DeepScanProgressText(3900, 512 * 1000, 512 * 2000)),
            "1h05m elapsed, ~1h05m remain, block 1000 of 2000 ");
  // With nothing done there is no speed to project from, so the remaining time reads "<1m" without
  // the "~" of an estimate. Blocks are 512 bytes: 4096 / 512 = 8.
  EXPECT_EQ(Utf16ToUtf8(DeepScanProgressText(30, 0, 4096)), "<1m elapsed, <1m remain, block 0 of 8 ");
}

class QuickScanWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(CachedFixture("scan-fat32-deletions", MakeFat32WithDeletions, fatFolder_));
    QX_REQUIRE_FIXTURE(CachedFixture("scan-ext4-deletion", MakeExt4WithDeletion, extFolder_));
  }
  std::string fatFolder_, extFolder_;
};

TEST_F(QuickScanWorker, FindsDeletedFilesByFileSystemTypeWithItsNotices) {
  struct Case {
    std::string image;
    std::string expectedPath;
    bool fat32Code;
  };
  for (const Case& c : std::vector<Case>{{fatFolder_ + "/fat32.img", "\\DOCS\\second gone.bin", true},
                                         {extFolder_ + "/ext4.img", "\\gone.txt", false}}) {
    // A new harness for each image starts the events, the log and the hold counts from nothing,
    // which the exact comparisons below rely on.
    ScanHarness h;
    CPart* part = h.Attach(c.image, 1);
    ASSERT_NE(part, nullptr);
    h.Select(*part);
    h.Run([&] { return StartQuickScan(h.env); });
    const std::vector<std::string> paths = Paths(h.frame.CurrentResult());
    EXPECT_TRUE(HasPath(paths, c.expectedPath)) << c.image;
    // Checked in both directions: the FAT32 walk must leave its mark in the log for the FAT image
    // and must not for the ext4 one.
    EXPECT_EQ(h.log.find("Quick FAT32") != std::string::npos, c.fat32Code) << h.log;
    EXPECT_EQ(h.frame.CurrentResult()->kind, ScanKindQuick);
    EXPECT_EQ(h.frame.CurrentResult()->scanning.load(), 0u);
    // Existing files of the image (not mounted here) are listed too.
    EXPECT_GE(paths.size(), 2u);
    const std::string name = Utf16ToUtf8(h.frame.SelectedPartitionName());
    // Only keeps the events of the named kinds in their order, and the whole list is compared. A
    // second "files", a missing status line or a notice in another place therefore fails the test.
    EXPECT_EQ(h.frame.Only({"status", "files", "tray", "message"}),
              (std::vector<std::string>{"status Getting ready...",
                                        "status Quick scan: " + name + ", 0 file chunks scanned", "files",
                                        "tray Quick Scan finished"}))
        << c.image;
    EXPECT_EQ(h.inhibitor.acquired, 1);
    EXPECT_EQ(h.inhibitor.released, 1);
  }
}

TEST_F(QuickScanWorker, NothingFoundEndsTheSessionWithTheNoFilesMessage) {
  // A volume without any file: the walk finds nothing.
  TempDir dir;
  const std::string image = dir.Path() + "/empty.img";
  FatOptions options;
  options.sizeBytes = 40 * kMiB;
  QX_REQUIRE_FIXTURE(MakeFatImage(image, options, {}));
  ScanHarness h;
  CPart* part = h.Attach(image, 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  h.Run([&] { return StartQuickScan(h.env); });
  EXPECT_TRUE(h.frame.Saw("message No files: No deleted files found after quick scanning"));
  EXPECT_EQ(h.frame.Mode(), kModeNoDrive);
  EXPECT_EQ(h.frame.CurrentResult(), nullptr);
  EXPECT_FALSE(h.frame.Saw("tray Quick Scan finished"));
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

// The image is valid until two edits are made in memory, after which it is written back and
// attached. Both are needed: the first makes the named root unreachable, the second empties the
// place where the root folder really was.
TEST_F(QuickScanWorker, AFat32RootThatCannotBeReadIsToldToTheUser) {
  // The boot sector names a root cluster past the volume, and cluster 2
  // holds no folder: the list is empty, and the user learns why.
  TempDir dir;
  const std::string image = dir.Path() + "/fat32.img";
  FatOptions options;
  options.sizeBytes = 40 * kMiB;
  QX_REQUIRE_FIXTURE(MakeFatImage(image, options, {{"a.bin", RandomBytes(3000, 5)}}));
  std::string bytes = ReadFile(image);
  auto* boot = reinterpret_cast<uint8_t*>(bytes.data());
  // Offset 44 of a FAT32 boot sector holds the root folder's cluster, little-endian. 0x0FFFFFF0 is
  // 268435440, the number the message must show below.
  StoreLe32(boot + 44, 0x0FFFFFF0);
  const uint64_t sector = LoadLe16(boot + 11);
  // Cluster 2 is the first data cluster and starts after the reserved sectors (offset 14) and all
  // FAT copies (count at 16, sectors per copy at 36). With 32 reserved sectors and 2 copies of
  // 600, it would be sector 32 + 1200 = 1232.
  const uint64_t firstData = LoadLe16(boot + 14) + uint64_t{boot[16]} * LoadLe32(boot + 36);
  // Offset 13 is the number of sectors per cluster, so exactly one cluster is zeroed. The sector
  // numbers are multiplied by the sector size to get byte positions.
  std::fill(bytes.begin() + firstData * sector, bytes.begin() + (firstData + boot[13]) * sector, '\0');
  WriteFile(image, bytes);
  ScanHarness h;
  CPart* part = h.Attach(image, 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  h.Run([&] { return StartQuickScan(h.env); });
  bool told = false;
  // The volume's name stands between the two checked pieces and is left out of the comparison. The
  // message must begin with the first piece and contain the second.
  for (const std::string& event : h.frame.events)
    told |= event.rfind("message Quick Scan: The root folder of ", 0) == 0 &&
            event.find("cannot be read: the boot sector names cluster 268435440") != std::string::npos;
  EXPECT_TRUE(told) << ::testing::PrintToString(h.frame.events);
}

// The quick scan leaves a mounted HFS+ volume alone (the walk of a live
// catalog would only list what the mount shows); unmounted, it is walked.
// The partition is marked mounted by its mount path, as the drive list does.
TEST(QuickScanHfs, AMountedHfsPlusVolumeIsLeftAlone) {
  TempDir dir;
  const std::string image = dir.Path() + "/hfsplus.raw";
  // With -c the unpacked image goes to standard output, so the packed fixture in the source tree
  // stays as it is.
  CommandResult unpacked =
      RunCommand({"gunzip", "-c", std::string(QX_SOURCE_DIR) + "/tests/fixtures/external/hfsplus.raw.gz"});
  ASSERT_TRUE(unpacked.Ok() && !unpacked.out.empty()) << unpacked.Describe();
  WriteFile(image, unpacked.out);
  for (bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "mounted" : "not mounted");
    ScanHarness h;
    CPart* part = h.Attach(image, 1);
    ASSERT_NE(part, nullptr);
    if (mounted) part->mountPath = dir.Path();
    h.Select(*part);
    h.Run([&] { return StartQuickScan(h.env); });
    // Both rounds attach the same image and differ only in the mount path, so the "No files"
    // message must appear exactly when that path is set.
    EXPECT_EQ(h.frame.Saw("message No files: No deleted files found after quick scanning"), mounted);
    if (!mounted) {
      ASSERT_NE(h.frame.CurrentResult(), nullptr);
      EXPECT_FALSE(Paths(h.frame.CurrentResult()).empty());
    }
  }
}

// The protected-data step of the service client, faked: one record of a
// deleted file in file-system blocks.
class FakeProtectedData final : public ProtectedDataScan {
 public:
  explicit FakeProtectedData(MainFrameState& frame) : frame_(frame) {}
  bool HasProtectedData(CPart&) override { return has; }
  void ProtectedDataThread(ScanJob& job, CPart* partition) override {
    calls.push_back(partition);
    // Notes how many files the result already holds when this step runs, which tells the test
    // whether it came before the quick scan. No result counts as 0.
    quickScanFilesBefore = job.result ? job.result->FileCount() : 0;
  }
  bool has = true;
  std::vector<CPart*> calls;
  // Starts at a value other than the expected 0, so the check for 0 cannot pass when the step
  // never ran.
  size_t quickScanFilesBefore = 99;

 private:
  MainFrameState& frame_;
};

TEST_F(QuickScanWorker, AllMethodsOnOnePartitionRunsEveryStepInOrder) {
  for (bool hasProtected : {true, false}) {
    ScanHarness h;
    FakeProtectedData protectedData(h.frame);
    protectedData.has = hasProtected;
    h.env.protectedData = &protectedData;
    CPart* part = h.Attach(fatFolder_ + "/fat32.img", 1);
    ASSERT_NE(part, nullptr);
    h.Select(*part);
    h.Run([&] { return StartAllMethods(h.env); });
    CScannerRezult* result = h.frame.CurrentResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->kind, ScanKindAllMethods);
    EXPECT_EQ(result->completed, 1u);
    EXPECT_EQ(result->scanning.load(), 0u);
    EXPECT_EQ(result->GetDeepScanner(), nullptr);
    EXPECT_TRUE(HasPath(Paths(result), "\\gone file.txt"));
    // The protected step comes first, before the quick scan found anything.
    EXPECT_EQ(protectedData.calls.size(), hasProtected ? 1u : 0u);
    if (hasProtected) {
      EXPECT_EQ(protectedData.quickScanFilesBefore, 0u);
    }
    // One hold for the whole sequence; no finish notice of a nested worker.
    EXPECT_EQ(h.inhibitor.acquired, 1);
    EXPECT_EQ(h.inhibitor.released, 1);
    EXPECT_FALSE(h.frame.Saw("tray Quick Scan finished"));
    EXPECT_FALSE(h.frame.Saw("tray Deep Scan finished"));
    const std::string name = Utf16ToUtf8(h.frame.SelectedPartitionName());
    // The two saves show that the result is stored after the quick scan and again after the deep
    // scan. The list is the same with and without protected data, since the fake step records no
    // window event.
    EXPECT_EQ(h.frame.Only({"mode", "status", "save"}),
              (std::vector<std::string>{"mode 2", "status Getting ready...",
                                        "status Quick scan: " + name + ", 0 file chunks scanned", "save",
                                        "status Deep scanning volume " + name, "save"}));
  }
}

TEST_F(QuickScanWorker, AStopBeforeTheSequenceLeavesNoResultBehind) {
  ScanHarness h;
  CPart* part = h.Attach(fatFolder_ + "/fat32.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  // The stop is set before the worker starts, so the sequence meets it at once and must leave no
  // result.
  h.frame.stopRequested = 1;
  h.Run([&] { return StartAllMethods(h.env); });
  EXPECT_EQ(h.frame.CurrentResult(), nullptr);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

TEST(AllMethodsWorker, WithoutAPartitionReturnsToTheStartPage) {
  ScanHarness h;
  h.Run([&] { return StartAllMethods(h.env); });
  EXPECT_EQ(h.frame.Mode(), kModeNoDrive);
  EXPECT_EQ(h.frame.CurrentResult(), nullptr);
  EXPECT_EQ(h.inhibitor.acquired, 0);
}

// A sink that asks to cancel at the first progress it gets.
class CancellingSink final : public ProgressSink {
 public:
  explicit CancellingSink(UPWorkerContext& context) : context_(context) {}
  // Cancelling is only a flag in the context. The worker has to look at it after reporting
  // progress, so the search ends from within its own run.
  void SetPos(int) override { context_.terminating = true; }
  void SetText(const std::u16string&) override {}
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}

 private:
  UPWorkerContext& context_;
};

FixtureStatus MakeDiskWithZeroedTable(const std::string& folder) {
  // A 150 MiB FAT32 volume (lost partitions must pass 128 MiB) at 1 MiB of
  // a disk whose table is gone.
  const std::string volume = folder + "/volume.img";
  FatOptions options;
  options.sizeBytes = 150 * kMiB;
  FixtureStatus made = MakeFatImage(volume, options, {{"A.TXT", RandomBytes(4000, 7)}});
  if (!made.ok()) return made;
  const std::string disk = folder + "/disk.img";
  // The partition starts at sector 2048 and is 150 * 2048 sectors long. At 512 bytes each that is
  // 1 MiB and 150 MiB, matching the offset at which the volume is copied in.
  made = MakePartitionedImage(disk, 160 * kMiB, PartitionTable::kMbr, {{2048, 150 * 2048, "c", ""}});
  if (!made.ok()) return made;
  made = WriteImageAt(disk, volume, kMiB);
  if (!made.ok()) return made;
  std::remove(volume.c_str());
  // From offset 446 the first sector holds four 16-byte partition entries and the 2-byte
  // signature: 64 + 2 = 66 bytes, up to the sector's end at 512. The volume at 1 MiB is untouched.
  return PatchBytes(disk, 446, std::string(66, '\0'));
}

TEST(PartitionSearchWorker, FindsTheLostVolumeAndAStopAddsNothing) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("scan-zeroed-table", MakeDiskWithZeroedTable, folder));
  for (bool cancel : {false, true}) {
    ScanHarness h;
    CPart* whole = h.Attach(folder + "/disk.img");
    ASSERT_NE(whole, nullptr);
    h.Select(*whole);
    UPWorkerContext context;
    CancellingSink sink(context);
    // Without a cancel the context keeps its own dialog value. The sink is attached only in the
    // second round, where the first position shown ends the search.
    if (cancel) context.dialog = &sink;
    bool completed = false;
    h.RunThread([&] { completed = PartitionSearchThread(h.env, whole, &context); });
    EXPECT_EQ(completed, !cancel);
    std::vector<uint64_t> lost;
    for (CPart* part : whole->disk->Partitions())
      if (part->IsLostPartition()) lost.push_back(part->fsOffset);
    // The found partition must begin at the volume's first byte, 1 MiB into the disk. A cancelled
    // search must leave the disk's partition list without any lost entry.
    EXPECT_EQ(lost, cancel ? std::vector<uint64_t>{} : std::vector<uint64_t>{kMiB});
    EXPECT_EQ(h.frame.Saw("tray Search for lost partitions finished"), !cancel);
    EXPECT_EQ(h.frame.searchRunning.load(), 0);
    EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
  }
}

}  // namespace
}  // namespace qx::test
