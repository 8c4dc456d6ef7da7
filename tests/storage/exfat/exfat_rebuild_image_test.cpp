// The exFAT rebuild end to end: volumes made by mkfs.exfat and filled
// through exfat-fuse (nested folders, long Unicode names, a deleted file, a
// file of a few MiB), damaged one way per case, then `qxscan deep`. Every
// contiguous file must come back with its name and its bytes intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct Planted {
  std::string path;  // inside the volume, with '/'
  std::string content;
};

std::vector<Planted> Files512() {
  return {{"docs/a.txt", "hello exfat\n"},
          {"docs/deep/er/Ünïcødé long name — ümlauts and 日本語 chars.dat", RandomBytes(70000, 1)},
          {"docs/gone.bin", RandomBytes(50000, 2)},
          {"pics/big.bin", RandomBytes(3 * kMiB, 3)},
          {"music/set/song.bin", RandomBytes(200000, 4)}};
}

std::vector<Planted> Files4096() {
  return {{"docs/sub/x.bin", RandomBytes(300000, 5)}, {"docs/y.bin", RandomBytes(1000000, 6)}};
}

std::vector<ImageFile> AsImageFiles(const std::vector<Planted>& planted) {
  std::vector<ImageFile> files;
  for (const auto& p : planted) files.push_back({p.path, p.content});
  return files;
}

// The shared images: 64 MiB volumes with 512- and 4096-byte sectors.
FixtureStatus Volumes(std::string& folder) {
  return CachedFixture(
      "exfat-rebuild-v1",
      [](const std::string& dir) -> FixtureStatus {
        ExfatOptions small;
        small.sizeBytes = 64 * kMiB;
        FixtureStatus made = MakeExfatImage(dir + "/ex512.img", small, AsImageFiles(Files512()));
        if (!made.ok()) return made;
        if (!(made = DeleteExfatFiles(dir + "/ex512.img", {"docs/gone.bin"})).ok()) return made;
        ExfatOptions large;
        large.sizeBytes = 64 * kMiB;
        large.sectorSize = 4096;
        return MakeExfatImage(dir + "/ex4096.img", large, AsImageFiles(Files4096()));
      },
      folder);
}

struct BootFields {
  uint64_t sectorSize = 0;
  uint64_t clusterSize = 0;
  uint64_t fatOffset = 0;  // bytes
  uint64_t fatLength = 0;
  uint64_t heapOffset = 0;
  uint64_t rootCluster = 0;
  uint64_t clusterCount = 0;
  uint64_t RootOffset() const { return heapOffset + (rootCluster - 2) * clusterSize; }
};

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

BootFields ReadBoot(const std::string& image) {
  const std::string boot = ReadFile(image).substr(0, 512);
  BootFields f;
  f.sectorSize = uint64_t{1} << static_cast<uint8_t>(boot[108]);
  f.clusterSize = f.sectorSize << static_cast<uint8_t>(boot[109]);
  f.fatOffset = Le32(boot, 80) * f.sectorSize;
  f.fatLength = Le32(boot, 84) * f.sectorSize;
  f.heapOffset = Le32(boot, 88) * f.sectorSize;
  f.rootCluster = Le32(boot, 96);
  f.clusterCount = Le32(boot, 92);
  return f;
}

FixtureStatus Zero(const std::string& image, uint64_t offset, uint64_t length) {
  return PatchBytes(image, offset, std::string(length, '\0'));
}

FixtureStatus ZeroBootRegions(const std::string& image, const BootFields& f) {
  return Zero(image, 0, 24 * f.sectorSize);
}

FixtureStatus ZeroFatAndRoot(const std::string& image, const BootFields& f) {
  FixtureStatus done = Zero(image, f.fatOffset, f.fatLength);
  return done.ok() ? Zero(image, f.RootOffset(), f.clusterSize) : done;
}

struct Row {
  std::string path;
  uint64_t size = 0;
  uint64_t start = 0;
};

struct DeepRun {
  CommandResult result;
  std::vector<Row> rows;
};

DeepRun RunDeep(const std::vector<std::string>& arguments) {
  DeepRun run;
  run.result = RunQxscan(QXSCAN_PATH, arguments, 300);
  const auto table = SplitTsv(run.result.out);
  for (size_t i = 1; i < table.size(); ++i) {
    if (table[i].size() < 4) continue;
    run.rows.push_back({table[i][0], std::stoull(table[i][1]), std::stoull(table[i][2])});
  }
  return run;
}

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "\\" + path;
}

