// ext2/3/4 inode records whose claims no volume can hold: an inode flagged
// "inline data" with a size of gigabytes made The Sleuth Kit allocate and
// clear that much twice (3.6 GB, half a minute) whether a name reached it or
// the orphan search did. The scan must end with bounded memory, list every
// sound file (existing, deleted by name, and orphans the search finds) and
// leave out only the damaged records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "storage/fsscan/ext_inode_guard.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// A size field of text ("nfin"), as on the volume where the fault was found.
constexpr uint64_t kTextSize = 1852401262;

struct Sample {
  std::string path;
  std::string content;
  bool deleted;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"keep/a.bin", RandomBytes(5000, 1), false},
      {"keep/b.bin", RandomBytes(3000, 2), false},
      {"tiny.txt", "a few words kept inside the inode\n", false},  // inline data
      {"gone.bin", RandomBytes(7000, 3), true},                    // deleted, its name kept
      {"orphan.bin", RandomBytes(6000, 4), true},                  // deleted, its name wiped
      {"bad.bin", RandomBytes(2000, 5), false},                    // damaged below
  };
  return samples;
}

// Lines of `debugfs -R stats` such as "Inodes per group:  512".
uint64_t StatsNumber(const std::string& stats, const std::string& label) {
  size_t at = stats.find(label);
  if (at == std::string::npos) return 0;
  return std::strtoull(stats.c_str() + at + label.size(), nullptr, 10);
}

FixtureStatus Debugfs(const std::string& image, const std::string& commands) {
  CommandResult done = RunCommand({"debugfs", "-w", "-f", "-", image}, commands);
  // debugfs exits 0 even when a command fails; it says so on stderr, after
  // its version line.
  size_t banner = done.err.find('\n');
  if (!done.Ok() || (banner != std::string::npos && banner + 1 < done.err.size()))
    return FixtureStatus::Failed("debugfs: " + done.Describe());
  return FixtureStatus::Ok();
}

// An inline-data claim of kTextSize bytes on an inode, with the times that
// make the orphan search look at it when it is unallocated.
std::string DamageCommands(const std::string& inode, bool unallocated) {
  std::string commands =
      "sif " + inode + " flags 0x10000000\nsif " + inode + " size " + std::to_string(kTextSize) + "\n";
  if (unallocated)
    commands += "sif " + inode + " mode 0100644\nsif " + inode + " ctime 1600000000\nsif " + inode +
                " dtime 1600000001\nsif " + inode + " links_count 0\n";
  return commands;
}

