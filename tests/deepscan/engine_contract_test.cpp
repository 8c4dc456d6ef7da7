// What the engine promises every carver: the look-behind block before the
// bytes offered is the volume's (or zeros) after every chunk boundary, on the
// first chunk, after a failed read, after a gap and after a resume; gaps drop
// the carves that follow bytes; finished carves stay alive to the end of the
// call that finished them and are then removed, unseen by anyone; carves past
// the largest file are dropped; loaded carves rebuild their unsaved state once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "tests/deepscan/jpeg_builder.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/samples.h"

namespace qx::test {

// Records, for every block it is offered, whether the block before the
// offered bytes holds what the volume holds there (zeros where it cannot be
// read or does not exist), and the block itself the volume's bytes.
struct LookBehindRecord {
  uint64_t block;
  bool right;
};
std::vector<LookBehindRecord>& LookBehindLog() {
  static std::vector<LookBehindRecord> log;
  return log;
}
// The volume the probes compare with, read directly: the scanner's own
// reads go through the scan while it runs, which is what some tests check.
const VolumeReader*& TruthVolume() {
  static const VolumeReader* volume = nullptr;
  return volume;
}

class CLookBehindProbe : public CDeepAbstract {
  QX_DECLARE_SERIAL(CLookBehindProbe)

 public:
  explicit CLookBehindProbe(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepAbstract(owner, startBlock) {}

  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override {
    std::vector<uint8_t> expected(static_cast<size_t>(length), 0);
    if (block > 0) {
      const size_t got = TruthVolume()->ReadAt((block - 1) * static_cast<uint64_t>(length), expected.data(),
                                               expected.size());
      if (got != expected.size()) std::fill(expected.begin(), expected.end(), 0);
    }
    std::vector<uint8_t> own(static_cast<size_t>(length), 0);
    TruthVolume()->ReadAt(block * static_cast<uint64_t>(length), own.data(), own.size());
    LookBehindLog().push_back({block, std::memcmp(bytes - length, expected.data(), expected.size()) == 0 &&
                                          std::memcmp(bytes, own.data(), own.size()) == 0});
    return false;
  }
};
QX_IMPLEMENT_SERIAL(CLookBehindProbe, CDeepAbstract)

// Reads, at every block it is offered, ranges before, around and after it
// through its scanner (ReadBytes, as carvers read past the bytes offered)
// and records every read whose bytes or count differ from the volume's own.
struct ReadProbeMismatch {
  uint64_t offset;
  int32_t count;
};
std::vector<ReadProbeMismatch>& ReadProbeLog() {
  static std::vector<ReadProbeMismatch> log;
  return log;
}

class CReadProbe : public CDeepAbstract {
  QX_DECLARE_SERIAL(CReadProbe)

 public:
  explicit CReadProbe(CDeepScanner* owner = nullptr, uint64_t startBlock = 0) : CDeepAbstract(owner, startBlock) {}

  bool TestBlock(const uint8_t*, int32_t length, uint64_t block) override {
    for (const int64_t fromBlock : {-4, -1, 0, 1, 2, 5})
      for (const int64_t blocks : {1, 2, 3, 5, 8, 20})
        for (const int64_t trim : {0, 7}) {
          if (static_cast<int64_t>(block) + fromBlock < 0) continue;
          const uint64_t offset = (block + fromBlock) * static_cast<uint64_t>(length) + trim;
          const auto count = static_cast<int32_t>(blocks * length - 2 * trim);
          size_t got = 0;
          const std::vector<uint8_t> read = ReadBytes(offset, count, &got);
          std::vector<uint8_t> truth(static_cast<size_t>(count), 0);
          const size_t expected = TruthVolume()->ReadAt(offset, truth.data(), truth.size());
          if (got != expected || read != truth) ReadProbeLog().push_back({offset, count});
        }
    return false;
  }
};
QX_IMPLEMENT_SERIAL(CReadProbe, CDeepAbstract)

// A carve for the life-cycle tests: what it does when fed is set per object.
class CLifeCycleCarve : public CDeepAbstract {
  QX_DECLARE_SERIAL(CLifeCycleCarve)

