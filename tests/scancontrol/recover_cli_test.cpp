// qxscan recover under a low limit of open descriptors: every copy keeps
// its descriptor until its batch is synced, so a limit that cannot be
// raised far enough (or not at all) makes smaller batches, and one that
// runs out mid-batch names the waiting copies first; no file is lost.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr int kFiles = 600;

TEST(RecoverCli, EveryFileIsRecoveredUnderALowDescriptorLimit) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDir dir("qx-recover-cli");
  std::vector<ImageFile> files;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    files.push_back({path, RandomBytes(512 + i % 5 * 1000, i)});
    expected[path] = Md5Hex(files.back().content);
  }
  const std::string image = dir.File("small.img");
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, {24 * kMiB, 1024, "many"}, files));

  struct Case {
    const char* name;
    int soft, hard;  // the descriptors qxscan may open
  };
  const Case cases[] = {
      {"raised to the hard limit", 256, 8192},
      {"not to be raised", 256, 256},
      {"running out within a batch", 48, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string limit = std::to_string(c.soft) + ":" + std::to_string(c.hard);
    const std::string out = dir.MakeSubdir("out-" + limit);
    CommandResult run =
        RunCommand({"prlimit", "--nofile=" + limit, QXSCAN_PATH, "recover", image, "--out", out});
    EXPECT_TRUE(run.Ok()) << run.Describe();
    EXPECT_EQ(Md5sOfFilesBelow(out), expected);
  }
}

}  // namespace
}  // namespace qx::test