// Where a planted file may come back: at its own path while its top folder's
// entry survives; in "\Orphan\Lost<cluster>" standing for the top folder
// when the root folder is gone; or in the root itself when the top folder
// lies in the cluster right after the root's.
bool IsPlaceOf(const std::string& found, const std::string& planted) {
  const std::string own = Backslashed(planted);
  if (found == own) return true;
  const std::string tail = own.substr(own.find('\\', 1));
  if (found == tail) return true;
  static const std::regex lost(R"(^\\Orphan\\Lost[0-9]+(\\.*)$)");
  std::smatch match;
  return std::regex_match(found, match, lost) && match[1] == tail;
}

// Every planted file is listed once at a place of it, and its copy below
// `out` holds its bytes.
void ExpectRecovered(const DeepRun& run, const std::string& out, const std::vector<Planted>& planted) {
  ASSERT_TRUE(run.result.Ok()) << run.result.Describe();
  for (const Planted& file : planted) {
    const Row* row = nullptr;
    for (const Row& r : run.rows) {
      if (IsPlaceOf(r.path, file.path)) row = &r;
    }
    ASSERT_NE(row, nullptr) << file.path << " not found in\n" << run.result.out << run.result.err;
    EXPECT_EQ(row->size, file.content.size()) << file.path;
    std::string copy = out;
    for (char c : row->path) copy.push_back(c == '\\' ? '/' : c);
    EXPECT_EQ(Md5OfFile(copy), Md5Hex(file.content)) << file.path << " at " << row->path;
  }
}

class ExfatRebuildImageTest : public ::testing::Test {
 protected:
  void SetUp() override { QX_REQUIRE_FIXTURE(Volumes(volumes_)); }

  // A damaged copy of one of the volumes.
  std::string Damaged(const std::string& volume, const std::string& copyName,
                      const std::function<FixtureStatus(const std::string&)>& damage) {
    const std::string copy = temp_.Path() + "/" + copyName;
    std::filesystem::copy_file(volumes_ + "/" + volume, copy);
    const FixtureStatus done = damage(copy);
    EXPECT_TRUE(done.ok()) << done.message;
    return copy;
  }

  std::string volumes_;
  TempDir temp_{"qx-exfat-rebuild"};
};