// mkfs.ext4 with inline data and four groups of 2048 1-KiB blocks and 2048
// inodes; gone.bin and orphan.bin deleted, orphan.bin's name no longer
// pointing at its inode; bad.bin's inode and four unused inodes damaged.
FixtureStatus MakeDamagedVolume(const std::string& folder) {
  const std::string image = folder + "/ext4.img";
  for (const char* tool : {"mkfs.ext4", "debugfs"})
    if (!HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is not installed");
  TempDir staging("qx-ext-inline");
  std::vector<ImageFile> files;
  for (const Sample& sample : Samples()) files.push_back({sample.path, sample.content});
  WriteTree(staging.Path(), files);
  WriteFile(image, "");
  std::filesystem::resize_file(image, 8 * kMiB);
  CommandResult made =
      RunCommand({"mkfs.ext4", "-q", "-F", "-b", "1024", "-g", "2048", "-N", "8192", "-O", "inline_data",
                  "-E", "lazy_itable_init=0,lazy_journal_init=0", "-d", staging.Path(), image});
  if (!made.Ok()) return FixtureStatus::Failed("mkfs.ext4: " + made.Describe());
  if (FixtureStatus deleted = Debugfs(image, "rm /gone.bin\nrm /orphan.bin\n"); !deleted.ok()) return deleted;

  std::string stats = RunCommand({"debugfs", "-R", "stats", image}).out;
  const uint64_t perGroup = StatsNumber(stats, "Inodes per group:");
  if (perGroup < 100) return FixtureStatus::Failed("no inode count per group in: " + stats);
  // 2048 and 2049 end and start the windows the orphan search is walked in.
  std::string commands = DamageCommands("/bad.bin", false);
  for (uint64_t inode : {uint64_t{60}, uint64_t{2048}, uint64_t{2049}, 2 * perGroup + 7})
    commands += DamageCommands("<" + std::to_string(inode) + ">", true);
  if (FixtureStatus damaged = Debugfs(image, commands); !damaged.ok()) return damaged;

  // The deleted entry keeps its inode number: clear it (the four bytes
  // before rec_len, name length and type), so that only the orphan search
  // finds the file.
  std::string bytes = ReadFile(image);
  const std::string name = "orphan.bin";
  size_t at = bytes.find(name);
  if (at == std::string::npos || at < 8 || bytes.find(name, at + 1) != std::string::npos)
    return FixtureStatus::Failed("orphan.bin's folder entry is not found once");
  // Last: the folder block's checksum no longer matches, which debugfs
  // refuses and the library ignores.
  return PatchBytes(image, at - 8, std::string(4, '\0'));
}

std::string DamagedVolume() {
  std::string folder;
  FixtureStatus status = CachedFixture("ext-inline-claims", MakeDamagedVolume, folder);
  return status.ok() ? folder + "/ext4.img" : "";
}

long HighWaterKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct ScanInChild {
  bool ended = false;   // exited by itself within its alarm
  long grewKiB = -1;    // peak resident memory during the scan, above the start
  std::string listing;  // one line a found file: path, deleted, size, hash of its bytes
};

// The scan runs in a child, whose peak resident memory is its own, under an
// alarm that kills a hang.
// Runs `work` in a child under an alarm that kills a hang; its text, or
// nothing when the child did not end by itself.
std::optional<std::string> RunInChild(const std::function<std::string()>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    alarm(120);
    std::string text = work();
    for (size_t put = 0; put < text.size();) {
      ssize_t n = write(pipeFds[1], text.data() + put, text.size() - put);
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

ScanInChild QuickScanInChild(const std::string& image) {
  ScanInChild result;
  std::optional<std::string> text = RunInChild([&] {
    const long before = HighWaterKiB();
    std::ostringstream out;
    auto opened = OpenImage(image);
    if (opened->fs) {
      auto found = QuickScanAll(*opened->fs, true);
      const long after = HighWaterKiB();
      out << "grew " << (after - before) << "\n";
      for (const auto& file : found) {
        std::string content = ReadFoundBytes(image, *file, 512, opened->fs->blockSize, opened->fs->fsOffset);
        out << PathOf(*file) << "\t" << int(file->deleted) << "\t" << file->size << "\t"
            << std::hash<std::string>{}(content) << "\n";
      }
    }
    return out.str();
  });
  result.ended = text.has_value();
  if (text && text->rfind("grew ", 0) == 0) {
    result.grewKiB = std::strtol(text->c_str() + 5, nullptr, 10);
    result.listing = text->substr(text->find('\n') + 1);
  }
  return result;
}

bool Listed(const std::string& listing, const std::string& line) {
  return listing.find(line + "\n") != std::string::npos;
}

std::string LineOf(const std::string& path, const Sample& sample) {
  return path + "\t" + (sample.deleted ? "1" : "0") + "\t" + std::to_string(sample.content.size()) + "\t" +
         std::to_string(std::hash<std::string>{}(sample.content));
}

TEST(ExtInlineClaims, ScanEndsWithBoundedMemoryAndKeepsEverySoundFile) {
  const std::string image = DamagedVolume();
  if (image.empty()) GTEST_SKIP() << "mkfs.ext4 or debugfs missing";
  ScanInChild scan = QuickScanInChild(image);
  ASSERT_TRUE(scan.ended) << "the scan was killed (a hang or a crash)";
  // Before the guard: 3.6 GB for each damaged record.
  EXPECT_LT(scan.grewKiB, 256 * 1024) << scan.listing;

  const std::vector<Sample>& samples = Samples();
  EXPECT_TRUE(Listed(scan.listing, LineOf("/keep/a.bin", samples[0]))) << scan.listing;
  EXPECT_TRUE(Listed(scan.listing, LineOf("/keep/b.bin", samples[1]))) << scan.listing;
  EXPECT_TRUE(Listed(scan.listing, LineOf("/gone.bin", samples[3]))) << scan.listing;
  // A sound inline file passes the check: listed at its size (its bytes are
  // read through the file system, not by place).
  EXPECT_NE(scan.listing.find("/tiny.txt\t0\t" + std::to_string(samples[2].content.size()) + "\t"),
            std::string::npos)
      << scan.listing;
  // orphan.bin only through the orphan search, under a made-up name.
  const std::string orphanTail =
      "\t1\t6000\t" + std::to_string(std::hash<std::string>{}(samples[4].content)) + "\n";
  size_t orphan = scan.listing.find(orphanTail);
  ASSERT_NE(orphan, std::string::npos) << "the orphan search no longer finds the deleted file:\n"
                                       << scan.listing;
  size_t lineStart = scan.listing.rfind('\n', orphan);
  std::string orphanPath = scan.listing.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                               orphan - (lineStart == std::string::npos ? 0 : lineStart + 1));
  EXPECT_EQ(orphanPath.find("orphan.bin"), std::string::npos) << orphanPath;
  // The damaged records are left out; nothing else is listed.
  EXPECT_EQ(scan.listing.find("bad.bin"), std::string::npos) << scan.listing;
  EXPECT_EQ(std::count(scan.listing.begin(), scan.listing.end(), '\n'), 5) << scan.listing;
}

// The check reads each inode where the library does: on volumes of other
// layouts (ext2 without the flag's feature, 64-bit group descriptors, 4-KiB
// blocks, 128-byte inodes), exactly the damaged inodes of groups 0 and 2 are
// found among all of them, and the scan stays bounded on each.
struct Layout {
  const char* name;
  std::vector<std::string> mkfs;
  uint64_t sizeBytes;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ExtInlineClaimLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(ExtInlineClaimLayouts, OnlyTheDamagedInodesAreFound) {
  if (!HaveTool("mkfs.ext4") || !HaveTool("debugfs")) GTEST_SKIP() << "mkfs.ext4 or debugfs missing";
  TempDir dir;
  const std::string image = dir.File("v.img");
  WriteFile(image, "");
  std::filesystem::resize_file(image, GetParam().sizeBytes);
  std::vector<std::string> argv = GetParam().mkfs;
  argv.insert(argv.end(), {"-q", "-F", "-E", "lazy_itable_init=0", image});
  CommandResult made = RunCommand(argv);
  ASSERT_TRUE(made.Ok()) << made.Describe();
  std::string stats = RunCommand({"debugfs", "-R", "stats", image}).out;
  const uint64_t perGroup = StatsNumber(stats, "Inodes per group:");
  const uint64_t count = StatsNumber(stats, "Inode count:");
  ASSERT_GE(count, 3 * perGroup) << stats;
  const std::set<uint64_t> damaged = {30, 2 * perGroup + 3};
  std::string commands;
  for (uint64_t inode : damaged) commands += DamageCommands("<" + std::to_string(inode) + ">", true);
  QX_REQUIRE_FIXTURE(Debugfs(image, commands));

  {
    auto opened = OpenImage(image);
    ASSERT_TRUE(opened->fs) << opened->error;
    std::set<uint64_t> found;
    uint64_t claimed = 0;
    for (uint64_t inode = 1; inode <= count; ++inode)
      if (ExtInodeClaimsTooMuchInlineData(opened->fs->fsInfo, inode, &claimed)) {
        found.insert(inode);
        EXPECT_EQ(claimed, kTextSize);
      }
    EXPECT_EQ(found, damaged);
  }
  ScanInChild scan = QuickScanInChild(image);
  ASSERT_TRUE(scan.ended);
  EXPECT_LT(scan.grewKiB, 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Mkfs, ExtInlineClaimLayouts,
    ::testing::Values(Layout{"ext2", {"mkfs.ext2", "-b", "1024", "-g", "1024"}, 4 * kMiB},
                      Layout{
                          "ext4_64bit", {"mkfs.ext4", "-b", "1024", "-g", "1024", "-O", "64bit"}, 4 * kMiB},
                      Layout{"ext4_4k", {"mkfs.ext4", "-b", "4096", "-g", "1024", "-N", "1024"}, 16 * kMiB},
                      Layout{"ext3_128", {"mkfs.ext3", "-b", "1024", "-g", "1024", "-I", "128"}, 4 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// Block-mapped inodes whose size claims terabytes over indirect blocks of
// noise: the library maps a run per pointer and appends each by walking the
// whole list, so it spent minutes per inode; a folder claiming 1.8 GB was read
// block by block in the orphan search. The map now ends at the volume's end,
// or at the image's when the superblock claims more than the image holds (0:
// the count mkfs wrote; 2^20: a gigabyte claimed over the 4 MiB image).
class ExtSizeClaims : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ExtSizeClaims, MapsOfFilesLargerThanTheVolumeEndAtItsEnd) {
  if (!HaveTool("mkfs.ext2") || !HaveTool("debugfs")) GTEST_SKIP() << "mkfs.ext2 or debugfs missing";
  TempDir dir;
  const std::string image = dir.File("v.img");
  std::vector<ImageFile> files = {{"a.bin", RandomBytes(9000, 11)}};
  TempDir staging("qx-ext-size");
  WriteTree(staging.Path(), files);
  WriteFile(image, "");
  std::filesystem::resize_file(image, 4 * kMiB);
  CommandResult made = RunCommand({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", staging.Path(), image});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  // Blocks 3000-3003 (free) become noise: the indirect blocks, of pointers
  // anywhere inside the volume (so that the library follows every one), and
  // the folder's first block.
  std::string pointers = RandomBytes(4 * 1024, 12);
  for (size_t at = 0; at + 4 <= pointers.size(); at += 4) {
    pointers[at + 1] = static_cast<char>(pointers[at + 1] & 0x0f);  // below block 4096
    pointers[at + 2] = pointers[at + 3] = 0;
  }
  QX_REQUIRE_FIXTURE(PatchBytes(image, 3000 * 1024, pointers));
  QX_REQUIRE_FIXTURE(
      Debugfs(image,
              "sif <50> mode 0100644\nsif <50> size 0x7fffffffffff\nsif <50> block[IND] 3000\n"
              "sif <50> block[DIND] 3001\nsif <50> block[TIND] 3002\nsif <50> ctime 1600000000\n"
              "sif <50> dtime 1600000001\nsif <51> mode 040755\nsif <51> size " +
                  std::to_string(kTextSize) +
                  "\nsif <51> block[0] 3003\nsif <51> ctime 1600000000\nsif <51> dtime 1600000001\n"));
  if (const uint32_t claimed = GetParam()) {  // s_blocks_count
    const std::string count = {static_cast<char>(claimed), static_cast<char>(claimed >> 8),
                               static_cast<char>(claimed >> 16), static_cast<char>(claimed >> 24)};
    QX_REQUIRE_FIXTURE(PatchBytes(image, 1024 + 4, count));
  }

  {
    auto opened = OpenImage(image);
    ASSERT_TRUE(opened->fs) << opened->error;
    TSK_FS_INFO* fs = opened->fs->fsInfo;
    TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, 50);
    ASSERT_NE(file, nullptr) << tsk_error_get();
    const TSK_FS_ATTR* data = tsk_fs_file_attr_get(file);
    ASSERT_NE(data, nullptr) << tsk_error_get();
    uint64_t runs = 0;
    for (const TSK_FS_ATTR_RUN* run = data->nrd.run; run; run = run->next) ++runs;
    ASSERT_EQ(fs->last_block + 1, GetParam() ? GetParam() : 4096u);
    // (The library maps whole indirect blocks, holes included, so the last
    // may reach past the volume's end; what costs is the count of runs.)
    EXPECT_LE(runs, fs->last_block_act + 1);
    // The record keeps its claim: the found-file rules judge it.
    EXPECT_EQ(file->meta->size, 0x7fffffffffff);
    tsk_fs_file_close(file);
  }
  ScanInChild scan = QuickScanInChild(image);
  ASSERT_TRUE(scan.ended);
  EXPECT_LT(scan.grewKiB, 256 * 1024);
  EXPECT_NE(
      scan.listing.find("/a.bin\t0\t9000\t" + std::to_string(std::hash<std::string>{}(files[0].content))),
      std::string::npos)
      << scan.listing;
}

// An ext2 superblock whose block count is 0 (the library's last block wraps
// to the largest address): the free-space map walked 2^64 blocks. It covers
// what the image holds.
TEST(ExtSuperblockClaims, AZeroBlockCountMapsWhatTheImageHolds) {
  if (!HaveTool("mkfs.ext2")) GTEST_SKIP() << "mkfs.ext2 missing";
  TempDir dir;
  const std::string image = dir.File("v.img");
  std::vector<ImageFile> files = {{"a.bin", RandomBytes(9000, 13)}};
  TempDir staging("qx-ext-count");
  WriteTree(staging.Path(), files);
  WriteFile(image, "");
  std::filesystem::resize_file(image, 4 * kMiB);
  CommandResult made = RunCommand({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", staging.Path(), image});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  QX_REQUIRE_FIXTURE(PatchBytes(image, 1024 + 4, std::string(4, '\0')));

  std::optional<std::string> map = RunInChild([&] {
    auto opened = OpenImage(image);
    if (!opened->fs) return std::string("refused");
    auto place = opened->fs->BuildFreeSpaceMap({});
    if (!place) return std::string("no map");
    uint64_t end = 0;
    for (const FileExtent& extent : place->extents) end = std::max(end, extent.start + extent.length);
    return "end " + std::to_string(end);
  });
  ASSERT_TRUE(map.has_value()) << "the free-space map did not end";
  if (*map == "refused") GTEST_SKIP() << "the library refuses a block count of 0";
  ASSERT_EQ(map->rfind("end ", 0), 0u) << *map;
  EXPECT_LE(std::stoull(map->substr(4)), 4096u);

  // (The library's folder walk gives up on such a volume; it must end.)
  EXPECT_TRUE(QuickScanInChild(image).ended);
}

INSTANTIATE_TEST_SUITE_P(BlockCounts, ExtSizeClaims, ::testing::Values(0u, 1u << 20));

}  // namespace
}  // namespace qx::test
