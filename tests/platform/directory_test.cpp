// Directory handles: every name is resolved from the open folder, links are
// never followed, and the fault-injecting file system fails and records the
// changes made through them as it does for paths.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file/directory.h"
#include "platform/file/fault_injecting_file_system.h"
#include "tests/platform/temp_dir.h"

namespace qx::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Listings come in no promised order, so they are sorted before being compared. The list is taken
// by value and the caller's own stays as it was.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Opens a folder, renames it and puts an empty one at its old path, then makes all changes through
// the handle. Their effects are looked for by path under "moved", where the opened folder now is.
TEST(Directory, ResolvesNamesFromTheOpenFolderAndFollowsNoLink) {
  TempDir dir;
  fs::create_directory(dir / "held");
  fs::create_directory(dir / "elsewhere");
  { std::ofstream(dir / "held/a.txt") << "a"; }
  // The link leads to a real folder, so following it would succeed; an ELOOP below can only mean
  // that it was refused.
  fs::create_directory_symlink(dir / "elsewhere", dir / "held/link");
  std::unique_ptr<Directory> held;
  ASSERT_TRUE(PosixFileSystem().OpenDirectory(dir / "held", &held).ok());

  // The folder's path may change meaning; the handle keeps the folder.
  fs::rename(dir / "held", dir / "moved");
  // A handle that remembered the path and not the folder would work in this one, which is checked
  // to be still empty.
  fs::create_directory(dir / "held");

  std::vector<std::string> names;
  ASSERT_TRUE(held->List(&names).ok());
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a.txt", "link"}));
  ASSERT_TRUE(held->List(&names).ok()) << "a second listing starts from the beginning again";
  // The vector still held two names from the first call; two and not four shows that List replaces
  // its contents.
  EXPECT_EQ(names.size(), 2u);

  struct stat st {};
  ASSERT_TRUE(held->StatusAt("link", &st).ok());
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::unique_ptr<Directory> sub;
  EXPECT_EQ(held->OpenDirectoryAt("link", &sub).error(), ELOOP);
  // A plain file is refused with a different error than a link, so callers can tell the two apart.
  EXPECT_EQ(held->OpenDirectoryAt("a.txt", &sub).error(), ENOTDIR);

  ASSERT_TRUE(held->MakeDirectoryAt("made", 0700).ok());
  ASSERT_TRUE(held->RenameAt("a.txt", "made.txt").ok());
  ASSERT_TRUE(held->RemoveAt("link", /*folder=*/false).ok());
  ASSERT_TRUE(held->OpenDirectoryAt("made", &sub).ok());
  ASSERT_TRUE(held->Sync().ok());
  EXPECT_TRUE(fs::is_directory(dir / "moved/made"));
  EXPECT_TRUE(fs::exists(dir / "moved/made.txt"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere")) << "the link went, not what it pointed at";
  EXPECT_TRUE(fs::is_empty(dir / "held")) << "nothing reached the new folder at the old name";
  // The folder flag has to match what the name is: without it a folder is refused and stays, so
  // the next line can remove it.
  EXPECT_EQ(held->RemoveAt("made", /*folder=*/false).error(), EISDIR);
  EXPECT_TRUE(held->RemoveAt("made", /*folder=*/true).ok());

  const IoStatus missing = held->StatusAt("nothing", &st);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_NE(missing.message().find("nothing"), std::string::npos) << missing.message();
}

TEST(Directory, OpeningRefusesALinkInTheLastComponent) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::unique_ptr<Directory> opened;
  EXPECT_EQ(PosixFileSystem().OpenDirectory(dir / "link", &opened).error(), ELOOP);
  // With the slash the path lookup follows the link before the last component is judged, so the
  // no-follow rule does not apply.
  EXPECT_TRUE(PosixFileSystem().OpenDirectory(dir / "link/", &opened).ok())
      << "a trailing slash names the folder the user meant";
  struct stat st {};
  // LinkStatus describes the link itself, Status what it leads to; the same struct is filled
  // twice, so each check must come before the next call.
  EXPECT_TRUE(PosixFileSystem().LinkStatus(dir / "link", &st).ok());
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(PosixFileSystem().Status(dir / "link", &st).ok());
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(PosixFileSystem().RemoveDirectory(dir / "missing").error(), ENOENT);
}

TEST(FaultInjectingFileSystem, DirectoryChangesAreFailedAndRecordedLikePathChanges) {
  TempDir dir;
  fs::create_directory(dir / "d");
  { std::ofstream(dir / "d/x") << "x"; }
  FaultInjectingFileSystem faulty;
  std::unique_ptr<Directory> folder;
  // The handle comes from the faulty file system, so faults set later on that object also reach
  // calls made through the handle.
  ASSERT_TRUE(faulty.OpenDirectory(dir / "d", &folder).ok());

  // One setting covers removal through the handle, of a folder by path and of a file by path.
  faulty.FailRemovals(EIO);
  EXPECT_EQ(folder->RemoveAt("x", false).error(), EIO);
  EXPECT_EQ(faulty.RemoveDirectory(dir / "d").error(), EIO);
  EXPECT_EQ(faulty.Remove(dir / "d/x").error(), EIO);
  EXPECT_TRUE(fs::exists(dir / "d/x")) << "a failed removal removes nothing";
  faulty.FailRenames(EXDEV);
  EXPECT_EQ(folder->RenameAt("x", "y").error(), EXDEV);
  faulty.FailSyncs(EIO);
  EXPECT_EQ(folder->Sync().error(), EIO);
  // Five operations have failed by now, and a failed one leaves no event.
  EXPECT_EQ(faulty.EventCount(), 0u);

  faulty.ClearFaults();
  ASSERT_TRUE(folder->RenameAt("x", "y").ok());
  ASSERT_TRUE(folder->Sync().ok());
  ASSERT_TRUE(folder->RemoveAt("y", false).ok());
  folder.reset();
  // Only an empty folder can be removed, so "y" had to go first.
  ASSERT_TRUE(faulty.RemoveDirectory(dir / "d").ok());
  using Kind = FaultInjectingFileSystem::Event::Kind;
  const auto events = faulty.Events();
  // Rename, sync and two removals make four; opening and releasing the handle add none.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::kRename);
  // The handle was given only "x", but the event holds the full path, just as for changes made by
  // path.
  EXPECT_EQ(events[0].path, dir / "d/x");
  EXPECT_EQ(events[0].new_path, dir / "d/y");
  EXPECT_EQ(events[1].kind, Kind::kSyncDirectory);
  EXPECT_EQ(events[2].kind, Kind::kRemove);
  EXPECT_EQ(events[2].path, dir / "d/y");
  EXPECT_EQ(events[3].kind, Kind::kRemove);
  EXPECT_EQ(events[3].path, dir / "d");
}

}  // namespace
}  // namespace qx::platform
