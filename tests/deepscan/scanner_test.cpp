// The engine: which carvers a scanner registers and in what order, the order
// in which a block meets carves and carvers, the database page tags, and what
// a buffer that is not whole blocks gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "deepscan/carver_table.h"
#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/carvers/deep_smart.h"
#include "deepscan/partition_finders.h"
#include "tests/deepscan/scan_harness.h"

namespace qx {

// Records every call it gets, in one log shared by all its instances.
class RecordingCarver : public CDeepAbstract {
  QX_DECLARE_SERIAL(RecordingCarver)

 public:
  // The log is borrowed, not owned, and may be null: an instance without one records nothing,
  // which suits tests that only need a carve of a distinct class.
  explicit RecordingCarver(CDeepScanner* owner = nullptr, uint64_t start = 0, std::string name = "",
                           std::vector<std::string>* log = nullptr)
      : CDeepAbstract(owner, start), name_(std::move(name)), log_(log) {}
  // Logs first and starts the carve afterwards, so the log shows the block being tested before
  // anything the new carve does. The carve gets the same log and the name with "-carve" added,
  // which tells its entries apart from those of its carver.
  bool TestBlock(const uint8_t*, int32_t length, uint64_t block) override {
    if (log_) log_->push_back("test " + name_ + " " + std::to_string(block) + " " + std::to_string(length));
    if (startsCarveAt_ == block) {
      auto carve = std::make_unique<RecordingCarver>(owner, block, name_ + "-carve", log_);
      StartCarve(std::move(carve));
    }
    return false;
  }
  void FeedBlock(const uint8_t*, int32_t, uint64_t block) override {
    if (log_) log_->push_back("feed " + name_ + " " + std::to_string(block));
  }
  // The default matches no block these tests scan, so a carver starts a carve only after a test
  // sets this field.
  uint64_t startsCarveAt_ = UINT64_MAX;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};
QX_IMPLEMENT_SERIAL(RecordingCarver, CDeepAbstract)

namespace test {
namespace {

// Names come in registration order and repeat when several carvers share a class, as the pattern
// carvers do.
std::vector<std::string> RegisteredNames(const CDeepScanner& scanner) {
  std::vector<std::string> names;
  for (const auto& carver : scanner.RegisteredCarvers()) names.push_back(carver->GetRuntimeClass().className);
  return names;
}

// The built rows of the table, in table order: the typed carvers a scanner
// without exclusions registers first.
std::vector<std::string> BuiltRowNames(const std::vector<std::u16string>& exclusions = {}) {
  std::vector<std::string> names;
  for (const CarverRegistration& row : TypedCarverTable()) {
    // A row without a make function can build no carver, so it is left out of the expected names.
    if (row.make == nullptr) continue;
    // A row goes only when each of its extensions is excluded. With two extensions and one
    // excluded, the other clears the flag and the row stays.
    bool allExcluded = true;
    for (const auto& extension : row.extensions) {
      if (std::find(exclusions.begin(), exclusions.end(), extension) == exclusions.end()) allExcluded = false;
    }
    if (!allExcluded) names.push_back(row.ClassName());
  }
  return names;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(Registration, BuiltCarversThenPatternsThenFindersInOrder) {
  // No volume is needed here, because the test looks only at what the constructor registers and
  // scans no block.
  CDeepScanner scanner(nullptr, nullptr);
  const std::vector<std::string> typed = BuiltRowNames();
  EXPECT_NE(std::find(typed.begin(), typed.end(), "CDeepJPG"), typed.end());
  EXPECT_EQ(RegisteredNames(scanner),
            Joined(typed, {"CDeepSmart", "CDeepSmart", "CDeepSmart", "CDeepSmart", "CDeepSmart", "CDeepSmart",
                           "CDeepFatPartition", "CDeepHfspPartition", "CDeepExtPartition", "CDeepNtfsPartition"}));
  std::vector<std::string> extensions;
  // The six pattern carvers share one class name, so only their extensions can show that they were
  // registered in the right order.
  for (size_t i = typed.size(); i < typed.size() + 6; ++i)
    extensions.push_back(Utf8(static_cast<CDeepSmart&>(*scanner.RegisteredCarvers()[i]).extension));
  EXPECT_EQ(extensions, (std::vector<std::string>{"afphoto", "elfo", "voc", "3ds", "bik", "hpg"}));
  // The map leads the shared pattern class to the last one registered.
  EXPECT_EQ(scanner.RegisteredCarverFor(*scanner.RegisteredCarvers()[typed.size()]),
            scanner.RegisteredCarvers()[typed.size() + 5].get());
}

TEST(Registration, ExcludedTypesHaveNoCarverAndFindersStay) {
  const std::vector<std::u16string> exclusions = {u"jpg", u"hpg", u"dmg", u"JPG"};
  CDeepScanner scanner(nullptr, &exclusions);
  // The expected list is built from the same exclusions, so it follows the table when rows are
  // added. The pattern carvers are not in that table, and excluding "hpg" takes their number from
  // six to five below.
  const std::vector<std::string> typed = BuiltRowNames(exclusions);
  EXPECT_EQ(std::find(typed.begin(), typed.end(), "CDeepJPG"), typed.end());
  EXPECT_EQ(RegisteredNames(scanner),
            Joined(typed, {"CDeepSmart", "CDeepSmart", "CDeepSmart", "CDeepSmart", "CDeepSmart",
                           "CDeepFatPartition", "CDeepHfspPartition", "CDeepExtPartition", "CDeepNtfsPartition"}));
  // With "hpg" gone, "bik" is the last pattern carver and holds the shared counter.
  const CDeepAbstract& firstPattern = *scanner.RegisteredCarvers()[typed.size()];
  EXPECT_EQ(Utf8(static_cast<CDeepSmart&>(*scanner.RegisteredCarverFor(firstPattern)).extension), "bik");
}

TEST(Registration, MatchingIsExactAndCaseSensitive) {
  // None of these equals "jpg": one differs in case, one in spelling and one by a leading space.
  // The JPEG carver must therefore still be registered.
  const std::vector<std::u16string> exclusions = {u"JPG", u"jpeg", u" jpg"};
  CDeepScanner scanner(nullptr, &exclusions);
  const std::vector<std::string> names = RegisteredNames(scanner);
  EXPECT_NE(std::find(names.begin(), names.end(), "CDeepJPG"), names.end());
}

TEST(ScanBuffer, EveryBlockMeetsCarvesFirstThenCarversLastRegisteredFirst) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  std::vector<std::string> log;
  // The carvers registered by the constructor are removed so that the log and the carves come from
  // A and B alone.
  scanner.RemoveRegisteredCarversIf([](const CDeepAbstract&) { return true; });
  scanner.AddRegisteredCarver(std::make_unique<RecordingCarver>(&scanner, 0, "A", &log));
  scanner.AddRegisteredCarver(std::make_unique<RecordingCarver>(&scanner, 0, "B", &log));
  // Only A, the first registered, starts a carve, and it does so in the middle block, leaving one
  // block before and one after to compare.
  static_cast<RecordingCarver&>(*scanner.RegisteredCarvers()[0]).startsCarveAt_ = 11;
  Bytes buffer(513 + 3 * 512, 0);  // look-behind + 3 blocks
  scanner.ScanBuffer(buffer.data() + 512, 3 * 512, 10);
  // B was registered last and is tested first. A's carve begins while block 11 is being tested, so
  // it is not fed that block; its first feed is block 12, ahead of both tests.
  EXPECT_EQ(log, (std::vector<std::string>{"test B 10 512", "test A 10 512", "test B 11 512", "test A 11 512",
                                           "feed A-carve 12", "test B 12 512", "test A 12 512"}));
}

TEST(ScanBuffer, BufferShorterThanABlockOffersNothing) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  std::vector<std::string> log;
  scanner.RemoveRegisteredCarversIf([](const CDeepAbstract&) { return true; });
  scanner.AddRegisteredCarver(std::make_unique<RecordingCarver>(&scanner, 0, "A", &log));
  Bytes buffer(4096, 0xFF);
  // Neither 0 nor 511 bytes holds a whole 512-byte block, so no carver may be called.
  scanner.ScanBuffer(buffer.data() + 512, 0, 5);
  scanner.ScanBuffer(buffer.data() + 512, 511, 5);
  EXPECT_TRUE(log.empty());
  // A trailing partial block is not carved.
  scanner.ScanBuffer(buffer.data() + 512, 1000, 5);
  // 1000 bytes are one block of 512 and 488 left over, so only block 5 is offered, with the block
  // size as its length.
  EXPECT_EQ(log, (std::vector<std::string>{"test A 5 512"}));
}

TEST(ScanBuffer, DatabaseMetaPagesAreNoted) {
  MemoryVolumeReader volume(Bytes(64 * 4096), 4096);
  CDeepScanner scanner(&volume, nullptr);
  // One block of look-behind and four scanned blocks, numbered 100 to 103. The last has no tag and
  // must add no extent.
  Bytes buffer(5 * 4096, 0);
  uint8_t* blocks = buffer.data() + 4096;
  std::memcpy(blocks, kDeadDbTag, 8);
  // The page size is little-endian from offset 24: 00 10 is 0x1000, or 4096, and a 01 at offset 26
  // is 0x10000, or 65536.
  blocks[24] = 0x00;
  blocks[25] = 0x10;  // 4096
  std::memcpy(blocks + 4096, kDeadDbTag, 8);
  blocks[4096 + 25] = 0x08;  // 2048: less than a block
  std::memcpy(blocks + 2 * 4096, kLiveDbTag, 8);
  blocks[2 * 4096 + 26] = 0x01;  // 65536
  scanner.ScanBuffer(blocks, 4 * 4096, 100);
  // Each extent is the tagged block and the page size in whole blocks: 4096 / 4096 is 1, 2048 /
  // 4096 rounds down to 0, and 65536 / 4096 is 16. A page smaller than a block is still noted,
  // with length 0.
  EXPECT_EQ(scanner.deadDbPages->extents, (std::vector<FileExtent>{{100, 1}, {101, 0}}));
  EXPECT_EQ(scanner.liveDbPages->extents, (std::vector<FileExtent>{{102, 16}}));
}

TEST(ScanBuffer, GapDropsCarvesThatFollowBytesButNotTheFatPartitionCarve) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract* jpg = scanner.RegisteredCarverNamed(u"CDeepJPG");
  // The carver is only the way in: StartCarve on it accepts a carve of another class too, so the
  // next line can add a partition carve without looking up its finder.
  jpg->StartCarve(std::make_unique<CDeepJPG>(&scanner, 1));
  jpg->StartCarve(std::make_unique<CDeepFatPartition>(&scanner, 2));
  scanner.DropCarvesAtGap();
  ASSERT_EQ(scanner.ActiveCarves().size(), 1u);
  EXPECT_STREQ(scanner.ActiveCarves()[0]->GetRuntimeClass().className, "CDeepFatPartition");
}

// The walk over carves of one class: unfinished ones only, derived classes
// included, the last started first; it stops when asked; carves started
// during the walk wait for the next one.
TEST(CarveWalk, VisitsUnfinishedCarvesOfOneClassLastFirst) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  std::vector<CDeepAbstract*> started;
  // Carve 2 is of another class, so the walk over RecordingCarver must pass it by, while the walk
  // over the common base class must reach it.
  for (uint64_t start : {1, 2, 3, 4}) {
    std::unique_ptr<CDeepAbstract> carve;
    if (start == 2)
      carve = std::make_unique<CDeepFatPartition>(&scanner, start);
    else
      carve = std::make_unique<RecordingCarver>(&scanner, start);
    started.push_back(scanner.AddCarve(std::move(carve)));
  }
  // Carve 4 is finished before the first walk, so neither walk may visit it although it was
  // started after 3.
  started[3]->FinishCarve();

