// qxscan recover on the NTFS fixture (needs root and FUSE): the deleted
// files come back with the bytes of the originals, the sparse one with its
// hole as zeros, the one kept inside its file record read through the file
// system.
#include <gtest/gtest.h>

#include <map>

#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

TEST(QxscanRecoverNtfs, BringsBackTheDeletedFilesWithMatchingMd5) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsImage(image));
  TempDir out;
  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--deleted-only"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  std::map<std::string, std::string> targets;  // file name -> target
  auto table = SplitTsv(run.out);
  for (size_t i = 1; i < table.size(); ++i) {
    ASSERT_GE(table[i].size(), 4u);
    EXPECT_EQ(table[i][2], "recovered") << table[i][0];
    const std::string& path = table[i][0];
    targets[path.substr(path.rfind('\\') + 1)] = table[i][3];
  }
  struct Expected {
    const char* name;
    std::string content;
  };
  for (const Expected& e :
       {Expected{"big.bin", NtfsBigContent()}, Expected{"owner.bin", NtfsStreamOwnerContent()},
        Expected{"small.txt", "tiny resident text"}, Expected{"sparse.bin", NtfsSparseContent()}}) {
    ASSERT_TRUE(targets.count(e.name)) << e.name << " not recovered:\n" << run.out;
    EXPECT_EQ(Md5OfFile(targets[e.name]), Md5Hex(e.content)) << e.name;
  }
}

}  // namespace
}  // namespace qx::test
