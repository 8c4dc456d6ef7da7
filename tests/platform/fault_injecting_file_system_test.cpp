/*
 * Checks that a file system with injected faults fails reads, writes and syncs as requested, and
 * records the changes that succeed. The tests work on real files in a temporary folder, through
 * File, OutputFolder and FileSystemSync handles obtained from one FaultInjectingFileSystem. Faults
 * and events belong to that object, so setting or clearing a fault also affects handles that are
 * already open. The recorded events are more than a log: crash images are rebuilt from them.
 */
#include "platform/file/fault_injecting_file_system.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file/output_folder.h"
#include "tests/platform/temp_dir.h"

namespace qx::platform {
namespace {

using testing::TempDir;
using Kind = FaultInjectingFileSystem::Event::Kind;

// Events hold their data as bytes, so expected text is converted before it is compared.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(FaultInjectingFileSystem, UnreadableRangeFailsWithEioAfterDeliveringThePrefix) {
  TempDir dir;
  { std::ofstream(dir / "disk") << std::string(4096, 'd'); }
  FaultInjectingFileSystem fs;
  // Bytes 1024 to 1535 cannot be read; 1536 is the first good one after them.
  fs.FailReads(dir / "disk", 1024, 512);  // one bad sector
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenReadOnly(dir / "disk", &file).ok());

  std::vector<char> buffer(4096);
  // A read delivers what lies before the first bad byte and then fails. For 100 bytes from 1000
  // that is 1024 - 1000 = 24; a read that starts inside the range delivers 0. One that touches no
  // bad byte delivers its full size.
  struct Case {
    uint64_t offset;
    size_t size;
    bool fails;
    size_t delivered;
  } cases[] = {
      {0, 1024, false, 1024},    // ends right before the bad range
      {1536, 2560, false, 2560}, // starts right after it
      {0, 4096, true, 1024},     // spans it: the good prefix arrives
      {1024, 1, true, 0},        // its first byte
      {1535, 10, true, 0},       // its last byte
      {1000, 100, true, 24},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a count left from the previous read cannot pass for this one.
    size_t got = 0;
    IoStatus status = file->ReadAt(c.offset, buffer.data(), c.size, &got);
    EXPECT_EQ(!status.ok(), c.fails) << c.offset << "+" << c.size;
    if (c.fails) {
      EXPECT_EQ(status.error(), EIO) << status.message();
    }
    EXPECT_EQ(got, c.delivered) << c.offset << "+" << c.size;
  }
  // Another file is not affected.
  { std::ofstream(dir / "other") << std::string(4096, 'o'); }
  ASSERT_TRUE(fs.OpenReadOnly(dir / "other", &file).ok());
  EXPECT_TRUE(ReadExactAt(*file, 0, buffer.data(), 4096).ok());
}

TEST(FaultInjectingFileSystem, DiskFullAfterBudgetLeavesThePrefixWritten) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenForWriting(dir / "out", {}, &file).ok());
  // The budget counts bytes across calls. The first write uses 4 of the 6, the second gets "ef"
  // written and then fails, and the third finds nothing left.
  fs.FailWritesAfter(6);
  EXPECT_TRUE(file->WriteAt(0, "abcd", 4).ok());
  IoStatus status = file->WriteAt(4, "efgh", 4);
  EXPECT_EQ(status.error(), ENOSPC);
  // The error text has to name the file concerned.
  EXPECT_NE(status.message().find(dir / "out"), std::string::npos);
  EXPECT_EQ(file->WriteAt(8, "i", 1).error(), ENOSPC);

  // Read with a plain stream, past the fault injection, to see what really reached the file.
  std::ifstream in(dir / "out", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef");

  fs.ClearFaults();
  // Carries on at offset 6, where the written prefix ended, through the handle that failed before.
  EXPECT_TRUE(file->WriteAt(6, "gh", 2).ok());
}

TEST(FaultInjectingFileSystem, WriteErrorCanBeEio) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenForWriting(dir / "out", {}, &file).ok());
  // With a budget of 0 the very first byte fails; the second argument replaces the ENOSPC seen in
  // the test above.
  fs.FailWritesAfter(0, EIO);
  EXPECT_EQ(file->WriteAt(0, "a", 1).error(), EIO);
}

