// The program's own recursive walk (the one exFAT uses) and its limits, on
// ext4 images where debugfs can plant the damage without a mount: a tree
// deeper than 255 folders, a path longer than 2000 characters, a folder
// linked into itself, and a folder whose size claims more than 128 MiB.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "session/walk_state.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// "d/d/.../d/" with `levels` folders.
std::string NestedFolders(int levels, const std::string& name) {
  std::string path;
  for (int i = 0; i < levels; ++i) path += name + "/";
  return path;
}

FixtureStatus Debugfs(const std::string& image, const std::string& request) {
  CommandResult run = RunCommand({"debugfs", "-w", "-R", request, image});
  // debugfs exits 0 even when the request fails; anything on stderr besides
  // its version banner is the failure.
  std::istringstream lines(run.err);
  std::string line;
  bool complained = false;
  while (std::getline(lines, line)) complained |= !line.empty() && line.rfind("debugfs ", 0) != 0;
  if (!run.Ok() || complained) return FixtureStatus::Failed("debugfs " + request + ": " + run.Describe());
  return FixtureStatus::Ok();
}

// One image holding every case, made once per test program.
FixtureStatus OwnWalkImage(std::string& image) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "own-walk",
      [](const std::string& into) {
        const std::string longName(200, 'n');
        std::vector<ImageFile> files = {
            // Depth: the folder at level 254 is walked, the one at level 255 is not.
            {"deep/" + NestedFolders(253, "d") + "at254.bin", RandomBytes(3000, 1)},
            {"deep/" + NestedFolders(254, "d") + "at255.bin", RandomBytes(3000, 2)},
            // Path length: 9 long names fit in 2000 characters, 10 do not.
            {NestedFolders(9, longName) + "fits.bin", RandomBytes(3000, 3)},
            {NestedFolders(10, longName) + "toolong.bin", RandomBytes(3000, 4)},
            // A loop: loop/inner/back is loop again.
            {"loop/inner/once.bin", RandomBytes(3000, 5)},
            // Siblings of a damaged folder.
            {"huge/lost.bin", RandomBytes(3000, 6)},
        };
        for (int i = 0; i < 8; ++i)
          files.push_back({"s" + std::to_string(i) + "/kept.bin", RandomBytes(2000, 10 + i)});
        std::string path = into + "/walk.img";
        FixtureStatus made = MakeExt4Image(path, {16 * kMiB, 1024, "walk"}, files);
        if (!made.ok()) return made;
        made = Debugfs(path, "ln /loop /loop/inner/back");
        if (!made.ok()) return made;
        // 0x9000000 bytes: more than 128 MiB.
        return Debugfs(path, "sif /huge size 0x9000000");
      },
      folder);
  image = folder + "/walk.img";
  return status;
}

std::map<std::string, int> WalkPaths(CAbstractFileSystem& fs) {
  fs.unmounted = 1;  // the files of the image are existing ones
  fs.walkDepth = 0;
  std::vector<TSK_INUM_T> visited;
  std::unique_ptr<WalkBatch> found = fs.WalkFolder(u"\\", visited, fs.FsInfo()->root_inum);
  std::map<std::string, int> paths;
  if (found)
    for (const auto& file : found->files) ++paths[PathOf(*file)];
  EXPECT_EQ(fs.walkDepth, 0) << "every level undoes its count";
  EXPECT_TRUE(visited.empty());
  return paths;
}

bool HasFileNamed(const std::map<std::string, int>& paths, const std::string& name) {
  for (const auto& [path, count] : paths)
    if (PathEndsWithName(path, name)) return true;
  return false;
}

TEST(OwnWalk, StopsBelow255LevelsAnd2000Characters) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto paths = WalkPaths(*opened->fs);
  EXPECT_TRUE(HasFileNamed(paths, "at254.bin"));
  EXPECT_FALSE(HasFileNamed(paths, "at255.bin"));
  EXPECT_TRUE(HasFileNamed(paths, "fits.bin"));
  EXPECT_FALSE(HasFileNamed(paths, "toolong.bin"));
}

TEST(OwnWalk, AFolderLoopIsWalkedOnce) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto paths = WalkPaths(*opened->fs);
  int seen = 0;
  for (const auto& [path, count] : paths)
    if (path.find("once.bin") != std::string::npos) seen += count;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(paths["/loop/inner/once.bin"], 1);
}

TEST(OwnWalk, AnOversizedFolderIsSkippedButNotItsSiblings) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  auto paths = WalkPaths(*opened->fs);
  EXPECT_FALSE(HasFileNamed(paths, "lost.bin"));
  for (int i = 0; i < 8; ++i) {
    std::string path = "/s" + std::to_string(i) + "/kept.bin";
    EXPECT_EQ(paths[path], 1) << path;
  }
}

TEST(OwnWalk, FoundFilesReadBackTheirBytes) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  fs.unmounted = 1;
  std::vector<TSK_INUM_T> visited;
  auto found = fs.WalkFolder(u"\\", visited, fs.FsInfo()->root_inum);
  ASSERT_TRUE(found);
  int checked = 0;
  for (const auto& file : found->files) {
    std::string path = PathOf(*file);
    if (path.rfind("/s", 0) != 0) continue;
    int i = path[2] - '0';
    EXPECT_EQ(file->place->unit, DeviceSectors);
    EXPECT_EQ(ReadFoundBytes(image, *file, fs.SectorSize(), fs.blockSize, fs.fsOffset),
              RandomBytes(2000, 10 + i))
        << path;
    ++checked;
  }
  EXPECT_EQ(checked, 8);
}

TEST(OwnWalk, AStopRequestEndsTheWalk) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  WalkStopRequested() = 1;
  std::vector<TSK_INUM_T> visited;
  EXPECT_EQ(opened->fs->WalkFolder(u"\\", visited, opened->fs->FsInfo()->root_inum), nullptr);
  WalkStopRequested() = 0;
}

TEST(OwnWalk, AFolderThatCannotBeOpenedGivesNothing) {
  std::string image;
  QX_REQUIRE_FIXTURE(OwnWalkImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  std::vector<TSK_INUM_T> visited;
  // An inode number far beyond the inode table.
  EXPECT_EQ(opened->fs->WalkFolder(u"\\", visited, opened->fs->FsInfo()->last_inum + 1000), nullptr);
  EXPECT_EQ(opened->fs->walkDepth, 0);
}

}  // namespace
}  // namespace qx::test
