// The carver base: naming and numbering of reported files, group folders,
// custom names, places, raw reads and the carve list operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/carvers/deep_smart.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

class CarverBase : public ::testing::Test {
 protected:
  CarverBase() : volume(Filler(64 * 512, 5), 512), scanner(&volume, nullptr) {}

  // The registered JPEG carver reporting a file of `size` bytes at `block`.
  void Report(uint64_t size, uint64_t block = 3, std::u16string_view extension = u"jpg") {
    CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
    jpg->startBlock = block;
    jpg->size = size;
    jpg->ReportFile(extension, kGroupPictures, jpg->MakePlace());
  }
  std::string LastPath() { return Utf8(scanner.FoundFiles().back()->GetPath()); }

  MemoryVolumeReader volume;
  CDeepScanner scanner;
};

TEST_F(CarverBase, FilesAreNumberedFromZeroUnderGroupAndTypeFolder) {
  Report(1000);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\file000000.jpg");
  Report(1000);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\file000001.jpg");
  const CAbstractFile& file = *scanner.FoundFiles().back();
  EXPECT_EQ(file.size, 1000u);
  EXPECT_EQ(file.group, 0);
  ASSERT_TRUE(file.place);
  EXPECT_EQ(file.place->unit, FileSystemBlocks);
  EXPECT_EQ(file.place->extents, (std::vector<FileExtent>{{3, 2}}));
}

TEST_F(CarverBase, ThousandthFileGoesToGroup2WhenGroupFoldersAreOn) {
  scanner.groupFolders = true;
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  jpg->fileCounter = 999;
  Report(1000);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\file000999.jpg");
  Report(1000);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\Group 2\\file001000.jpg");
  jpg->fileCounter = 2000;
  Report(1000);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\Group 3\\file002000.jpg");
}

TEST_F(CarverBase, AddressBookNamesIgnoreCustomNames) {
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  jpg->SetCustomName(u"\\custom.abcddb");
  Report(1000, 3, u"abcddb");
  EXPECT_EQ(LastPath(), "\\Pictures\\abcddb\\AddressBook-v22.abcddb");
  jpg->SetCustomName(u"\\custom.abcddb");
  Report(1000, 3, u"abcddb");
  EXPECT_EQ(LastPath(), "\\Pictures\\abcddb\\AddressBook-v22(000001).abcddb");
}

TEST_F(CarverBase, ReportOfZeroOrOverTheLargestSizeChangesNothing) {
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  jpg->SetCustomName(u"\\keep.jpg");
  Report(0);
  Report(scanner.maxFileSize + 1);
  EXPECT_TRUE(scanner.FoundFiles().empty());
  EXPECT_EQ(jpg->fileCounter, 0);
  EXPECT_EQ(Utf8(jpg->customName), "keep.jpg");
  Report(scanner.maxFileSize);
  EXPECT_EQ(LastPath(), "\\Pictures\\jpg\\keep.jpg");
  EXPECT_TRUE(jpg->customName.empty());
}

TEST_F(CarverBase, CustomNameRules) {
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  struct Case {
    std::u16string text;
    std::string kept;
  };
  const Case cases[] = {
      {u"file_640x480_", ""},
      {u"/", ""},
      {std::u16string(129, u'a').insert(0, u"\\").substr(0, 129), ""},
      {u"\\a", "a"},
      {u"\\dir\\name.jpg", "name.jpg"},
      {u"/users/ann/pic.jpg", "pic.jpg"},
      {u"\\..\\..\\x", "x"},
      {u"\\na:me?.jpg", "name.jpg"},
  };
  for (const Case& c : cases) {
    jpg->SetCustomName(c.text);
    EXPECT_EQ(Utf8(jpg->customName), c.kept) << Utf8(c.text);
  }
}

TEST_F(CarverBase, PlaceLengthRoundsUpToWholeBlocks) {
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  for (auto [size, blocks] : {std::pair<uint64_t, uint64_t>{1024, 2}, {1025, 3}, {1, 1}}) {
    jpg->size = size;
    EXPECT_EQ(jpg->MakePlace()->extents[0].length, blocks) << size;
  }
}

TEST_F(CarverBase, ReadBytesClampsTheCountAndZeroFillsPastTheEnd) {
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  jpg->startBlock = 63;
  // A count no file can ask for reads nothing (bytes made up from nowhere
  // would pass for data).
  EXPECT_TRUE(jpg->ReadBytes(0, -1).empty());
  EXPECT_TRUE(jpg->ReadBytes(0, INT32_MIN).empty());
  EXPECT_TRUE(jpg->ReadBytes(0, 0x20000001).empty());
  size_t none = 99;
  EXPECT_TRUE(jpg->ReadBytes(0, -4, &none).empty());
  EXPECT_EQ(none, 0u);
  size_t got = 0;
  const std::vector<uint8_t> tail = jpg->ReadBytes(500, 20, &got);
  ASSERT_EQ(tail.size(), 20u);
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 12, tail.end()), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(tail[0], volume.Bytes()[63 * 512 + 500]);
  // A position past 2^64 reads nothing instead of wrapping.
  jpg->startBlock = UINT64_MAX / 100;
  EXPECT_EQ(jpg->ReadBytes(0, 8), std::vector<uint8_t>(8, 0));
}

