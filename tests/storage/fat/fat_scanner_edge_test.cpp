// The quick and deleted-file scanners on volumes planted in memory: the
// free-cluster and reuse rules for deleted files and folders, deleted
// folders that cannot be entered, and the found files built from the
// records.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "platform/text/text_codec.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_deleted_runs.h"
#include "storage/fat/fat32_quick_scanner.h"
#include "tests/storage/fat/planted_volume.h"

namespace qx {
namespace {

using test::DotEntry;
using test::FileEntry;
using test::PlantedVolume;

// Plants folders, entries and FAT links in a small in-memory volume and checks which clusters,
// paths and found files come out of it. RunScan does the live walk, then the deleted one, and
// returns the records of both; tests about found files drive the scanners themselves and pass them
// to the collecting functions. Entries are written with SetFolder and clusters are marked as used
// with SetFat, and a cluster without such a mark counts as free. Clusters are 4096 bytes and the
// root folder is cluster 2.
struct Scan {
  std::vector<Fat32FileInfo> live;
  std::vector<Fat32FileInfo> deleted;
};

// Builds new scanners on each call, so a test can change the volume and scan again without state
// from the first run.
Scan RunScan(PlantedVolume& volume) {
  Scan scan;
  Fat32QuickScanner quick(volume, DefaultFat32NamingOptions(), true);
  quick.Start();
  for (; !quick.IsEnd(); quick.Next()) {
    scan.live.emplace_back();
    quick.GetCurrent(scan.live.back());
  }
  Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner();
  EXPECT_NE(deleted, nullptr);
  // Returns the live records alone after the failed expectation, so the null pointer is not
  // followed.
  if (!deleted) return scan;
  for (deleted->Start(); !deleted->IsEnd(); deleted->Next()) {
    scan.deleted.emplace_back();
    deleted->GetCurrent(scan.deleted.back());
  }
  return scan;
}

// Reduces the pieces to cluster numbers in file order, so a test can compare a whole chain at
// once.
std::vector<uint32_t> Clusters(const Fat32FileInfo& info) {
  std::vector<uint32_t> clusters;
  for (const Fat32Piece& piece : info.pieces) clusters.push_back(piece.cluster);
  return clusters;
}

TEST(DeletedFiles, DataIsTakenFromTheFreeClustersPassingThoseTheFatGivesOut) {
  PlantedVolume volume;
  // The literal is split because a hex escape takes every hex digit that follows, and the E of
  // ELETED is one. 10000 bytes need three clusters of 4096.
  volume.SetFolder(2, {FileEntry("\xE5" "ELETED BIN", 100, 10000)});
  Scan scan = RunScan(volume);
  ASSERT_EQ(scan.deleted.size(), 1u);
  EXPECT_EQ(scan.deleted[0].path, "\\_ELETED.BIN");
  EXPECT_EQ(Clusters(scan.deleted[0]), (std::vector<uint32_t>{100, 101, 102}));

  volume.SetFolder(2, {FileEntry("\xE5" "ELETED BIN", 100, 10000), FileEntry("LIVE    BIN", 102, 100)});
  // The mark in the FAT makes 102 a used cluster; the deleted file's run has to step over it and
  // take 103.
  volume.SetFat(102, PlantedVolume::kEndOfChain);
  scan = RunScan(volume);
  ASSERT_EQ(scan.live.size(), 1u);
  ASSERT_EQ(scan.deleted.size(), 1u);
  // Cluster 102 is the live file's: the deleted data went on after it.
  EXPECT_EQ(Clusters(scan.deleted[0]), (std::vector<uint32_t>{100, 101, 103}));

  // A found file made from the first cluster alone (the rebuilds' rule)
  // covers the whole size from there: 20 sectors of 512 bytes.
  Fat32DiskArea area{0, volume.GetSize(), 512};
  auto file = MakeFileFromFat32Entry(scan.deleted[0], false, area);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->place->extents.size(), 1u);
  EXPECT_EQ(file->place->extents[0].start, volume.ClusterOffset(100) / 512);
  // The size rounded up to sectors: 10000 / 512 is 19.5, so 20.
  EXPECT_EQ(file->place->extents[0].length, 20u);
  EXPECT_EQ(file->size, 10000u);
  EXPECT_EQ(file->place->unit, DeviceSectors);
}

TEST(DeletedFiles, ALiveFileOnTheFirstClusterUnderAnotherNameIsAChild) {
  PlantedVolume volume;
  // Both entries name cluster 50, and the FAT marks it as used for the live one.
  volume.SetFolder(2, {FileEntry("\xE5OTO    JPG", 50, 5000), FileEntry("OTHER   JPG", 50, 3000)});
  volume.SetFat(50, PlantedVolume::kEndOfChain);
  Scan scan = RunScan(volume);
  ASSERT_EQ(scan.deleted.size(), 1u);
  ASSERT_EQ(scan.deleted[0].children.size(), 1u);
  EXPECT_EQ(scan.deleted[0].children[0].path, "\\OTHER.JPG");

  // Mode 2 builds nothing for a file whose data another file took.
  Fat32QuickScanner quick(volume, DefaultFat32NamingOptions(), true);
  quick.Start();
  std::vector<std::unique_ptr<CAbstractFile>> files;
  Fat32DiskArea area{0, volume.GetSize(), 512};
  // Runs the live walk to its end without adding files, which the deleted walk needs done first;
  // the final check on an empty list covers this mode too.
  CollectFat32Files(area, quick, files, kCollectWalkOnly);
  quick.DeletedFilesScanner()->Start();
  CollectFat32Files(area, *quick.DeletedFilesScanner(), files, kCollectFromFirstCluster);
  EXPECT_TRUE(files.empty());
}

TEST(DeletedFiles, ADeletedFileWithoutAClusterGivesNoFoundFile) {
  PlantedVolume volume;
  // A size without a first cluster: the walk still yields the record, but with no pieces, and the
  // maker returns null for it.
  volume.SetFolder(2, {FileEntry("\xE5OCUMENTTXT", 0, 5000)});
  Scan scan = RunScan(volume);
  ASSERT_EQ(scan.deleted.size(), 1u);
  EXPECT_TRUE(scan.deleted[0].pieces.empty());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(MakeFileFromFat32Entry(scan.deleted[0], false, Fat32DiskArea{0, volume.GetSize(), 512}));
  ::testing::internal::GetCapturedStderr();
}

TEST(DeletedFolders, AreEnteredOnlyWhenTheyStillStartWithTheirDotEntry) {
  PlantedVolume volume;
  volume.SetFolder(2, {
                          FileEntry("\xE5OLDER1    ", 200, 0, 0x10),  // its cluster holds no "."
                          FileEntry("\xE5OLDER2    ", 300, 0, 0x10),  // a live file starts there
                          FileEntry("LIVE    BIN", 300, 100),
                          FileEntry("\xE5OLDER3    ", 400, 0, 0x10),
                      });
  volume.SetFat(300, PlantedVolume::kEndOfChain);
  // STRAY and WRONG are planted as bait: either path in the result would show that a folder was
  // entered that should have been left alone.
  volume.SetFolder(200, {FileEntry("STRAY   TXT", 210, 100)});
  volume.SetFolder(300, {DotEntry(false, 300), DotEntry(true, 0), FileEntry("WRONG   TXT", 310, 100)});
  volume.SetFolder(400, {DotEntry(false, 400), DotEntry(true, 0), FileEntry("\xE5" "ANISH  TXT", 410, 100),
                         FileEntry("\xE5UB        ", 500, 0, 0x10)});
  // Reached only through the entry in folder 400, so finding its file shows that deleted folders
  // are followed more than one level down.
  volume.SetFolder(500, {DotEntry(false, 500), DotEntry(true, 400), FileEntry("\xE5" "EEP    TXT", 510, 100)});
  ::testing::internal::CaptureStderr();
  Scan scan = RunScan(volume);
  ::testing::internal::GetCapturedStderr();
  std::vector<std::string> paths;
  for (const Fat32FileInfo& info : scan.deleted) paths.push_back(info.path);
  // A vector comparison, so the order counts as well: a folder's own file comes before the
  // contents of the subfolder listed after it.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\_OLDER3\\_ANISH.TXT", "\\_OLDER3\\_UB\\_EEP.TXT"}));
}

TEST(DeletedFolders, GoOnPastTheClustersTheFatGivesToLiveFiles) {
  PlantedVolume volume;
  volume.SetFolder(2, {FileEntry("\xE5OLDER     ", 600, 0, 0x10), FileEntry("LIVE    BIN", 599, 8000)});
  // The live file owns 599 and 601, so the deleted folder that starts at 600 finds its next free
  // cluster at 602.
  volume.SetFat(599, 601);
  volume.SetFat(601, PlantedVolume::kEndOfChain);
  // The folder's first cluster is full; its entries go on after the live
  // file's second cluster, whose bytes happen to read as an entry.
  std::vector<std::array<uint8_t, 32>> first{DotEntry(false, 600), DotEntry(true, 0)};
  // A cluster holds 4096 / 32 = 128 entries; the two dot entries and these 126 fill it, so no
  // empty slot ends the folder there.
  for (int i = 0; i < 126; ++i) {
    // Eleven name characters and the terminating zero: the deleted mark, three digits, four spaces
    // and TXT.
    char name[12];
    std::snprintf(name, sizeof name, "\xE5%03d    TXT", i);
    first.push_back(FileEntry(name, 700 + i, 10));
  }
  volume.SetFolder(600, first);
  volume.SetFolder(601, {FileEntry("INLIVE  TXT", 800, 10)});
  volume.SetFolder(602, {FileEntry("\xE5" "AST    TXT", 900, 10)});
  ::testing::internal::CaptureStderr();
  Scan scan = RunScan(volume);
  ::testing::internal::GetCapturedStderr();
  std::set<std::string> paths;
  for (const Fat32FileInfo& info : scan.deleted) paths.insert(info.path);
  // 126 names from the first cluster and one from cluster 602.
  EXPECT_EQ(paths.size(), 127u);
  EXPECT_TRUE(paths.count("\\_OLDER\\_AST.TXT"));
  EXPECT_FALSE(paths.count("\\_OLDER\\INLIVE.TXT")) << "the live file's bytes were read as the folder's";
}

// The quick scan's found files for deleted entries, by where their first
// cluster lies now.
TEST(DeletedFiles, AFirstClusterInsideALiveChainLeavesNothingLocated) {
  PlantedVolume volume;
  volume.SetFolder(2, {FileEntry("LIVE    BIN", 599, 8000), FileEntry("\xE5" "IDDLE  BIN", 601, 6000),
                       FileEntry("\xE5REE    BIN", 603, 6000)});
  // The live chain is 599, 601, 602. It puts the first deleted file's start in the middle of a
  // live file and leaves 603 free for the second.
  volume.SetFat(599, 601);
  volume.SetFat(601, 602);
  volume.SetFat(602, PlantedVolume::kEndOfChain);
  Fat32QuickScanner quick(volume, DefaultFat32NamingOptions(), true);
  quick.Start();
  std::vector<std::unique_ptr<CAbstractFile>> files;
  const Fat32DiskArea area{0, volume.GetSize(), 512};
  CollectFat32Files(area, quick, files, kCollectWalkOnly);
  ::testing::internal::CaptureStderr();
  // Unlike CollectFat32Files, this keeps a deleted file whose data was taken and records its
  // state. The folder clusters come from the live walk, which must be finished by now.
  CollectDeletedFat32Files(area, *quick.DeletedFilesScanner(), quick.FolderClusters(), files);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Utf16ToUtf8(files[0]->GetPath()), "\\_IDDLE.BIN");
  EXPECT_EQ(files[0]->condition, ConditionOverwritten);
  // One extent still covers the full size, 6000 bytes rounded up to 12 sectors, but its start is
  // kMissingStart and no sector of the disk.
  EXPECT_EQ(files[0]->place->extents, (std::vector<FileExtent>{{kMissingStart, 12}}));
  // Free from its first cluster on: two clusters of 4096 bytes, whole.
  EXPECT_EQ(files[1]->condition, ConditionUnknown);
  EXPECT_EQ(files[1]->place->extents, (std::vector<FileExtent>{{volume.ClusterOffset(603) / 512, 12}}));
  EXPECT_EQ(files[1]->deleted, 1);
}