 public:
  enum Action : int32_t { kNothing, kFinishSelf, kCancelOthers, kGrow };
  explicit CLifeCycleCarve(CDeepScanner* owner = nullptr, uint64_t startBlock = 0, Action action = kNothing)
      : CDeepAbstract(owner, startBlock), action(action) {}

  void FeedBlock(const uint8_t*, int32_t length, uint64_t) override {
    if (feedCounter != nullptr) ++*feedCounter;
    if (action == kFinishSelf) {
      FinishCarve();
      // Still alive and still listed until the call returns.
      size += 1;
      stillListed = std::any_of(owner->ActiveCarves().begin(), owner->ActiveCarves().end(),
                                [&](const auto& carve) { return carve.get() == this; });
    } else if (action == kCancelOthers) {
      CancelCarvesOfSameType();
    } else if (action == kGrow) {
      size += static_cast<uint64_t>(length);
    }
  }

  // Starts a carve that finishes during this very call, then looks at it.
  bool TestBlock(const uint8_t*, int32_t, uint64_t block) override {
    if (!startInTest) return false;
    CDeepAbstract* carve = StartCarve(std::make_unique<CLifeCycleCarve>(owner, block, kNothing));
    carve->FinishCarve();
    carve->size = 42;  // would be a use after free if FinishCarve destroyed it
    return true;
  }

  // The saved form: the base fields and the action; `rebuilt` is not saved.
  void Serialize(Archive& ar) override {
    CDeepAbstract::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteI32(action);
    } else {
      action = static_cast<Action>(ar.ReadI32());
    }
  }

  // The first byte of the file, read back from the volume after a load.
  void RebuildAfterLoad() override {
    ++rebuilds;
    firstByte = ReadBytes(0, 1)[0];
  }

  Action action = kNothing;
  bool startInTest = false;
  int* feedCounter = nullptr;  // outlives the carve
  bool stillListed = false;
  int rebuilds = 0;
  int firstByte = -1;
};
QX_IMPLEMENT_SERIAL(CLifeCycleCarve, CDeepAbstract)

namespace {

constexpr uint32_t kBlock = 512;

// A memory volume with a range of blocks that cannot be read: any read that
// touches it fails whole, as a device read with an I/O error does.
class UnreadableRangeVolume final : public VolumeReader {
 public:
  UnreadableRangeVolume(Bytes bytes, uint64_t firstBad, uint64_t badBlocks)
      : memory_(std::move(bytes), kBlock),
        firstBad_(firstBad * kBlock),
        endBad_((firstBad + badBlocks) * kBlock) {}
  uint32_t BlockSize() const override { return kBlock; }
  uint64_t BlockCount() const override { return memory_.BlockCount(); }
  uint64_t LastBlock() const override { return memory_.LastBlock(); }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (offset < endBad_ && offset + length > firstBad_) {
      if (length > kBlock) ++chunkReadsOfBadRange_;
      return 0;
    }
    return memory_.ReadAt(offset, out, length);
  }
  // Reads longer than one block (not look-behinds) that touched the range.
  int ChunkReadsOfBadRange() const { return chunkReadsOfBadRange_; }