TEST(ExtensionFlags, ExcludedExtensionsOfAMultiTypeCarverAreClear) {
  // A carver reporting "aac", "mpa" and "mp3" with "mp3" excluded (its own
  // carver is gone) still reports the other two.
  CDeepAbstract carver;
  const std::vector<std::u16string> exclusions = {u"mp3", u"xml", u"AAC"};
  carver.SetExtensionFlags({u"aac", u"mpa", u"mp3"}, &exclusions);
  EXPECT_TRUE(carver.ExtensionAllowed(u"aac"));
  EXPECT_TRUE(carver.ExtensionAllowed(u"mpa"));
  EXPECT_FALSE(carver.ExtensionAllowed(u"mp3"));
  carver.SetExtensionFlags({u"aac", u"mpa", u"mp3"}, nullptr);
  EXPECT_TRUE(carver.ExtensionAllowed(u"mp3"));
  // A carver without flags (one extension) permits what it reports.
  EXPECT_TRUE(CDeepAbstract().ExtensionAllowed(u"jpg"));
}

TEST(FindBytes, BoundsAndFirstMatch) {
  const uint8_t text[] = {'a', 'b', 'c', 'a', 'b', 'c'};
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t bc[] = {'b', 'c'};
  EXPECT_EQ(FindBytes(text, 6, bc, 2), std::optional<size_t>(1));
  EXPECT_EQ(FindBytes(text + 3, 3, abc, 3), std::optional<size_t>(0));  // ends at the last byte
  EXPECT_EQ(FindBytes(text, 2, abc, 3), std::nullopt);
  EXPECT_EQ(FindBytes(text + 4, 2, abc, 3), std::nullopt);
}

// The search tests many starts at once: it must still give the first
// occurrence wherever it lies (inside a group of starts, across two groups,
// in the last bytes), find patterns whose first bytes repeat, and read
// nothing past the range (each haystack is a heap block of its exact size).
TEST(FindBytes, AgreesWithASearchOneStartAtATime) {
  auto naive = [](const std::vector<uint8_t>& hay,
                  const std::vector<uint8_t>& pattern) -> std::optional<size_t> {
    for (size_t at = 0; at + pattern.size() <= hay.size(); ++at)
      if (std::equal(pattern.begin(), pattern.end(), hay.begin() + static_cast<std::ptrdiff_t>(at)))
        return at;
    return std::nullopt;
  };
  const std::vector<std::vector<uint8_t>> patterns = {
      {'k'},           {'T', 'A'},   {'T', 'A', 'G'},          {'k', 'o', 'l', 'y'},
      {'a', 'a', 'b'}, {0, 0, 0, 0}, {'%', '%', 'E', 'O', 'F'}};
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const std::vector<uint8_t>& pattern : patterns) {
    for (size_t length = 0; length <= 100; ++length) {
      for (size_t plant = 0; plant <= length; ++plant) {
        // Bytes from the pattern's own alphabet, so near-misses are common.
        std::vector<uint8_t> hay(length);  // a heap block of exactly `length` bytes
        for (uint8_t& byte : hay) byte = pattern[(next() >> 16) % pattern.size()] ^ ((next() >> 20) % 3 == 0);
        for (size_t i = 0; i < pattern.size() && plant + i < length; ++i) hay[plant + i] = pattern[i];
        ASSERT_EQ(FindBytes(hay.data(), hay.size(), pattern.data(), pattern.size()), naive(hay, pattern))
            << "pattern of " << pattern.size() << ", length " << length << ", planted at " << plant;
      }
    }
  }
}

TEST(CarveList, CancelOfSameTypeKeepsTheOthersInOrder) {
  MemoryVolumeReader volume(Bytes(8192), 512);
  CDeepScanner scanner(&volume, nullptr);
  auto a1 = std::make_unique<CDeepJPG>(&scanner, 1);
  auto b1 = std::make_unique<CDeepSmart>(&scanner, 2);
  auto a2 = std::make_unique<CDeepJPG>(&scanner, 3);
  auto c1 = std::make_unique<CDeepAbstract>(&scanner, 4);
  CDeepAbstract* a1Raw = a1.get();
  CDeepAbstract* a2Raw = a2.get();
  CDeepAbstract* b1Raw = b1.get();
  CDeepAbstract* c1Raw = c1.get();
  CDeepAbstract* registered = scanner.RegisteredCarverNamed(u"CDeepJPG");
  registered->StartCarve(std::move(a1));
  registered->StartCarve(std::move(b1));
  registered->StartCarve(std::move(a2));
  registered->StartCarve(std::move(c1));
  EXPECT_TRUE(registered->HasCarveOfSameType());
  registered->CancelCarvesOfSameType();
  // Cancelled carves are marked, still alive until the engine's next removal
  // step, and already invisible.
  EXPECT_TRUE(a1Raw->IsFinished());
  EXPECT_TRUE(a2Raw->IsFinished());
  EXPECT_FALSE(b1Raw->IsFinished());
  EXPECT_FALSE(c1Raw->IsFinished());
  EXPECT_FALSE(registered->HasCarveOfSameType());
  scanner.RemoveFinishedCarves();
  ASSERT_EQ(scanner.ActiveCarves().size(), 2u);
  EXPECT_EQ(scanner.ActiveCarves()[0].get(), b1Raw);
  EXPECT_EQ(scanner.ActiveCarves()[1].get(), c1Raw);
}

TEST(CarveList, ReportFromACarveCountsOnTheRegisteredCarver) {
  MemoryVolumeReader volume(Bytes(8192), 512);
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract* registered = scanner.RegisteredCarverNamed(u"CDeepJPG");
  CDeepAbstract* carve = registered->StartCarve(std::make_unique<CDeepJPG>(&scanner, 2));
  carve->size = 700;
  carve->ReportFile(u"jpg", kGroupPictures, carve->MakePlace());
  carve->FinishCarve();
  EXPECT_TRUE(carve->IsFinished());
  scanner.RemoveFinishedCarves();
  EXPECT_TRUE(scanner.ActiveCarves().empty());
  EXPECT_EQ(registered->fileCounter, 1);
  EXPECT_EQ(carve == registered, false);
}

}  // namespace
}  // namespace qx::test