TEST(LiveWalk, EmptyFilesHaveNoPiecesAndPathsUseTheSeparator) {
  PlantedVolume volume;
  volume.SetFolder(2, {FileEntry("EMPTY   TXT", 0, 0), FileEntry("A          ", 20, 0, 0x10)});
  volume.SetFat(20, PlantedVolume::kEndOfChain);
  volume.SetFolder(20, {DotEntry(false, 20), DotEntry(true, 0), FileEntry("IN      TXT", 30, 10),
                        FileEntry("\xE5" "ONE    TXT", 40, 10)});
  volume.SetFat(30, PlantedVolume::kEndOfChain);
  Scan scan = RunScan(volume);
  // Two records and not three: the folder A is walked but yields no record of its own.
  ASSERT_EQ(scan.live.size(), 2u);
  EXPECT_EQ(scan.live[0].path, "\\EMPTY.TXT");
  EXPECT_TRUE(scan.live[0].pieces.empty());
  EXPECT_EQ(scan.live[1].path, "\\A\\IN.TXT");
  EXPECT_EQ(Clusters(scan.live[1]), (std::vector<uint32_t>{30}));
  ASSERT_EQ(scan.deleted.size(), 1u);
  // A deleted entry inside a live folder comes from the deleted walk, with the live folder's path
  // before it.
  EXPECT_EQ(scan.deleted[0].path, "\\A\\_ONE.TXT");
}