 private:
  MemoryVolumeReader memory_;
  uint64_t firstBad_, endBad_;
  mutable std::atomic<int> chunkReadsOfBadRange_{0};
};

Bytes RandomImage(uint64_t blocks, uint64_t seed) {
  const std::string random = RandomBytes(static_cast<size_t>(blocks * kBlock), seed);
  return Bytes(random.begin(), random.end());
}

struct LookBehindCase {
  const char* name;
  std::vector<AreaRun> area;
  uint64_t badFirst = 0, badBlocks = 0;  // an unreadable range, if any
  uint64_t stopAfterChunk = 0;           // save, load and continue after it (0: never)
  std::set<uint64_t> unseen;             // blocks no carver may be offered
};

TEST(EngineContract, TheLookBehindIsAlwaysTheVolumesPreviousBlockOrZeros) {
  const LookBehindCase cases[] = {
      {"one run from block 0", {{0, 40}}, 0, 0, 0, {}},
      {"a run that starts inside the volume", {{7, 30}}, 0, 0, 0, {}},
      {"two runs with a gap", {{0, 10}, {16, 20}}, 0, 0, 0, {}},
      {"a chunk that cannot be read", {{0, 40}}, 13, 1, 0, {12, 13, 14}},
      {"the chunk after an unreadable previous block", {{0, 40}}, 14, 1, 0, {12, 13, 14}},
      {"a resume", {{0, 40}}, 0, 0, 4, {}},
      {"a resume inside the second run", {{0, 10}, {12, 20}}, 0, 0, 5, {}},
  };
  const uint32_t chunkBytes = 3 * kBlock;
  // Spans of one chunk, of two (a span ends inside a run, and the
  // look-behind crosses into the other buffer), and the whole image at once.
  for (const uint32_t spanBytes : {chunkBytes, 2 * chunkBytes, kAreaReadSpanBytes})
    for (const LookBehindCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", span " + std::to_string(spanBytes));
      UnreadableRangeVolume volume(RandomImage(48, 5), c.badFirst, c.badBlocks);
      TruthVolume() = &volume;
      LookBehindLog().clear();
      auto scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
      scanner->AddRegisteredCarver(std::make_unique<CLookBehindProbe>(scanner.get()));
      AreaPosition position;
      uint64_t failed = 0;
      if (c.stopAfterChunk != 0) {
        AreaScan scan(*scanner, volume, chunkBytes, spanBytes);
        uint64_t chunks = 0;
        position = scan.Run(
            c.area, {}, [](auto&) {}, [&](const AreaPosition&) { return ++chunks == c.stopAfterChunk; });
        const Bytes saved = StoreForm(*scanner);
        scanner = std::make_unique<CDeepScanner>();
        LoadForm(*scanner, saved);
        scanner->SetVolume(&volume);
      }
      AreaScan scan(*scanner, volume, chunkBytes, spanBytes);
      scan.Run(c.area, position, [](auto&) {});
      failed += scan.FailedChunks();

      std::set<uint64_t> expectedBlocks;
      for (const AreaRun& run : c.area)
        for (uint64_t b = run.start; b < run.start + run.length; ++b)
          if (!c.unseen.count(b)) expectedBlocks.insert(b);
      std::set<uint64_t> seen;
      for (const LookBehindRecord& record : LookBehindLog()) {
        EXPECT_TRUE(record.right) << "look-behind of block " << record.block;
        EXPECT_TRUE(seen.insert(record.block).second) << "block " << record.block << " offered twice";
      }
      EXPECT_EQ(seen, expectedBlocks);
      EXPECT_EQ(failed, c.badBlocks == 0 ? 0u : 1u);
      // An unreadable chunk is tried with its span and once alone, no more:
      // on a failing disk every try can take seconds.
      EXPECT_EQ(volume.ChunkReadsOfBadRange(), c.badBlocks == 0 ? 0 : 2);
    }
}

