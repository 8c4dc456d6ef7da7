// The scan result's archive form, its lock and its progress reports.
#include <gtest/gtest.h>

#include <thread>

#include "archive_test_util.h"
#include "session/progress_context.h"
#include "storage/model/scanner_rezult.h"

namespace qx::test {
namespace {

// Items 5..13 of a new result: completed, fsOffset, fsSize, diskKey, resume
// extent and offset, bytesScanned, elapsedSeconds, kind.
Bytes NewResultTail(const char* kindHex = "00 00 00 00") {
  // The zero runs are 4+8+8 bytes for completed, fsOffset and fsSize, then 28 bytes for the resume
  // place and the two doubles. With 4 bytes for the empty key and 4 for kind, the tail has 56
  // bytes.
  return Cat({Bytes(4 + 16, 0), Hex("FF FE FF 00"), Bytes(28, 0), Hex(kindHex)});
}

TEST(ScannerRezultForm, NewResult) {
  CScannerRezult result;
  result.kind = ScanKindAllMethods;
  Bytes bytes = StoreObject(result);
  // area absent, no deep scanner, empty file array, no offsets, fixed fields.
  EXPECT_EQ(bytes, Cat({Hex("01 01 00 00 00 00 00 00 00"), NewResultTail("10 00 00 00")}));
  // Nine leading bytes plus the 56 of the tail give 65.
  EXPECT_EQ(bytes.size(), 73u - 8u);  // the trailer is the saver's
}

TEST(ScannerRezultForm, FilesPlaceAndOffsetsRoundTrip) {
  CScannerRezult result;
  result.kind = ScanKindQuick;
  result.completed = 1;
  result.fsOffset = 1048576;
  result.fsSize = 1 << 30;
  result.diskKey = u"WD-123-500107862016";
  result.resumeExtent = 1;
  result.resumeOffset = 77;
  result.bytesScanned = 12345.5;
  result.elapsedSeconds = 3.25;
  result.area = std::make_unique<CAbstractFilePlace>();
  result.area->extents = {{0, 100}, {200, 50}};
  for (int i = 0; i < 2; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(i == 0 ? u"\\a.txt" : u"\\d\\b.jpg");
    file->size = 10 + i;
    result.AppendFile(std::move(file));
  }
  // Adding the same offset twice keeps one entry, so three calls leave two.
  result.AddLostPartitionOffset(32256);
  result.AddLostPartitionOffset(32256);
  result.AddLostPartitionOffset(65536);
  ASSERT_EQ(result.lostPartitionOffsets.size(), 2u);

  Bytes bytes = StoreObject(result);
  CScannerRezult loaded;
  EXPECT_EQ(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), 0u);
  ASSERT_EQ(loaded.FileCount(), 2u);
  EXPECT_EQ(loaded.files[1]->GetPath(), u"\\d\\b.jpg");
  EXPECT_EQ(loaded.diskKey, result.diskKey);
  EXPECT_EQ(loaded.lostPartitionOffsets, result.lostPartitionOffsets);
  EXPECT_EQ(loaded.bytesScanned, 12345.5);
  // Storing the loaded copy again covers the fields not compared one by one above, such as area,
  // the resume place and the file sizes.
  EXPECT_EQ(StoreObject(loaded), bytes);
}

TEST(ScannerRezultForm, OldSchemaOffsetsAreMemoryImages) {
  // The eight AA bytes and the final BB are filler that must not influence the result. The offset
  // is little-endian: 00 7E is 0x7E00, or 32256.
  Bytes image = Hex("AA AA AA AA AA AA AA AA  00 7E 00 00 00 00 00 00  07 BB");  // offset 32256, type byte 7
  // The last two bytes of the first group, 01 00, are the count of one offset, and the 18-byte
  // image follows directly.
  Bytes bytes = Cat({Hex("01 01 00 00 00 00 00 01 00"), image, NewResultTail()});
  CScannerRezult loaded;
  EXPECT_EQ(Load(
                bytes, [&](Archive& ar) { loaded.Serialize(ar); }, 2),
            0u);
  ASSERT_EQ(loaded.lostPartitionOffsets.size(), 1u);
  EXPECT_EQ(loaded.lostPartitionOffsets[0], CVarObj::MakeU64(32256));
}

TEST(ScannerRezultForm, RefusesAMissingFileArray) {
  // The third byte 01 marks the file array as absent, so no element count follows it and the next
  // two bytes are the offset count. The array is mandatory, unlike the area and the deep scanner,
  // which may be absent.
  Bytes bytes = Cat({Hex("01 01 01 00 00"), NewResultTail()});
  CScannerRezult loaded;
  EXPECT_THROW(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError);
}

// The second byte is 00 here where the other tests have 01, which announces deep-scanner state in
// the stream.
TEST(ScannerRezultForm, RefusesDeepScanStateWithoutADeepScanner) {
  // This test binary links no deep-scan engine, so "CDeepScanner" is unknown.
  Bytes bytes = Cat({Hex("01 00 00 00 00 00 00 00 00"), NewResultTail()});
  CScannerRezult loaded;
  EXPECT_THROW(Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); }), ArchiveError);
}