TEST_F(ExfatRebuildImageTest, DamagedVolumesGiveBackEveryFileWithItsName) {
  struct Case {
    const char* name;
    const char* image;
    std::function<FixtureStatus(const std::string&, const BootFields&)> damage;
  };
  const std::vector<Case> cases = {
      {"boot regions", "ex512.img", ZeroBootRegions},
      {"FAT and root cluster", "ex512.img", ZeroFatAndRoot},
      {"boot regions, FAT and root cluster", "ex512.img",
       [](const std::string& image, const BootFields& f) {
         FixtureStatus done = ZeroFatAndRoot(image, f);
         return done.ok() ? ZeroBootRegions(image, f) : done;
       }},
      {"quick format", "ex512.img",
       [](const std::string& image, const BootFields&) {
         CommandResult formatted = RunCommand({"mkfs.exfat", "-L", "AGAIN", image});
         return formatted.Ok() ? FixtureStatus::Ok() : FixtureStatus::Failed(formatted.Describe());
       }},
      {"4096-byte sectors, boot regions", "ex4096.img", ZeroBootRegions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootFields boot = ReadBoot(volumes_ + "/" + c.image);
    const std::string number = std::to_string(&c - cases.data());
    const std::string image =
        Damaged(c.image, number + ".img", [&](const std::string& path) { return c.damage(path, boot); });
    const std::string out = temp_.Path() + "/out-" + number;
    const DeepRun run = RunDeep({"deep", image, "--out", out});
    ExpectRecovered(run, out, std::string(c.image) == "ex512.img" ? Files512() : Files4096());
  }
}

TEST_F(ExfatRebuildImageTest, VolumeInAPartitionIsFoundAtTheSameFilesShiftedByItsOffset) {
  const BootFields boot = ReadBoot(volumes_ + "/ex512.img");
  const std::string volume =
      Damaged("ex512.img", "volume.img", [&](const std::string& path) { return ZeroFatAndRoot(path, boot); });
  const std::string disk = temp_.Path() + "/disk.img";
  QX_REQUIRE_FIXTURE(
      MakePartitionedImage(disk, 80 * kMiB, PartitionTable::kMbr, {{2048, 64 * kMiB / 512, "7", ""}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, volume, kMiB));

  // The partition's number in the driver's list (unallocated areas count).
  const CommandResult disks = RunQxscan(QXSCAN_PATH, {"disks", "--image", disk});
  ASSERT_TRUE(disks.Ok()) << disks.Describe();
  std::string part;
  for (const auto& row : SplitTsv(disks.out)) {
    if (row.size() > 7 && row[6] == std::to_string(kMiB)) part = row[5];
  }
  ASSERT_FALSE(part.empty()) << disks.out;

  const DeepRun alone = RunDeep({"deep", volume, "--out", temp_.Path() + "/alone"});
  const std::string out = temp_.Path() + "/in-disk";
  const DeepRun inDisk = RunDeep({"deep", disk, "--part", part, "--out", out});
  ExpectRecovered(inDisk, out, Files512());
  std::map<std::string, uint64_t> startAlone;
  for (const Row& row : alone.rows) startAlone[row.path] = row.start;
  ASSERT_EQ(inDisk.rows.size(), alone.rows.size());
  for (const Row& row : inDisk.rows) EXPECT_EQ(row.start, startAlone[row.path] + 2048) << row.path;
}

// The entry set of the live file named `name` (ASCII, at most 15 characters):
// its offset in the image, or npos.
size_t FindEntrySet(const std::string& bytes, const std::string& name) {
  std::string entry("\xC1\x00", 2);
  for (char c : name) {
    entry.push_back(c);
    entry.push_back('\0');
  }
  for (size_t at = bytes.find(entry); at != std::string::npos; at = bytes.find(entry, at + 1)) {
    if (at % 32 == 0 && at >= 64 && static_cast<uint8_t>(bytes[at - 64]) == 0x85 &&
        static_cast<uint8_t>(bytes[at - 32]) == 0xC0)
      return at - 64;
  }
  return std::string::npos;
}

// Sets the stream extension's first cluster and both lengths, and the set's
// checksum again, so that the entry set stays one a reader accepts.
std::string Rewritten(std::string set, uint32_t firstCluster, uint64_t length) {
  for (int i = 0; i < 4; ++i) set[32 + 20 + i] = static_cast<char>(firstCluster >> (8 * i));
  for (int i = 0; i < 8; ++i) {
    set[32 + 8 + i] = static_cast<char>(length >> (8 * i));
    set[32 + 24 + i] = static_cast<char>(length >> (8 * i));
  }
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + static_cast<uint8_t>(set[i]));
  }
  set[2] = static_cast<char>(sum & 0xFF);
  set[3] = static_cast<char>(sum >> 8);
  return set;
}