TEST(EngineContract, CarversReadTheVolumesBytesWhetherTheScanHoldsThemOrNot) {
  struct Case {
    const char* name;
    std::vector<AreaRun> area;
    uint64_t badFirst = 0, badBlocks = 0;
  };
  const Case cases[] = {
      {"one run from block 0", {{0, 40}}},
      {"a run that starts inside the volume and ends before its end", {{7, 30}}},
      {"two runs with a gap", {{0, 10}, {16, 20}}},
      {"two runs that follow on", {{0, 10}, {10, 20}}},
      {"an unreadable block in a chunk", {{0, 40}}, 13, 1},
      {"an unreadable block at a span's start", {{0, 40}}, 12, 1},
  };
  const uint32_t chunkBytes = 3 * kBlock;
  for (const uint32_t spanBytes : {chunkBytes, 2 * chunkBytes, 4 * chunkBytes, kAreaReadSpanBytes})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", span " + std::to_string(spanBytes));
      UnreadableRangeVolume volume(RandomImage(48, 6), c.badFirst, c.badBlocks);
      TruthVolume() = &volume;
      ReadProbeLog().clear();
      CDeepScanner scanner(&volume, nullptr);
      scanner.AddRegisteredCarver(std::make_unique<CReadProbe>(&scanner));
      AreaScan scan(scanner, volume, chunkBytes, spanBytes);
      scan.Run(c.area, {}, [](auto&) {});
      for (const ReadProbeMismatch& wrong : ReadProbeLog())
        ADD_FAILURE() << wrong.count << " bytes at " << wrong.offset << " differ from the volume's";
      EXPECT_EQ(scanner.volume, &volume) << "the scanner reads its own volume again after the scan";
    }
}

// Counts the reads made on the test's thread (the carving thread), other
// than of one block (the look-behinds).
class CarvingThreadReads final : public VolumeReader {
 public:
  explicit CarvingThreadReads(Bytes bytes) : memory_(std::move(bytes), kBlock) {}
  uint32_t BlockSize() const override { return kBlock; }
  uint64_t BlockCount() const override { return memory_.BlockCount(); }
  uint64_t LastBlock() const override { return memory_.LastBlock(); }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (std::this_thread::get_id() == carvingThread_ && length > kBlock) ++reads_;
    return memory_.ReadAt(offset, out, length);
  }
  int Reads() const { return reads_; }

 private:
  MemoryVolumeReader memory_;
  std::thread::id carvingThread_ = std::this_thread::get_id();
  mutable std::atomic<int> reads_{0};
};

// Reads the next `blocks` blocks from each block offered, where the area
// has them.
class CReadAheadProbe : public CDeepAbstract {
  QX_DECLARE_SERIAL(CReadAheadProbe)

 public:
  explicit CReadAheadProbe(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepAbstract(owner, startBlock) {}

  bool TestBlock(const uint8_t*, int32_t length, uint64_t block) override {
    if (block + blocks <= areaEnd) ReadBytes(block * static_cast<uint64_t>(length), blocks * length);
    return false;
  }

  int32_t blocks = 0;
  uint64_t areaEnd = 0;
};
QX_IMPLEMENT_SERIAL(CReadAheadProbe, CDeepAbstract)

TEST(EngineContract, ACarversReadOfBytesTheScanHoldsDoesNotReachTheVolume) {
  // Chunks of 3 blocks in spans of 2: a read of 6 blocks from any block
  // lies in the span being carved and the one read ahead after it.
  CarvingThreadReads volume(RandomImage(60, 2));
  CDeepScanner scanner(&volume, nullptr);
  auto probe = std::make_unique<CReadAheadProbe>(&scanner);
  probe->blocks = 6;
  probe->areaEnd = 60;
  scanner.AddRegisteredCarver(std::move(probe));
  AreaScan scan(scanner, volume, 3 * kBlock, 6 * kBlock);
  scan.Run({{0, 60}}, {}, [](auto&) {});
  EXPECT_EQ(volume.Reads(), 0);

  // Further than the next span, the volume is read.
  const int before = volume.Reads();
  CDeepScanner farther(&volume, nullptr);
  auto far = std::make_unique<CReadAheadProbe>(&farther);
  far->blocks = 13;
  far->areaEnd = 60;
  farther.AddRegisteredCarver(std::move(far));
  AreaScan again(farther, volume, 3 * kBlock, 6 * kBlock);
  again.Run({{0, 60}}, {}, [](auto&) {});
  EXPECT_EQ(volume.Reads() - before, 60 - 13 + 1);
}

TEST(EngineContract, AGapDropsCarvesThatFollowBytesAndKeepsThePartitionCarve) {
  Bytes image = RandomImage(64, 9);
  JpegBuilder across;
  across.Padding(0xE0, 600).ScanAndEnd(4000, 3);  // blocks 15 to 24, across the gap at 20..24
  Plant(image, 15 * kBlock, across.bytes());
  JpegBuilder after;
  after.Padding(0xE0, 600).ScanAndEnd(3000, 4);
  Plant(image, 40 * kBlock, after.bytes());
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  auto partition = std::make_unique<CDeepFatPartition>(&scanner, 2);
  partition->endBlock = 1000;
  partition->size = 998 * kBlock;  // larger than the volume: a partition, not a file
  CDeepAbstract* partitionCarve = scanner.RegisteredCarvers().back()->StartCarve(std::move(partition));

  AreaScan scan(scanner, volume, 4 * kBlock);
  std::vector<std::unique_ptr<CAbstractFile>> found;
  scan.Run({{0, 20}, {25, 39}}, {}, [&](auto& files) {
    for (auto& file : files) found.push_back(std::move(file));
  });
  const std::vector<Carved> carved = Describe(found, volume);
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].startBlock, 40u);
  ASSERT_EQ(scanner.ActiveCarves().size(), 1u);
  EXPECT_EQ(scanner.ActiveCarves()[0].get(), partitionCarve);
  EXPECT_FALSE(partitionCarve->IsFinished());
}

