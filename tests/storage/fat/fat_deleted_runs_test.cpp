// Deleted files on FAT cards made with mkfs.vfat and mtools, whose data lies
// between live files' clusters or runs into another deleted file's: the
// quick scan's runs through the real recovery copy, compared with the
// original bytes and with The Sleuth Kit's recovery mode (icat -r). No
// copy may pass for the file with other files' bytes in it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "platform/text/text_codec.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/found_file_types.h"
#include "tests/storage/fat/fat_fixtures.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx {
namespace {

using test::FixtureStatus;
using test::RunCommand;

constexpr uint64_t kCluster = 512;
// FAT32 needs 65525 clusters: 40 MiB of 512-byte ones.
constexpr uint64_t kFat32Bytes = 40ULL << 20;
// FSInfo's "next free" field: mtools keeps the last cluster it allocated
// there and allocates after it.
constexpr uint64_t kLastAllocatedOffset = 512 + 492;
// Times of the files written before and after the first deletions.
constexpr const char* kEarlier = "@1700000000";
constexpr const char* kLater = "@1700086400";

enum class Outcome { kWhole, kPartial, kGone };

struct Expected {
  std::string path;  // in the image, '/' separated
  size_t size;
  Outcome outcome;
  uint64_t locatedBytes = 0;  // kPartial: the bytes the copy holds, the original's first ones
};

// mtools on one card image; every step reports what failed.
class Card {
 public:
  Card(const test::TempDir& dir, uint64_t bytes, int fatBits) : dir_(dir), bytes_(bytes), fatBits_(fatBits) {
    image_ = dir.File("card.img");
  }
  const std::string& Image() const { return image_; }
  uint64_t Bytes() const { return bytes_; }

  FixtureStatus Format() {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "mmd", "mdir"})
      if (!test::HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is not installed");
    test::WriteFile(image_, {});
    if (truncate(image_.c_str(), static_cast<off_t>(bytes_)) != 0) return FixtureStatus::Failed("cannot size image");
    return Run({"mkfs.vfat", "-F", std::to_string(fatBits_), "-s", "1", "-n", "CARD", image_});
  }
  FixtureStatus Folder(const std::string& path) { return Run({"mmd", "-i", image_, "::" + path}); }
  // A file of FileContent(path, size), its time `when` (touch's form).
  FixtureStatus Copy(const std::string& path, size_t size, const char* when) {
    const std::string staged = dir_.File("staged");
    test::WriteFile(staged, test::FileContent(path, size));
    FixtureStatus touched = Run({"touch", "-d", when, staged});
    if (!touched.ok()) return touched;
    return Run({"mcopy", "-m", "-o", "-i", image_, staged, "::" + path});
  }
  FixtureStatus Delete(const std::string& path) { return Run({"mdel", "-i", image_, "::" + path}); }
  // A live file of every byte mtools still counts free: the card is full.
  FixtureStatus FillUp(const std::string& path) {
    test::CommandResult listing = RunCommand({"mdir", "-i", image_, "::"});
    const size_t at = listing.out.find("bytes free");
    if (!listing.Ok() || at == std::string::npos) return FixtureStatus::Failed("mdir: " + listing.Describe());
    const size_t line = listing.out.rfind('\n', at);
    std::string digits;
    for (size_t i = line == std::string::npos ? 0 : line; i < at; ++i)
      if (listing.out[i] >= '0' && listing.out[i] <= '9') digits += listing.out[i];
    if (digits.empty()) return FixtureStatus::Failed("mdir gave no free bytes");
    return Copy(path, std::stoull(digits), kEarlier);
  }
  uint32_t LastAllocated() const {
    const std::string head = test::ReadWholeFile(image_).substr(kLastAllocatedOffset, 4);
    return LoadLe32(reinterpret_cast<const uint8_t*>(head.data()));
  }
  // The next file mtools writes starts at the first free cluster after `cluster`.
  FixtureStatus AllocateAfter(uint32_t cluster) {
    std::string bytes(4, '\0');
    StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()), cluster);
    return test::PatchBytes(image_, kLastAllocatedOffset, bytes);
  }

 private:
  FixtureStatus Run(const std::vector<std::string>& argv) {
    test::CommandResult result = RunCommand(argv);
    if (!result.Ok()) return FixtureStatus::Failed(argv[0] + ": " + result.Describe());
    return FixtureStatus::Ok();
  }

  const test::TempDir& dir_;
  std::string image_;
  uint64_t bytes_;
  int fatBits_;
};