// An entry that claims data running past the end of its volume, in a disk
// where the next partition follows at once: the rebuilt file is cut at the
// volume's end and its copy holds none of the next partition's bytes; an
// entry whose first cluster lies past the end gives no bytes at all.
TEST_F(ExfatRebuildImageTest, DataClaimedPastTheVolumeEndIsNeverCopied) {
  const BootFields boot = ReadBoot(volumes_ + "/ex512.img");
  const uint64_t volumeBytes = 64 * kMiB;
  // One past the number of the heap's last cluster.
  const uint32_t lastClusters = static_cast<uint32_t>(boot.clusterCount + 2);
  ASSERT_LE(boot.heapOffset + boot.clusterCount * boot.clusterSize, volumeBytes);
  ASSERT_GT(boot.heapOffset + (boot.clusterCount - 16) * boot.clusterSize + 3 * kMiB, volumeBytes);
  const std::string volume = Damaged("ex512.img", "claims.img", [&](const std::string& path) {
    std::string bytes = ReadFile(path);
    const size_t big = FindEntrySet(bytes, "big.bin");
    const size_t song = FindEntrySet(bytes, "song.bin");
    if (big == std::string::npos || song == std::string::npos)
      return FixtureStatus::Failed("the entry sets of big.bin and song.bin were not found");
    const size_t bigSet = 32 * (1 + static_cast<uint8_t>(bytes[big + 1]));
    const size_t songSet = 32 * (1 + static_cast<uint8_t>(bytes[song + 1]));
    // big.bin: 16 clusters before the end, 3 MiB long.
    FixtureStatus done =
        PatchBytes(path, big, Rewritten(bytes.substr(big, bigSet), lastClusters - 16, 3 * kMiB));
    if (!done.ok()) return done;
    // song.bin: its first cluster is the first past the heap's end.
    done = PatchBytes(path, song, Rewritten(bytes.substr(song, songSet), lastClusters + 4, 200000));
    // No FAT and no root folder: the whole volume is carved, and the rebuild
    // takes the entries from the folders that are left.
    return done.ok() ? ZeroFatAndRoot(path, boot) : done;
  });
  const std::string disk = temp_.Path() + "/claims-disk.img";
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 80 * kMiB, PartitionTable::kMbr,
                                          {{2048, volumeBytes / 512, "7", ""}, {2048 + volumeBytes / 512, 0, "83", ""}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, volume, kMiB));
  // The next partition: a pattern no planted file holds.
  const std::string next = "NEXT-PARTITION-BYTES";
  std::string pattern;
  while (pattern.size() < 8 * kMiB) pattern += next;
  QX_REQUIRE_FIXTURE(PatchBytes(disk, kMiB + volumeBytes, pattern));

  const CommandResult disks = RunQxscan(QXSCAN_PATH, {"disks", "--image", disk});
  ASSERT_TRUE(disks.Ok()) << disks.Describe();
  std::string part;
  for (const auto& row : SplitTsv(disks.out)) {
    if (row.size() > 7 && row[6] == std::to_string(kMiB)) part = row[5];
  }
  ASSERT_FALSE(part.empty()) << disks.out;
  const std::string out = temp_.Path() + "/claims-out";
  const DeepRun run = RunDeep({"deep", disk, "--part", part, "--out", out});
  // big.bin cannot be copied whole: a partial recovery, never a clean one.
  EXPECT_EQ(run.result.exitCode, 1) << run.result.Describe();

  bool sawBig = false;
  for (const Row& row : run.rows) {
    std::string copy = out;
    for (char c : row.path) copy.push_back(c == '\\' ? '/' : c);
    if (!std::filesystem::is_regular_file(copy)) continue;
    const std::string bytes = ReadFile(copy);
    EXPECT_EQ(bytes.find(next.substr(0, 8)), std::string::npos) << row.path << " holds the next partition's bytes";
    if (row.path.size() >= 7 && row.path.compare(row.path.size() - 7, 7, "big.bin") == 0) {
      sawBig = true;
      // Its place starts 16 clusters before the end and stops there.
      const uint64_t start = 2048 + (boot.heapOffset + uint64_t{lastClusters - 16 - 2} * boot.clusterSize) / 512;
      EXPECT_EQ(row.start, start) << row.path;
    }
    if (row.path.size() >= 8 && row.path.compare(row.path.size() - 8, 8, "song.bin") == 0) {
      const std::string nonZero = bytes.substr(0, std::min<size_t>(bytes.size(), 200000));
      EXPECT_EQ(nonZero.find_first_not_of('\0'), std::string::npos) << "song.bin got bytes from past the end";
    }
  }
  EXPECT_TRUE(sawBig) << run.result.out << run.result.err;
}