TEST(EngineContract, ACarveFinishedInFeedBlockIsRemovedAfterTheCallOthersKeepTheirOrder) {
  MemoryVolumeReader volume(RandomImage(16, 3), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract* registered = scanner.RegisteredCarvers().back().get();
  int feeds[3] = {0, 0, 0};
  std::vector<CDeepAbstract*> started;
  for (auto action : {CLifeCycleCarve::kNothing, CLifeCycleCarve::kFinishSelf, CLifeCycleCarve::kNothing}) {
    auto carve = std::make_unique<CLifeCycleCarve>(&scanner, 1, action);
    carve->feedCounter = &feeds[started.size()];
    started.push_back(registered->StartCarve(std::move(carve)));
  }
  const Bytes blocks(3 * kBlock, 0);
  scanner.ScanBuffer(blocks.data() + kBlock, 2 * kBlock, 3);  // two blocks: the finished one is fed once
  EXPECT_EQ(feeds[0], 2);
  EXPECT_EQ(feeds[1], 1);
  EXPECT_EQ(feeds[2], 2);
  ASSERT_EQ(scanner.ActiveCarves().size(), 2u);
  EXPECT_EQ(scanner.ActiveCarves()[0].get(), started[0]);
  EXPECT_EQ(scanner.ActiveCarves()[1].get(), started[2]);
}

TEST(EngineContract, AFinishedCarveIsStillListedDuringItsCallAndNeverSaved) {
  MemoryVolumeReader volume(RandomImage(16, 3), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  auto* carve = static_cast<CLifeCycleCarve*>(scanner.RegisteredCarvers().back()->StartCarve(
      std::make_unique<CLifeCycleCarve>(&scanner, 1, CLifeCycleCarve::kFinishSelf)));
  const Bytes block(kBlock, 0);
  carve->FeedBlock(block.data(), kBlock, 3);  // as the engine calls it, before its removal step
  EXPECT_TRUE(carve->stillListed);
  EXPECT_EQ(carve->size, 1u);
  EXPECT_TRUE(carve->IsFinished());
  CDeepScanner loaded;
  LoadForm(loaded, StoreForm(scanner));
  EXPECT_TRUE(loaded.ActiveCarves().empty());
}

TEST(EngineContract, ACarveFinishedInsideTestBlockIsRemovedAfterIt) {
  MemoryVolumeReader volume(RandomImage(16, 3), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  auto starter = std::make_unique<CLifeCycleCarve>(&scanner);
  starter->startInTest = true;
  scanner.AddRegisteredCarver(std::move(starter));
  const Bytes block(2 * kBlock, 0);
  scanner.ScanBuffer(block.data() + kBlock, kBlock, 3);
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

TEST(EngineContract, CancelInsideAFeedStopsTheCancelledCarvesAtOnce) {
  MemoryVolumeReader volume(RandomImage(16, 3), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract* registered = scanner.RegisteredCarvers().back().get();
  int feeds[3] = {0, 0, 0};
  std::vector<CLifeCycleCarve*> carves;
  // Fed last to first: the canceller (index 2) runs before 1 and 0.
  for (auto action : {CLifeCycleCarve::kNothing, CLifeCycleCarve::kNothing, CLifeCycleCarve::kCancelOthers}) {
    auto carve = std::make_unique<CLifeCycleCarve>(&scanner, 1, action);
    carve->feedCounter = &feeds[carves.size()];
    carves.push_back(static_cast<CLifeCycleCarve*>(registered->StartCarve(std::move(carve))));
  }
  CDeepAbstract* otherType = registered->StartCarve(std::make_unique<CDeepAbstract>(&scanner, 1));
  const Bytes block(2 * kBlock, 0);
  scanner.ScanBuffer(block.data() + kBlock, kBlock, 3);
  EXPECT_EQ(feeds[0], 0);
  EXPECT_EQ(feeds[1], 0);
  EXPECT_EQ(feeds[2], 1);
  ASSERT_EQ(scanner.ActiveCarves().size(), 2u);
  EXPECT_EQ(scanner.ActiveCarves()[0].get(), carves[2]);
  EXPECT_EQ(scanner.ActiveCarves()[1].get(), otherType);
}

TEST(EngineContract, ACarvePastTheLargestFileIsDroppedButNotThePartitionCarve) {
  MemoryVolumeReader volume(RandomImage(16, 3), kBlock);  // largest file: 8 KiB
  CDeepScanner scanner(&volume, nullptr);
  CDeepAbstract* registered = scanner.RegisteredCarvers().back().get();
  auto growing = std::make_unique<CLifeCycleCarve>(&scanner, 1, CLifeCycleCarve::kGrow);
  growing->size = 16 * kBlock - 100;
  registered->StartCarve(std::move(growing));
  auto partition = std::make_unique<CDeepFatPartition>(&scanner, 2);
  partition->endBlock = 1000;
  partition->size = 998 * kBlock;
  CDeepAbstract* partitionCarve = registered->StartCarve(std::move(partition));
  const Bytes block(2 * kBlock, 0);
  scanner.ScanBuffer(block.data() + kBlock, kBlock, 3);
  ASSERT_EQ(scanner.ActiveCarves().size(), 1u);
  EXPECT_EQ(scanner.ActiveCarves()[0].get(), partitionCarve);
}

TEST(EngineContract, LoadedCarvesRebuildTheirUnsavedStateOnceWhenTheVolumeArrives) {
  const Bytes image = RandomImage(16, 8);
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.RegisteredCarvers().back()->StartCarve(std::make_unique<CLifeCycleCarve>(&scanner, 5));
  CDeepScanner loaded;
  LoadForm(loaded, StoreForm(scanner));
  ASSERT_EQ(loaded.ActiveCarves().size(), 1u);
  auto* carve = static_cast<CLifeCycleCarve*>(loaded.ActiveCarves()[0].get());
  EXPECT_EQ(carve->rebuilds, 0);
  loaded.SetVolume(&volume);
  EXPECT_EQ(carve->rebuilds, 1);
  EXPECT_EQ(carve->firstByte, image[5 * kBlock]);
  loaded.SetVolume(&volume);
  EXPECT_EQ(carve->rebuilds, 1);
}

}  // namespace
}  // namespace qx::test