#define QX_TRY(step)                                \
  do {                                              \
    FixtureStatus qx_step_ = (step);                \
    if (!qx_step_.ok()) return qx_step_;            \
  } while (0)

struct Layout {
  const char* name;
  // Writes the card and says what each deleted file must come back as.
  std::function<FixtureStatus(Card&, std::vector<Expected>&)> make;
};

FixtureStatus OneRun(Card& card, std::vector<Expected>& expected) {
  QX_TRY(card.Format());
  QX_TRY(card.Copy("keep before.bin", 3000, kEarlier));
  QX_TRY(card.Copy("Gone in one run.bin", 20000, kEarlier));
  QX_TRY(card.Copy("keep after.bin", 5000, kEarlier));
  QX_TRY(card.Delete("Gone in one run.bin"));
  expected = {{"Gone in one run.bin", 20000, Outcome::kWhole}};
  return FixtureStatus::Ok();
}

std::string Numbered(int i) {
  char name[40];
  std::snprintf(name, sizeof name, "Camera/picture number %02d.bin", i);
  return name;
}

// 60 files of 16 KiB, every second one deleted, the card otherwise full;
// then a photo of 90 KiB written into the holes (between live files) and
// deleted. Its run passes five holes and part of a sixth: the deleted files
// whose first clusters it took have nothing of their own left.
FixtureStatus HolesBetweenLiveFiles(Card& card, std::vector<Expected>& expected) {
  QX_TRY(card.Format());
  QX_TRY(card.Folder("Camera"));
  for (int i = 1; i <= 60; ++i) QX_TRY(card.Copy(Numbered(i), 16384, kEarlier));
  QX_TRY(card.FillUp("filler.bin"));
  for (int i = 1; i <= 59; i += 2) QX_TRY(card.Delete(Numbered(i)));
  QX_TRY(card.Copy("Camera/Holiday photo.jpg", 92160, kLater));
  QX_TRY(card.Delete("Camera/Holiday photo.jpg"));
  expected = {{"Camera/Holiday photo.jpg", 92160, Outcome::kWhole},
              {Numbered(3), 16384, Outcome::kGone},
              {Numbered(11), 16384, Outcome::kGone},
              {Numbered(13), 16384, Outcome::kWhole},
              {Numbered(59), 16384, Outcome::kWhole}};
  return FixtureStatus::Ok();
}

// A deleted file of 80 clusters whose last 56 a later live file took, the
// card otherwise full: its run finds 24 free clusters, then the volume ends.
FixtureStatus RunReachesTheVolumeEnd(Card& card, std::vector<Expected>& expected) {
  QX_TRY(card.Format());
  // The later file's entry goes elsewhere: in the same folder it would take
  // the deleted entry's slots and its long name with them.
  QX_TRY(card.Folder("Later"));
  QX_TRY(card.Copy("keep.bin", 4000, kEarlier));
  QX_TRY(card.Copy("Runs to the end.bin", 80 * kCluster, kEarlier));
  const uint32_t first = card.LastAllocated() - 79;
  QX_TRY(card.FillUp("filler.bin"));
  QX_TRY(card.Delete("Runs to the end.bin"));
  QX_TRY(card.AllocateAfter(first + 23));
  QX_TRY(card.Copy("Later/later.bin", 56 * kCluster, kLater));
  expected = {{"Runs to the end.bin", 80 * kCluster, Outcome::kPartial, 24 * kCluster}};
  return FixtureStatus::Ok();
}