TEST(FaultInjectingFileSystem, FailedSyncIsReportedAndNotRecorded) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenForWriting(dir / "out", {}, &file).ok());
  // One setting fails both the sync of a file and that of a folder.
  fs.FailSyncs(EIO);
  EXPECT_EQ(file->Sync().error(), EIO);
  EXPECT_EQ(fs.SyncDirectory(dir.path()).error(), EIO);
  // Zero also shows that opening the file for writing is not an event.
  EXPECT_EQ(fs.EventCount(), 0u);
}

TEST(FaultInjectingFileSystem, RecordsEveryChangeInOrder) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenForWriting(dir / "a", {}, &file).ok());
  ASSERT_TRUE(file->WriteAt(2, "xy", 2).ok());
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Truncate(1).ok());
  // Closing the handle adds no event, so the six below match the six changes made here.
  file.reset();
  ASSERT_TRUE(fs.Rename(dir / "a", dir / "b").ok());
  ASSERT_TRUE(fs.SyncDirectory(dir.path()).ok());
  ASSERT_TRUE(fs.Remove(dir / "b").ok());

  auto events = fs.Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, Kind::kWrite);
  EXPECT_EQ(events[0].offset, 2u);
  EXPECT_EQ(events[0].data, Bytes("xy"));
  EXPECT_EQ(events[1].kind, Kind::kSync);
  EXPECT_EQ(events[2].kind, Kind::kTruncate);
  // A truncation has no data; its offset field holds the new length.
  EXPECT_EQ(events[2].offset, 1u);
  EXPECT_EQ(events[3].kind, Kind::kRename);
  EXPECT_EQ(events[3].new_path, dir / "b");
  EXPECT_EQ(events[4].kind, Kind::kSyncDirectory);
  EXPECT_EQ(events[5].kind, Kind::kRemove);

  fs.ClearEvents();
  EXPECT_EQ(fs.EventCount(), 0u);
}

TEST(FaultInjectingFileSystem, CrashImageWithAndWithoutTheUnsyncedWrites) {
  TempDir dir;
  { std::ofstream(dir / "db") << "........"; }
  FaultInjectingFileSystem fs;
  std::unique_ptr<File> file;
  ASSERT_TRUE(fs.OpenForWriting(dir / "db", {}, &file).ok());
  ASSERT_TRUE(file->WriteAt(0, "AA", 2).ok());    // event 0
  ASSERT_TRUE(file->Sync().ok());                 // event 1
  ASSERT_TRUE(file->WriteAt(6, "BBBB", 4).ok());  // event 2, grows the file
  ASSERT_TRUE(file->Truncate(9).ok());            // event 3

  // The recorder knows only changes, so the content from before the first event has to be
  // supplied.
  const auto initial = Bytes("........");
  // The first field says how many events happened before the crash, the second whether changes
  // since the last sync among them are lost. With 3 events and loss, the sync at event 1 keeps
  // "AA" while "BBBB" is dropped. With 4 and no loss, the ten bytes "AA....BBBB" are cut to 9. A
  // count of 99 is beyond the end and means the whole history.
  struct Case {
    size_t events;
    bool lose_unsynced;
    std::string expected;
  } cases[] = {
      {0, false, "........"},   {1, false, "AA......"},   {1, true, "........"},
      {2, true, "AA......"},    {3, false, "AA....BBBB"}, {3, true, "AA......"},
      {4, false, "AA....BBB"},  {99, true, "AA......"},
  };
  for (const Case& c : cases) {
    auto image = fs.CrashImage(dir / "db", initial, c.events, c.lose_unsynced);
    EXPECT_EQ(std::string(image.begin(), image.end()), c.expected) << c.events << " " << c.lose_unsynced;
  }
}

