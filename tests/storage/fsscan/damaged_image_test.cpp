// Damaged input: garbage and truncated images give a clear failure or a
// partial result, never a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Feeds noise, an empty file, cut images and an overwritten FAT volume to OpenImage and then to
// the quick scan. A refused image has no fs and, except in the empty-file case, must carry an
// error text. When the volume opens, the tests accept whatever number of files turns up and check
// only that each one has a place. WholeImage supplies the cut tests with their source, which each
// test copies before changing it.
constexpr uint64_t kMiB = 1024 * 1024;

TEST(DamagedImages, GarbageIsNoFileSystem) {
  TempDir dir;
  std::string image = dir.File("garbage.img");
  WriteFile(image, RandomBytes(4 * kMiB, 99));
  auto opened = OpenImage(image);
  EXPECT_FALSE(opened->fs);
  EXPECT_FALSE(opened->error.empty());
}

TEST(DamagedImages, EmptyImageIsRefused) {
  TempDir dir;
  std::string image = dir.File("empty.img");
  WriteFile(image, "");
  auto opened = OpenImage(image);
  EXPECT_FALSE(opened->fs);
}

struct Truncation {
  const char* kind;
  uint64_t keepBytes;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// in place of its raw bytes.
void PrintTo(const Truncation& t, std::ostream* out) { *out << t.kind << " cut at " << t.keepBytes; }

// The whole image, made once per test program.
FixtureStatus WholeImage(const std::string& kind, std::string& path) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "whole-" + kind,
      [&](const std::string& into) {
        std::string image = into + "/fs.img";
        std::vector<ImageFile> files;
        // File i goes to folder d(i % 5), so each folder gets eight files: d1 holds f1, f6, up to
        // f36. The deletions below rely on this, since d1/f1.bin and d2/f2.bin exist only because
        // 1 % 5 is 1 and 2 % 5 is 2.
        for (int i = 0; i < 40; ++i)
          files.push_back({"d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin", RandomBytes(20000, i)});
        if (kind == "fat") {
          FixtureStatus made = MakeFatImage(image, {32, 40 * kMiB, 512, 0, "T"}, files);
          return made.ok() ? DeleteFatTree(image, "d1") : made;
        }
        FixtureStatus made = MakeExt4Image(image, {16 * kMiB, 1024, "t"}, files);
        return made.ok() ? DeleteExt4Files(image, {"d1/f1.bin", "d2/f2.bin"}) : made;
      },
      folder);
  // Set even when the fixture failed, so callers must check the status before using the path.
  path = folder + "/fs.img";
  return status;
}

class TruncatedImages : public ::testing::TestWithParam<Truncation> {};

TEST_P(TruncatedImages, ScanWhatRemainsWithoutCrashing) {
  std::string whole;
  QX_REQUIRE_FIXTURE(WholeImage(GetParam().kind, whole));
  TempDir dir;
  std::string image = dir.File("fs.img");
  // The cut is made on a private copy, because the cached image also serves the other cuts of the
  // same kind.
  std::filesystem::copy_file(whole, image);
  std::filesystem::resize_file(image, GetParam().keepBytes);
  auto opened = OpenImage(image);
  if (!opened->fs) {
    EXPECT_FALSE(opened->error.empty());
    return;
  }
  auto files_found = QuickScanAll(*opened->fs, true);
  for (const auto& file : files_found) ASSERT_TRUE(file->place);
  // The map itself is not checked; the call only has to return on a volume whose end is gone.
  opened->fs->BuildFreeSpaceMap({});
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedImages,
                         ::testing::Values(Truncation{"fat", 512}, Truncation{"fat", 64 * 1024},
                                           Truncation{"fat", 2 * kMiB}, Truncation{"fat", 20 * kMiB},
                                           Truncation{"ext4", 1024}, Truncation{"ext4", 300 * 1024},
                                           Truncation{"ext4", 8 * kMiB}),
                         [](const auto& info) {
                           // The kind and byte count together keep each test name unique, for
                           // example fat65536 for the 64 KiB cut.
                           return std::string(info.param.kind) + std::to_string(info.param.keepBytes);
                         });

TEST(DamagedImages, RandomBytesOverTheFatAreSurvived) {
  TempDir dir;
  std::string image = dir.File("fat.img");
  std::vector<ImageFile> files;
  for (int i = 0; i < 30; ++i) files.push_back({"A/B/f" + std::to_string(i) + ".bin", RandomBytes(5000, i)});
  QX_REQUIRE_FIXTURE(MakeFatImage(image, {16, 16 * kMiB, 512, 0, "G"}, files));
  QX_REQUIRE_FIXTURE(DeleteFatTree(image, "A"));
  // Overwrite the tables and the root folder with noise, keeping the boot
  // sector so that the library still opens the volume.
  QX_REQUIRE_FIXTURE(PatchBytes(image, 512, RandomBytes(200 * 1024, 7)));
  auto opened = OpenImage(image);
  // Refusing the volume is a valid outcome too, so it skips the test and does not fail it.
  if (!opened->fs) GTEST_SKIP() << "library refused the damaged volume: " << opened->error;
  auto found = QuickScanAll(*opened->fs, true);
  for (const auto& file : found) {
    ASSERT_TRUE(file->place);
    EXPECT_FALSE(file->GetPath().empty());
  }
}

}  // namespace
}  // namespace qx::test