// An older deleted file of 40 clusters whose clusters from the 17th on a
// newer file took, itself deleted too: the newer one is whole, the older
// one's run ends where the newer one's begins.
FixtureStatus TwoRunsMeet(Card& card, std::vector<Expected>& expected) {
  QX_TRY(card.Format());
  QX_TRY(card.Folder("Newer"));
  QX_TRY(card.Copy("keep.bin", 4000, kEarlier));
  QX_TRY(card.Copy("Older file.bin", 40 * kCluster, kEarlier));
  const uint32_t first = card.LastAllocated() - 39;
  QX_TRY(card.Delete("Older file.bin"));
  QX_TRY(card.AllocateAfter(first + 15));
  QX_TRY(card.Copy("Newer/Newer file.bin", 30 * kCluster, kLater));
  QX_TRY(card.Delete("Newer/Newer file.bin"));
  expected = {{"Newer/Newer file.bin", 30 * kCluster, Outcome::kWhole},
              {"Older file.bin", 40 * kCluster, Outcome::kPartial, 16 * kCluster}};
  return FixtureStatus::Ok();
}

const Layout kLayouts[] = {
    {"OneRun", OneRun},
    {"HolesBetweenLiveFiles", HolesBetweenLiveFiles},
    {"RunReachesTheVolumeEnd", RunReachesTheVolumeEnd},
    {"TwoRunsMeet", TwoRunsMeet},
};

