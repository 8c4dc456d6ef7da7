// Removing the hidden folder: everything below goes, links go as links and
// what they point at stays.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "service/store/remove_tree.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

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
  ASSERT_EQ(::mkfifo((hidden + "/fifo").c_str(), 0600), 0);

  ErrorState state;
  ASSERT_TRUE(RemoveFolderTree(hidden, &state)) << state.text();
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
  EXPECT_FALSE(fs::exists(fs::symlink_status(volume / ".zentavo")));
  EXPECT_TRUE(fs::exists(outside / "precious"));
}

}  // namespace
}  // namespace qx::service
