// Recovery through the real qxscan into case-insensitive destinations: exFAT
// mounted through FUSE (mount.exfat-fuse, which gives every spelling of a
// name a node and an inode number of its own, so that locks taken through
// "Docs" are not seen through "DOCS") and FAT through the kernel's vfat
// driver. A source whose folders "Docs", "DOCS" and "docs" are three on
// ext4 lands in the one folder the destination has for them, every file
// whole under a name of its own; the cleaning of killed runs' leftovers
// takes the dead pending file there and neither this run's copies nor
// another writer's live one, and the mount stays alive. Needs root, loop
// devices and FUSE or the kernel's vfat; skipped with the reason where one
// is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/file/folder_spelling.h"
#include "platform/file/output_folder.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;

// Whether the running kernel has a driver for `type` (/proc/filesystems).
bool KernelHasFileSystem(const std::string& type) {
  std::ifstream list("/proc/filesystems");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string last;
    for (std::string field; fields >> field;) last = field;
    if (last == type) return true;
  }
  return false;
}

FixtureStatus MountExfatThroughFuse(const std::string& image, LoopDevice& loop, Mount& mount,
                                    const std::string& mountPoint) {
  FixtureStatus available = FuseAvailable("mount.exfat-fuse");
  if (!available.ok()) return available;
  available = LoopDevicesAvailable();
  if (!available.ok()) return available;
  const CommandResult made = RunCommand({"truncate", "-s", "32M", image});
  if (!made.Ok()) return FixtureStatus::Failed("truncate: " + made.Describe());
  const CommandResult formatted = RunCommand({"mkfs.exfat", image});
  if (!formatted.Ok()) return FixtureStatus::Failed("mkfs.exfat: " + formatted.Describe());
  // exfat-fuse mounts block devices only.
  FixtureStatus attached = loop.Attach(image);
  if (!attached.ok()) return attached;
  return mount.MountWith({"mount.exfat-fuse", loop.Path(), mountPoint}, mountPoint);
}

FixtureStatus MountKernelVfat(const std::string& image, LoopDevice& loop, Mount& mount,
                              const std::string& mountPoint) {
  if (!KernelHasFileSystem("vfat")) return FixtureStatus::Unavailable("this kernel has no vfat driver");
  FixtureStatus made = MakeFatImage(image, {32, 64ull << 20, 512, 0, "QXDEST"}, {});
  if (!made.ok()) return made;
  return MountThroughLoop(image, loop, mount, mountPoint);
}

// The names in `folder`; the error of a mount whose driver died
// (ENOTCONN) rather than an exception.
std::error_code NamesIn(const std::string& folder, std::vector<std::string>* names) {
  std::error_code error;
  for (stdfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    names->push_back(entry->path().filename());
  return error;
}

struct DestinationCase {
  const char* name;
  FixtureStatus (*mount)(const std::string& image, LoopDevice& loop, Mount& mount,
                         const std::string& mountPoint);
};

class CaseInsensitiveDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(CaseInsensitiveDestination, FoldersOfOneNameButForCaseLandAsOneAndTheMountLives) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir("qx-case-dest");
  const std::string mountPoint = dir.MakeSubdir("mnt");
  LoopDevice loop;
  Mount mount;
  QX_REQUIRE_FIXTURE(GetParam().mount(dir.File("dest.img"), loop, mount, mountPoint));

  // Three folders on ext4 that are one on the destination, with files of
  // one name but for case in them.
  std::vector<ImageFile> files;
  for (const std::string folder : {"Docs", "DOCS", "docs"})
    for (const std::string name : {"a.txt", "b.txt", "A.TXT"})
      files.push_back({folder + "/" + name, folder + "/" + name + " " + RandomBytes(3000, files.size())});
  const std::string source = dir.File("source.img");
  QX_REQUIRE_FIXTURE(MakeExt4Image(source, {16ull << 20, 1024, "src"}, files));

  // The destination folder as the user made it ("out"), and in it a folder
  // "docS" holding what a killed run left and what a live writer (this
  // test) writes, locked as this program locks its own.
  const std::string out = mountPoint + "/out";
  ASSERT_TRUE(stdfs::create_directories(out + "/docS"));
  const std::string dead = out + "/docS/" + platform::PendingName("killed.bin");
  const std::string live = out + "/docS/" + platform::PendingName("running.bin");
  { std::ofstream(dead) << "cut"; }
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } liveFile{open(live.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  ASSERT_GE(liveFile.fd, 0);
  ASSERT_EQ(flock(liveFile.fd, LOCK_EX | LOCK_NB), 0);

  // The destination is named in other letters than it was made with.
  const CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", source, "--out", mountPoint + "/OUT"});
  EXPECT_TRUE(run.Ok()) << run.Describe();
  EXPECT_NE(run.err.find("9 of 9 files"), std::string::npos) << run.err;

  // Every row names a file of its own that holds its bytes.
  std::map<std::string, std::string> contents;
  for (const ImageFile& file : files)
    contents["\\" + file.path.substr(0, 4) + "\\" + file.path.substr(5)] = file.content;
  std::set<std::string> targets;
  const auto rows = SplitTsv(run.out);
  ASSERT_EQ(rows.size(), files.size() + 1) << run.out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_GE(row.size(), 4u) << run.out;
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(row[2], "recovered") << run.out;
    EXPECT_TRUE(targets.insert(platform::UpperCaseForComparison(row[3])).second) << row[3];
    EXPECT_EQ(ReadFile(row[3]), contents[row[0]]);
  }

  // The mount is alive, the files lie in the one folder under the spelling
  // the destination keeps, the dead leftover is gone, the live one stays.
  std::vector<std::string> top, inside;
  std::error_code error = NamesIn(out, &top);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(top, std::vector<std::string>{"docS"});
  error = NamesIn(out + "/docS", &inside);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(inside.size(), files.size() + 1);
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_TRUE(stdfs::exists(live));
}

INSTANTIATE_TEST_SUITE_P(Destinations, CaseInsensitiveDestination,
                         ::testing::Values(DestinationCase{"ExfatThroughFuse", MountExfatThroughFuse},
                                           DestinationCase{"KernelVfat", MountKernelVfat}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