std::string SlashPath(const CAbstractFile& file) {
  std::string path = Utf16ToUtf8(file.GetPath());
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// What The Sleuth Kit's recovery mode reads for the deleted file at `path`
// (none when fls does not list it).
std::optional<std::string> IcatRecovered(const std::string& image, const std::string& path) {
  for (const test::FlsEntry& entry : test::FlsDeleted(image))
    if (entry.path == "/" + path) return RunCommand({"icat", "-r", "-f", "fat32", image, entry.address}).out;
  return std::nullopt;
}

// No two deleted files' extents share a sector.
void ExpectNoSharedSectors(const std::vector<std::unique_ptr<CAbstractFile>>& files) {
  std::map<uint64_t, std::string> owner;
  for (const auto& file : files) {
    if (!file->deleted) continue;
    for (const FileExtent& extent : file->place->extents) {
      if (HasNoPlace(extent)) continue;
      for (uint64_t sector = extent.start; sector < extent.start + extent.length; ++sector) {
        auto [at, added] = owner.emplace(sector, SlashPath(*file));
        EXPECT_TRUE(added) << SlashPath(*file) << " and " << at->second << " share sector " << sector;
      }
    }
  }
}

class DeletedRuns : public ::testing::TestWithParam<Layout> {};

TEST_P(DeletedRuns, CopiesHoldOnlyTheFilesOwnBytesAndSayWhatIsMissing) {
  if (!test::HaveTool("icat") || !test::HaveTool("fls")) GTEST_SKIP() << "sleuthkit's icat and fls are not installed";
  test::TempDir dir;
  Card card(dir, kFat32Bytes, 32);
  std::vector<Expected> expected;
  QX_REQUIRE_FIXTURE(GetParam().make(card, expected));

  auto opened = test::OpenImage(card.Image(), 0, 512);
  ASSERT_TRUE(opened->fs) << opened->error;
  std::vector<std::unique_ptr<CAbstractFile>> files;
  ASSERT_TRUE(QuickScanFat32(opened->image, 0, card.Bytes(), files));
  ExpectNoSharedSectors(files);
  std::map<std::string, CAbstractFile*> byPath;
  for (const auto& file : files) byPath[SlashPath(*file)] = file.get();

  int n = 0;
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.path);
    const std::string original = test::FileContent(want.path, want.size);
    auto found = byPath.find("/" + want.path);
    ASSERT_NE(found, byPath.end()) << "not found by the quick scan";
    CAbstractFile& file = *found->second;
    const std::string target = dir.File("copy" + std::to_string(n++));
    ASSERT_TRUE(opened->fs->RecoverFile(&file, target, nullptr)) << Utf16ToUtf8(file.errorText);
    const std::string copy = test::ReadWholeFile(target);
    const std::string note = Utf16ToUtf8(file.errorText);

    // Where The Sleuth Kit's recovery brings the original back, so must we.
    const std::optional<std::string> icat = IcatRecovered(card.Image(), want.path);
    ASSERT_TRUE(icat) << "fls does not list it";
    if (*icat == original) {
      EXPECT_TRUE(copy == original) << "icat -r reads the original; the copy differs";
    }

    switch (want.outcome) {
      case Outcome::kWhole:
        EXPECT_TRUE(copy == original) << "the copy holds other bytes";
        EXPECT_EQ(note, "");
        break;
      case Outcome::kPartial: {
        EXPECT_EQ(copy.size(), want.locatedBytes);
        EXPECT_TRUE(copy == original.substr(0, want.locatedBytes)) << "the located bytes are not the file's";
        const std::string says = "only " + std::to_string(want.locatedBytes) + " of " + std::to_string(want.size) +
                                 " bytes could be located";
        EXPECT_NE(note.find(says), std::string::npos) << note;
        EXPECT_EQ(file.condition, ConditionIncomplete);
        break;
      }
      case Outcome::kGone:
        EXPECT_EQ(copy, "");
        EXPECT_EQ(file.condition, ConditionOverwritten);
        EXPECT_NE(note.find("taken by other data after it was deleted"), std::string::npos) << note;
        EXPECT_NE(note.find("only 0 of " + std::to_string(want.size)), std::string::npos) << note;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, DeletedRuns, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// FAT12 and FAT16 go through The Sleuth Kit's walk, which reads a deleted
// file from its first cluster even when a live file's chain passes through
// it now: that cluster holds the live file's bytes, and nothing of the
// deleted file is left.
TEST(DeletedRunsThroughTheWalk, AFirstClusterInsideALiveChainLeavesNothingOfTheFile) {
  test::TempDir dir;
  Card card(dir, 30ULL << 20, 16);
  QX_REQUIRE_FIXTURE(card.Format());
  QX_REQUIRE_FIXTURE(card.Folder("Later"));
  QX_REQUIRE_FIXTURE(card.Copy("first.bin", 2 * kCluster, kEarlier));
  QX_REQUIRE_FIXTURE(card.Copy("Taken in the middle.bin", 5 * kCluster, kEarlier));
  QX_REQUIRE_FIXTURE(card.Copy("after.bin", kCluster, kEarlier));
  QX_REQUIRE_FIXTURE(card.Delete("first.bin"));
  QX_REQUIRE_FIXTURE(card.Delete("Taken in the middle.bin"));
  // Seven free clusters from the volume's start, then after.bin's: the new
  // file's chain runs through both deleted files' clusters and past it.
  QX_REQUIRE_FIXTURE(card.Copy("Later/Written later.bin", 8 * kCluster, kLater));

  auto opened = test::OpenImage(card.Image(), 0, 512);
  ASSERT_TRUE(opened->fs) << opened->error;
  std::vector<std::unique_ptr<CAbstractFile>> files = test::QuickScanAll(*opened->fs);
  CAbstractFile* taken = nullptr;
  for (const auto& file : files)
    if (test::PathOf(*file) == "/Taken in the middle.bin") taken = file.get();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->condition, ConditionOverwritten);
  const std::string target = dir.File("copy");
  ASSERT_TRUE(opened->fs->RecoverFile(taken, target, nullptr));
  EXPECT_EQ(test::ReadWholeFile(target), "") << "the copy holds the live file's bytes";
  EXPECT_NE(Utf16ToUtf8(taken->errorText).find("taken by other data after it was deleted"), std::string::npos)
      << Utf16ToUtf8(taken->errorText);
}

}  // namespace
}  // namespace qx