// A write-back error is told as Linux tells it: to each description of the
// file system (syncfs) and of the file (fdatasync) once, to descriptions
// opened before anyone was told of it, whatever other descriptions heard.
TEST(FaultInjectingFileSystem, AWritebackErrorIsToldOncePerDescriptionOpenedBeforeItWasSeen) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  // The errors here are simulated, so nothing needs to be flushed to the disk.
  fs.SkipRealSyncs(true);
  std::unique_ptr<OutputFolder> folder;
  ASSERT_TRUE(fs.OpenOutputFolder(dir.path(), &folder).ok());
  // Both are opened before the error; one asks at once, the other only after the first was told.
  std::unique_ptr<FileSystemSync> early, beforeTold;
  ASSERT_TRUE(folder->OpenFileSystemSync(&early).ok());
  ASSERT_TRUE(folder->OpenFileSystemSync(&beforeTold).ok());

  // The fault goes by the bare name and is set before the file exists.
  fs.FailWriteback("lost.bin");
  std::unique_ptr<File> lost, kept;
  std::string lostPath, keptPath;
  ASSERT_TRUE(folder->CreateFile({"lost.bin"}, &lost, &lostPath).ok());
  ASSERT_TRUE(folder->CreateFile({"kept.bin"}, &kept, &keptPath).ok());
  ASSERT_TRUE(kept->WriteAt(0, "kept", 4).ok());
  ASSERT_TRUE(lost->WriteAt(0, "lost", 4).ok()) << "the write itself is taken";
  // Opened after the error but before anyone was told of it: told too.
  std::unique_ptr<FileSystemSync> afterError;
  ASSERT_TRUE(folder->OpenFileSystemSync(&afterError).ok());

  EXPECT_EQ(early->Sync().error(), EIO);
  EXPECT_TRUE(early->Sync().ok()) << "told once";
  // Opened after it was told: never hears of it.
  std::unique_ptr<FileSystemSync> afterTold;
  ASSERT_TRUE(folder->OpenFileSystemSync(&afterTold).ok());
  EXPECT_TRUE(afterTold->Sync().ok());
  // The first description hearing of the error has not used it up for this one.
  EXPECT_EQ(beforeTold->Sync().error(), EIO);
  EXPECT_EQ(afterError->Sync().error(), EIO);

  // The file's own descriptor is told as well, once; the other file's not.
  EXPECT_TRUE(kept->SyncData().ok());
  // Three file system syncs have reported the error by now, yet the file's own descriptor still
  // has its turn.
  EXPECT_EQ(lost->SyncData().error(), EIO);
  EXPECT_TRUE(lost->SyncData().ok());

  // A later error is told again to every description that heard the first.
  ASSERT_TRUE(lost->WriteAt(4, "more", 4).ok());
  // The fault is still set, so the second write raised a new error, and having heard the first one
  // does not silence it.
  EXPECT_EQ(early->Sync().error(), EIO);
  // This description missed the first error because it was opened too late, but it was open when
  // the second arose.
  EXPECT_EQ(afterTold->Sync().error(), EIO);
  EXPECT_EQ(lost->Sync().error(), EIO);
}

TEST(FaultInjectingFileSystem, FileSystemSyncsAndOneFilesSyncsFailOnRequest) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  std::unique_ptr<OutputFolder> folder;
  ASSERT_TRUE(fs.OpenOutputFolder(dir.path(), &folder).ok());
  std::unique_ptr<FileSystemSync> sync;
  ASSERT_TRUE(folder->OpenFileSystemSync(&sync).ok());
  std::unique_ptr<File> good, bad;
  std::string path;
  ASSERT_TRUE(folder->CreateFile({"good"}, &good, &path).ok());
  ASSERT_TRUE(folder->CreateFile({"bad"}, &bad, &path).ok());
  // Both faults are set after the handles were opened and must still reach them. They are
  // independent: the first fails only the sync of the whole file system, the second only that of
  // the named file, so "good" syncs without error.
  fs.FailFileSystemSyncs(EOPNOTSUPP);
  fs.FailSyncsOf("bad", EIO);
  EXPECT_EQ(sync->Sync().error(), EOPNOTSUPP);
  EXPECT_TRUE(good->SyncData().ok());
  EXPECT_EQ(bad->SyncData().error(), EIO);
  // Clears both kinds at once, and the same handles work again.
  fs.ClearFaults();
  EXPECT_TRUE(sync->Sync().ok());
  EXPECT_TRUE(bad->Sync().ok());
}

}  // namespace
}  // namespace qx::platform