// Keeps the reported percentages in order of arrival and ignores the other dialog calls.
class RecordingSink : public ProgressSink {
 public:
  void SetPos(int percent) override { positions.push_back(percent); }
  void SetText(const std::u16string&) override {}
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}
  std::vector<int> positions;
};

TEST(ScannerRezultProgress, ReportsEvery500FilesWhileSavingAndLoading) {
  CScannerRezult result;
  FileArray batch;
  // With 1001 files the indexes 0, 500 and 1000 are multiples of 500, so the last report falls on
  // the last file.
  for (int i = 0; i < 1001; ++i) batch.push_back(std::make_unique<CAbstractFile>());
  result.AppendFiles(std::move(batch));

  RecordingSink sink;
  UPWorkerContext context;
  context.dialog = &sink;
  Bytes bytes;
  {
    // The context is current only inside this block. The check for nullptr below shows that
    // leaving the block removes it again.
    ScopedProgressContext current(&context);
    bytes = StoreObject(result);
  }
  // In whole numbers 0*100/1001 is 0, 500*100/1001 is 49 and 1000*100/1001 is 99. That accounts
  // for three entries; the remaining 0 is a report of its own.
  EXPECT_EQ(sink.positions, (std::vector<int>{0, 0, 49, 99}));
  EXPECT_EQ(CurrentProgressContext(), nullptr);

  sink.positions.clear();
  {
    ScopedProgressContext current(&context);
    CScannerRezult loaded;
    Load(bytes, [&](Archive& ar) { loaded.Serialize(ar); });
  }
  EXPECT_EQ(sink.positions, (std::vector<int>{0, 0, 49, 99}));

  // Nothing reaches a dialog once termination was asked for.
  sink.positions.clear();
  // The flag stays set on the shared context, so this case has to come after those that expect
  // reports.
  context.terminating = true;
  {
    ScopedProgressContext current(&context);
    StoreObject(result);
  }
  EXPECT_TRUE(sink.positions.empty());
}

TEST(ScannerRezultLock, AppendsFromManyThreadsAreAllKept) {
  CScannerRezult result;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      // The four threads call AppendFile on one result with no lock of their own, so the locking
      // has to happen inside it. A lost append would leave fewer than 4*250 = 1000 files.
      for (int i = 0; i < 250; ++i) result.AppendFile(std::make_unique<CAbstractFile>());
    });
  // The threads hold a reference to result, so they must be finished before it is counted or
  // destroyed.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(result.FileCount(), 1000u);
  EXPECT_EQ(result.SnapshotFiles().size(), 1000u);
}

}  // namespace
}  // namespace qx::test
