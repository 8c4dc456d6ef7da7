// Removing the hidden folder: everything below goes, links go as links and
// what they point at stays.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file/fault_injecting_file_system.h"
#include "service/store/remove_tree.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// One link sits directly in the hidden folder and points at a file, the other lies a level deeper
// and points at a folder with content. The second is the dangerous one: a walk that entered it
// would delete files outside the volume folder.
TEST(RemoveFolderTree, RemovesEverythingBelowButFollowsNoLink) {
  TempDir volume, outside;
  const std::string hidden = volume / ".zentavo";
  fs::create_directories(hidden + "/a/b/c");
  std::ofstream(hidden + "/live.db") << "x";
  std::ofstream(hidden + "/a/b/c/deep") << "x";
  std::ofstream(outside / "precious") << "keep";
  fs::create_directory(outside / "folder");
  std::ofstream(outside / "folder/also") << "keep";
  fs::create_symlink(outside / "precious", hidden + "/link-to-file");
  fs::create_directory_symlink(outside / "folder", hidden + "/a/link-to-folder");
  // A pipe is neither a file, a folder nor a link. It has to be removed by name, since opening it
  // for reading would wait for a writer.
  ASSERT_EQ(::mkfifo((hidden + "/fifo").c_str(), 0600), 0);

  ErrorState state;
  ASSERT_TRUE(RemoveFolderTree(hidden, &state)) << state.text();
  // The status is taken without following links, so a leftover link whose target is gone would
  // still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(hidden)));
  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_TRUE(fs::exists(outside / "folder/also"));
  EXPECT_TRUE(RemoveFolderTree(hidden, &state)) << "a missing folder is success";
}

TEST(RemoveFolderTree, ALinkInPlaceOfTheFolderGoesAlone) {
  TempDir volume, outside;
  std::ofstream(outside / "precious") << "keep";
  fs::create_directory_symlink(outside.path(), volume / ".zentavo");
  ErrorState state;
  ASSERT_TRUE(RemoveFolderTree(volume / ".zentavo", &state)) << state.text();
  // A plain existence test would follow the link to the other folder, which is still there, and so
  // could not tell whether the link itself was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(volume / ".zentavo")));
  EXPECT_TRUE(fs::exists(outside / "precious"));
}

// Through the fault-injecting file system: a removal that fails stops the
// walk with the path named, and once it works every entry goes, children
// before their folder.
TEST(RemoveFolderTree, AFailedRemovalStopsAndNamesThePath) {
  TempDir volume;
  const std::string hidden = volume / ".zentavo";
  fs::create_directories(hidden + "/a");
  std::ofstream(hidden + "/a/deep") << "x";
  platform::FaultInjectingFileSystem faulty;
  // The walk goes down before it removes anything, so the first removal to fail is the deepest
  // entry, and that is the path the message has to name.
  faulty.FailRemovals(EACCES);
  ErrorState state;
  EXPECT_FALSE(RemoveFolderTree(faulty, hidden, &state));
  EXPECT_NE(state.text().find(hidden + "/a/deep"), std::string::npos) << state.text();
  EXPECT_TRUE(fs::exists(hidden + "/a/deep"));

  faulty.ClearFaults();
  ASSERT_TRUE(RemoveFolderTree(faulty, hidden, &state)) << state.text();
  EXPECT_FALSE(fs::exists(hidden));
  std::vector<std::string> removed;
  for (const auto& event : faulty.Events()) removed.push_back(event.path);
  // A folder can be removed only when empty, so the order is part of the check. The failed attempt
  // is not in the list.
  EXPECT_EQ(removed, (std::vector<std::string>{hidden + "/a/deep", hidden + "/a", hidden}));
}

}  // namespace
}  // namespace qx::service
