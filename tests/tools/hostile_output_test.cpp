// Hostile destinations: links planted in an output folder, a saved scan
// aimed at the image being read or at a device node, a destination on a
// mounted file system of the very image being read. Every run that writes
// leaves the source's bytes as they were and writes nothing outside its
// destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

// A 2 MiB raw image with one JPEG at sector 100: what `deep` carves.
struct CarveImage {
  TempDir dir{"qx-hostile"};
  std::string image = dir.File("disk.img");
  std::string jpeg;
};

FixtureStatus MakeCarveImage(CarveImage& c) {
  FixtureStatus made = MakeJpeg(c.dir.File("p.jpg"), 64, 48, 7);
  if (!made.ok()) return made;
  c.jpeg = ReadFile(c.dir.File("p.jpg"));
  std::string bytes = RandomBytes(2 * kMiB, 3);
  bytes.replace(512 * 100, c.jpeg.size(), c.jpeg);
  WriteFile(c.image, bytes);
  return FixtureStatus::Ok();
}

TEST(HostileOutput, DeepNeverFollowsALinkPlantedInTheDestination) {
  CarveImage c;
  QX_REQUIRE_FIXTURE(MakeCarveImage(c));
  const std::string md5 = Md5OfFile(c.image);
  const std::string out = c.dir.MakeSubdir("out/Pictures/jpg");
  // The carved file's own name points at the image being scanned.
  ASSERT_EQ(symlink(c.image.c_str(), (out + "/file000000.jpg").c_str()), 0);
  CommandResult run = RunQxscan(QXSCAN_PATH, {"deep", c.image, "--out", c.dir.File("out")});
  EXPECT_TRUE(run.Ok()) << run.Describe();
  EXPECT_EQ(Md5OfFile(c.image), md5);
  EXPECT_EQ(Md5OfFile(out + "/file0000001.jpg"), Md5Hex(c.jpeg));

  // A folder of the results path points elsewhere: the link is passed over
  // as a file at that name is, the folder numbered; nothing lands there.
  TempDir elsewhere;
  const std::string second = c.dir.File("second");
  stdfs::create_directories(second);
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (second + "/Pictures").c_str()), 0);
  run = RunQxscan(QXSCAN_PATH, {"deep", c.image, "--out", second});
  EXPECT_TRUE(run.Ok()) << run.Describe();
  EXPECT_EQ(Md5OfFile(second + "/Pictures1/jpg/file000000.jpg"), Md5Hex(c.jpeg));
  EXPECT_TRUE(stdfs::is_symlink(second + "/Pictures"));
  EXPECT_TRUE(stdfs::is_empty(elsewhere.Path()));
  EXPECT_EQ(Md5OfFile(c.image), md5);
}

TEST(HostileOutput, ASecondDeepRunKeepsTheFirstRunsFiles) {
  CarveImage c;
  QX_REQUIRE_FIXTURE(MakeCarveImage(c));
  const std::string out = c.dir.File("out");
  ASSERT_TRUE(RunQxscan(QXSCAN_PATH, {"deep", c.image, "--out", out}).Ok());
  WriteFile(out + "/Pictures/jpg/file000000.jpg", "edited by the user");
  CommandResult again = RunQxscan(QXSCAN_PATH, {"deep", c.image, "--out", out});
  EXPECT_TRUE(again.Ok()) << again.Describe();
  EXPECT_EQ(ReadFile(out + "/Pictures/jpg/file000000.jpg"), "edited by the user");
  EXPECT_EQ(Md5OfFile(out + "/Pictures/jpg/file0000001.jpg"), Md5Hex(c.jpeg));
}

// A 40 MiB FAT32 image with one deleted file: what `quick --save` saves.
FixtureStatus MakeSmallFat(const std::string& image) {
  FixtureStatus made =
      MakeFatImage(image, {32, 40 * kMiB, 512, 1}, {{"a.txt", "alpha"}, {"b.bin", RandomBytes(5000, 2)}});
  if (!made.ok()) return made;
  return DeleteFatFiles(image, {"b.bin"});
}