TEST(LiveWalk, NamesFromDiskCannotClimbOutOfTheirFolder) {
  PlantedVolume volume;
  // A long name "..", and one with a slash, on two live files.
  std::vector<std::array<uint8_t, 32>> entries;
  // The checksum ties the long name to the short entry that follows, so the slot must come
  // directly before its entry and be computed from the same 11 bytes.
  entries.push_back(test::MakeLfnEntry(0x41, u"..", 0, test::ChecksumOf("DOTS    TXT")));
  entries.push_back(FileEntry("DOTS    TXT", 60, 10));
  entries.push_back(test::MakeLfnEntry(0x41, u"a/b\\c", 0, test::ChecksumOf("SLASH   TXT")));
  entries.push_back(FileEntry("SLASH   TXT", 61, 10));
  volume.SetFolder(2, entries);
  volume.SetFat(60, PlantedVolume::kEndOfChain);
  volume.SetFat(61, PlantedVolume::kEndOfChain);
  Scan scan = RunScan(volume);
  ASSERT_EQ(scan.live.size(), 2u);
  // Each dot of ".." becomes an underscore, so the path stays inside the root; in the second name
  // both kinds of slash are replaced, so it remains one path component.
  EXPECT_EQ(scan.live[0].path, "\\__");
  EXPECT_EQ(scan.live[1].path, "\\a_b_c");
}

}  // namespace
}  // namespace qx