// The same disk scanned whole, so that the area goes on past the volume into
// the next partition: an entry whose data begins in the heap's last cluster
// is found (the guesser places entries as the rebuild does, and the last
// clusters are part of the heap), placed there and cut at the volume's end;
// its copy holds the real start of the file and none of the next
// partition's bytes.
TEST_F(ExfatRebuildImageTest, InAWholeDiskScanTheHeapsLastClusterIsFoundAndCutAtTheVolumeEnd) {
  const BootFields boot = ReadBoot(volumes_ + "/ex512.img");
  const uint64_t volumeBytes = 64 * kMiB;
  const uint32_t lastCluster = static_cast<uint32_t>(boot.clusterCount + 1);
  const uint64_t lastClusterAt = boot.heapOffset + uint64_t{lastCluster - 2} * boot.clusterSize;
  ASSERT_LE(lastClusterAt + boot.clusterSize, volumeBytes);
  const std::string mark = "LAST-CLUSTER-START";
  const std::string volume = Damaged("ex512.img", "last-cluster.img", [&](const std::string& path) {
    const std::string bytes = ReadFile(path);
    const size_t song = FindEntrySet(bytes, "song.bin");
    if (song == std::string::npos) return FixtureStatus::Failed("the entry set of song.bin was not found");
    const size_t songSet = 32 * (1 + static_cast<uint8_t>(bytes[song + 1]));
    // 200000 bytes from the last cluster on: all but its first cluster lie
    // past the volume.
    FixtureStatus done = PatchBytes(path, song, Rewritten(bytes.substr(song, songSet), lastCluster, 200000));
    return done.ok() ? PatchBytes(path, lastClusterAt, mark) : done;
  });
  const std::string disk = temp_.Path() + "/last-cluster-disk.img";
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 80 * kMiB, PartitionTable::kMbr,
                                          {{2048, volumeBytes / 512, "7", ""}, {2048 + volumeBytes / 512, 0, "83", ""}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, volume, kMiB));
  const std::string next = "NEXT-PARTITION-BYTES";
  std::string pattern;
  while (pattern.size() < 8 * kMiB) pattern += next;
  QX_REQUIRE_FIXTURE(PatchBytes(disk, kMiB + volumeBytes, pattern));

  const std::string out = temp_.Path() + "/last-cluster-out";
  const DeepRun run = RunDeep({"deep", disk, "--out", out});
  const Row* song = nullptr;
  for (const Row& row : run.rows)
    if (row.path.size() >= 9 && row.path.compare(row.path.size() - 9, 9, "\\song.bin") == 0) song = &row;
  ASSERT_NE(song, nullptr) << run.result.out << run.result.err;
  EXPECT_EQ(song->start, (kMiB + lastClusterAt) / 512);
  EXPECT_EQ(song->size, 200000u);
  std::string copy = out;
  for (char c : song->path) copy.push_back(c == '\\' ? '/' : c);
  const std::string bytes = ReadFile(copy);
  EXPECT_EQ(bytes.compare(0, mark.size(), mark), 0) << "the copy does not start at the last cluster";
  EXPECT_EQ(bytes.find(next.substr(0, 8)), std::string::npos) << "the copy holds the next partition's bytes";
  // Cut at the volume's end: never a clean recovery.
  EXPECT_EQ(run.result.exitCode, 1) << run.result.Describe();
}

TEST_F(ExfatRebuildImageTest, IntactVolumeKeepsTheHeapOffsetTheFileSystemHas) {
  if (!HaveTool("fsstat")) GTEST_SKIP() << "fsstat (sleuthkit) is not installed";
  const CommandResult stat = RunCommand({"fsstat", volumes_ + "/ex512.img"});
  ASSERT_TRUE(stat.Ok()) << stat.Describe();
  std::smatch heap;
  ASSERT_TRUE(std::regex_search(stat.out, heap, std::regex(R"(Cluster Heap: ([0-9]+) -)"))) << stat.out;
  const uint64_t heapOffset = std::stoull(heap[1]) * 512;
  char expected[64];
  std::snprintf(expected, sizeof expected, "heap offset/position: 0x%llx/0x%llx,",
                static_cast<unsigned long long>(heapOffset), static_cast<unsigned long long>(heapOffset));

  const DeepRun run = RunDeep({"deep", volumes_ + "/ex512.img", "--out", temp_.Path() + "/intact"});
  ASSERT_TRUE(run.result.Ok()) << run.result.Describe();
  EXPECT_NE(run.result.err.find("Load exFAT layout from TSK."), std::string::npos) << run.result.err;
  EXPECT_NE(run.result.err.find(expected), std::string::npos) << run.result.err;
  std::smatch calculated;
  if (std::regex_search(
          run.result.err, calculated,
          std::regex(R"(Calculated heap position is 0x[0-9a-f]+, offset is 0x([0-9a-f]+)\.)"))) {
    EXPECT_EQ(std::stoull(calculated[1], nullptr, 16), heapOffset);
  }
}

}  // namespace
}  // namespace qx::test
