// FAT32 whose boot sector names a root cluster outside the volume: the quick
// scan says that the root folder cannot be read instead of listing nothing
// without a word, and reads cluster 2 as the root when it starts like one
// (where formatting tools put it), so the files are still found.
#include <gtest/gtest.h>

#include <map>

#include "common/byte_order.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Each case patches a copy of one shared FAT32 image, runs the command-line recovery on it and
// checks both the error text and the result table. Recovered files are compared by MD5 with
// freshly generated contents.
constexpr uint64_t kMiB = 1024 * 1024;

// Called once to fill the image and again for the MD5 check, so the arguments must keep giving the
// same bytes.
std::string Gone() { return RandomBytes(5000, 61); }
std::string Kept() { return RandomBytes(7000, 62); }

FixtureStatus Fat32Source(std::string& image) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "fat32-root-cluster",
      [](const std::string& into) {
        FatOptions options;
        options.sizeBytes = 40 * kMiB;
        FixtureStatus made =
            MakeFatImage(into + "/fat32.img", options, {{"D/gone.bin", Gone()}, {"keep.bin", Kept()}});
        if (!made.ok()) return made;
        return DeleteFatFiles(into + "/fat32.img", {"D/gone.bin"});
      },
      folder);
  image = folder + "/fat32.img";
  return status;
}

struct RootCase {
  const char* name;
  uint32_t rootCluster;
  bool clearClusterTwo;  // the root's own cluster is gone too
  bool filesFound;
};

class Fat32BadRootCluster : public ::testing::TestWithParam<RootCase> {};

TEST_P(Fat32BadRootCluster, SaysTheRootCannotBeReadAndFindsWhatItCan) {
  const RootCase& c = GetParam();
  std::string source;
  QX_REQUIRE_FIXTURE(Fat32Source(source));
  std::string bytes = ReadFile(source);
  auto* boot = reinterpret_cast<uint8_t*>(bytes.data());
  ASSERT_EQ(LoadLe32(boot + 44), 2u);
  // `boot` points into `bytes`, so this changes the copy in memory and leaves the cached fixture
  // as it was for the other cases.
  StoreLe32(boot + 44, c.rootCluster);
  if (c.clearClusterTwo) {
    const uint64_t sector = LoadLe16(boot + 11);
    // Cluster 2 begins after the reserved sectors and all FAT copies: with 32 reserved sectors and
    // 2 FATs of 600 sectors, at sector 1232. Exactly one cluster is zeroed from there.
    const uint64_t firstData = LoadLe16(boot + 14) + uint64_t{boot[16]} * LoadLe32(boot + 36);
    std::fill(bytes.begin() + firstData * sector, bytes.begin() + (firstData + boot[13]) * sector, '\0');
  }
  TempDir work;
  const std::string image = work.File("fat32.img");
  WriteFile(image, bytes);

  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", work.Path() + "/out"});
  EXPECT_NE(run.err.find("The root folder cannot be read: the boot sector names cluster " +
                         std::to_string(c.rootCluster)),
            std::string::npos)
      << run.err;
  std::map<std::string, std::string> targets;
  auto table = SplitTsv(run.out);
  for (size_t i = 1; i < table.size(); ++i) {
    // Pads short rows, so that reading columns 2 to 4 stays in range.
    table[i].resize(5);
    EXPECT_EQ(table[i][2], "recovered") << table[i][0] << ": " << table[i][4];
    targets[table[i][0]] = table[i][3];
  }
  if (!c.filesFound) {
    EXPECT_TRUE(targets.empty()) << run.out;
    return;
  }
  ASSERT_TRUE(run.Ok()) << run.Describe();
  ASSERT_TRUE(targets.count("\\keep.bin")) << run.out;
  // Deleting a FAT file overwrites the first byte of its short name, so gone.bin comes back with
  // an underscore there.
  ASSERT_TRUE(targets.count("\\D\\_one.bin")) << run.out;
  EXPECT_EQ(Md5OfFile(targets["\\keep.bin"]), Md5Hex(Kept()));
  EXPECT_EQ(Md5OfFile(targets["\\D\\_one.bin"]), Md5Hex(Gone()));
}

// Data clusters start at 2, so 1 is too low, while 0x0FFFFFF0 is far beyond a 40 MiB volume.
INSTANTIATE_TEST_SUITE_P(Cases, Fat32BadRootCluster,
                         ::testing::Values(RootCase{"PastTheVolume", 0x0FFFFFF0, false, true},
                                           RootCase{"ClusterOne", 1, false, true},
                                           RootCase{"PastTheVolumeAndClusterTwoGone", 0x0FFFFFF0, true,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