  std::vector<uint64_t> visited;
  EXPECT_TRUE(scanner.ForEachCarveOf<RecordingCarver>([&](RecordingCarver& carve) {
    visited.push_back(carve.startBlock);
    // Visiting 3 starts 103 and visiting 1 starts 101, so 101 is the newest carve when the second
    // walk begins.
    carve.StartCarve(std::make_unique<RecordingCarver>(&scanner, 100 + carve.startBlock));
    return true;
  }));
  EXPECT_EQ(visited, (std::vector<uint64_t>{3, 1}));

  visited.clear();
  // The result is false because the callback stopped the walk. It goes 101, 103, 3, 2, skipping
  // the finished 4, and ends at 2, so carve 1 is not visited.
  EXPECT_FALSE(scanner.ForEachCarveOf<CDeepAbstract>([&](CDeepAbstract& carve) {
    visited.push_back(carve.startBlock);
    return carve.startBlock != 2;
  }));
  EXPECT_EQ(visited, (std::vector<uint64_t>{101, 103, 3, 2}));
}

// Carvers added and removed through the scanner are offered blocks, and
// reached through the class map, as the ones it registered itself.
TEST(Registration, AddedAndRemovedCarversTakePartInDispatch) {
  MemoryVolumeReader volume(Bytes(64 * 512), 512);
  CDeepScanner scanner(&volume, nullptr);
  std::vector<std::string> log;
  Bytes buffer(2 * 512, 0);
  // Block 7 is scanned before the carver is added, so the carver joins a scanner that has already
  // dispatched a block. The log must not mention block 7.
  scanner.ScanBuffer(buffer.data() + 512, 512, 7);
  scanner.SetCallEveryCarver(true);
  // The carver is made without an owner; adding it is what sets the owner, as the next check
  // shows.
  CDeepAbstract* added = scanner.AddRegisteredCarver(std::make_unique<RecordingCarver>(nullptr, 0, "A", &log));
  EXPECT_EQ(added->owner, &scanner);
  EXPECT_EQ(scanner.RegisteredCarvers().back().get(), added);
  // The look-up goes by the class of its argument: a temporary instance that was never registered
  // still leads to the registered carver.
  EXPECT_EQ(scanner.RegisteredCarverFor(RecordingCarver(&scanner, 9)), added);
  scanner.ScanBuffer(buffer.data() + 512, 512, 8);
  EXPECT_EQ(log, (std::vector<std::string>{"test A 8 512"}));

  const size_t before = scanner.RegisteredCarvers().size();
  // The result is the number of carvers removed. The predicate picks by class, so the ones the
  // scanner registered itself stay.
  EXPECT_EQ(scanner.RemoveRegisteredCarversIf(
                [](const CDeepAbstract& carver) { return dynamic_cast<const RecordingCarver*>(&carver) != nullptr; }),
            1u);
  EXPECT_EQ(scanner.RegisteredCarvers().size(), before - 1);
  EXPECT_EQ(scanner.RegisteredCarverNamed(u"RecordingCarver"), nullptr);
  scanner.ScanBuffer(buffer.data() + 512, 512, 9);
  // The one entry is still the test of block 8: after removal the carver is no longer offered
  // blocks, so block 9 adds nothing.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace qx