TEST(HostileOutput, SavingAScanReplacesOnlyARegularFileThatIsNotTheSource) {
  TempDir dir("qx-save");
  const std::string image = dir.File("fat.img");
  QX_REQUIRE_FIXTURE(MakeSmallFat(image));
  const std::string md5 = Md5OfFile(image);

  CommandResult onSource = RunQxscan(QXSCAN_PATH, {"quick", image, "--save", image});
  EXPECT_EQ(onSource.exitCode, 2) << onSource.Describe();
  EXPECT_NE(onSource.err.find("storage being read"), std::string::npos) << onSource.err;
  EXPECT_EQ(Md5OfFile(image), md5);

  // A link to the image, a FIFO, a folder and (as root) a scratch character
  // device node: each refused and left as it was.
  ASSERT_EQ(symlink(image.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  stdfs::create_directories(dir.File("folder"));
  std::vector<std::string> targets = {"link", "fifo", "folder"};
  if (geteuid() == 0 && mknod(dir.File("null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0)
    targets.push_back("null");
  for (const std::string& name : targets) {
    struct stat before {};
    ASSERT_EQ(lstat(dir.File(name).c_str(), &before), 0);
    CommandResult run = RunQxscan(QXSCAN_PATH, {"quick", image, "--save", dir.File(name)}, 20);
    EXPECT_EQ(run.exitCode, 2) << name << run.Describe();
    EXPECT_NE(run.err.find("only a regular file is replaced"), std::string::npos) << name << run.err;
    struct stat after {};
    ASSERT_EQ(lstat(dir.File(name).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << name;
  }
  EXPECT_EQ(Md5OfFile(image), md5);

  // A regular file is replaced, and only the scan is left in the folder.
  WriteFile(dir.File("old.qxwscan"), "an older scan");
  CommandResult saved = RunQxscan(QXSCAN_PATH, {"quick", image, "--save", dir.File("old.qxwscan")});
  EXPECT_TRUE(saved.Ok()) << saved.Describe();
  EXPECT_TRUE(RunQxscan(QXSCAN_PATH, {"scan-info", dir.File("old.qxwscan")}).Ok());
  for (const auto& entry : stdfs::directory_iterator(dir.Path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// An ext4 image mounted through a loop device: writing into the mount
// writes the image itself.
FixtureStatus MountExt4(LoopMountedImage& m) {
  FixtureStatus made = MakeExt4Image(m.image, {16 * kMiB, 1024, "dest"}, {{"stay.txt", "stays"}});
  if (!made.ok()) return made;
  return m.MountImage();
}

TEST(HostileOutputMounted, EveryWriterRefusesAMountOfTheImageBeingRead) {
  LoopMountedImage m("qx-hostile-mnt");
  QX_REQUIRE_FIXTURE(MountExt4(m));
  const std::string inside = m.mountPoint + "/out";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string written;
  };
  const Case cases[] = {
      {"deep --out", {"deep", m.image, "--out", inside}, inside},
      {"recover --out", {"recover", m.image, "--out", inside}, inside},
      {"quick --save",
       {"quick", m.image, "--save", m.mountPoint + "/s.qxwscan"},
       m.mountPoint + "/s.qxwscan"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunQxscan(QXSCAN_PATH, c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.what << run.Describe();
    EXPECT_NE(run.err.find("lies on the device"), std::string::npos) << c.what << run.err;
    EXPECT_FALSE(stdfs::exists(c.written)) << c.what;
  }
}

TEST(HostileOutputMounted, OnlyTheMountedPartitionOfADiskIsRefused) {
  TempDir dir("qx-two-parts");
  const std::string disk = dir.File("disk.img");
  const std::string part = dir.File("part.img");
  // Two partitions of 40 MiB from sector 2048 and 83968 (numbered 2 and 3:
  // the unallocated gap before them is 1); the second is mounted through a
  // loop device over its byte range.
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 96 * kMiB, PartitionTable::kMbr,
                                          {{2048, 81920, "c", ""}, {83968, 81920, "83", ""}}));
  QX_REQUIRE_FIXTURE(MakeFatImage(part, {32, 40 * kMiB, 512, 1}, {{"one.txt", "first partition"}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, part, 2048 * 512));
  QX_REQUIRE_FIXTURE(MakeExt4Image(part, {40 * kMiB, 1024, "second"}, {{"two.txt", "second partition"}}));
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, part, 83968 * 512));
  QX_REQUIRE_FIXTURE(LoopDevicesAvailable());
  LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(disk, 83968 * 512, 40 * kMiB));
  Mount mount;
  const std::string mountPoint = dir.MakeSubdir("mnt");
  QX_REQUIRE_FIXTURE(mount.MountWith({"mount", loop.Path(), mountPoint}, mountPoint));

  CommandResult first =
      RunQxscan(QXSCAN_PATH, {"recover", "--disk", disk, "--part", "2", "--out", mountPoint + "/one"});
  EXPECT_TRUE(first.Ok()) << first.Describe();
  EXPECT_EQ(ReadFile(mountPoint + "/one/one.txt"), "first partition");
  CommandResult second =
      RunQxscan(QXSCAN_PATH, {"recover", "--disk", disk, "--part", "3", "--out", mountPoint + "/two"});
  EXPECT_EQ(second.exitCode, 2) << second.Describe();
  EXPECT_FALSE(stdfs::exists(mountPoint + "/two"));
}

}  // namespace
}  // namespace qx::test
