// The recovery worker over hand-made found files on an image of known
// bytes: counters, numbered names, hostile results paths, links planted in
// the destination, cancel after the third of ten files, a destination that
// fails a write, a sync or a close, or fails as a whole, no name before its
// bytes are synced, a write-back error told to its own file whichever
// batch's sync heard of it, each file synced by itself where the file
// system's sync fails, files larger than the free space, leftovers of a
// killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "platform/file/fault_injecting_file_system.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/recovery/recovery_destination.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "storage/model/scanner_rezult.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr size_t kImageBytes = 8 << 20;

// A scan result owning files over the raw image, all checked.
struct Session {
  TempDir dir{"qx-recover"};
  std::unique_ptr<RawImage> raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 31);
  CScannerRezult result;
  std::string out = dir.MakeSubdir("out");

  CAbstractFile* Add(const std::u16string& path, std::vector<FileExtent> extents, uint64_t size) {
    auto file = MakePlacedFile(path, std::move(extents), size);
    file->checked = 1;
    CAbstractFile* raw = file.get();
    result.AppendFile(std::move(file));
    return raw;
  }
  bool Run(std::vector<CAbstractFile*> files, UPWorkerContext* context = nullptr) {
    RecoveryRequest request{&result, raw->fs.get(), std::move(files), out};
    UPWorkerContext own;
    if (!context) context = &own;
    context->parameter = &request;
    return RecoverThread(context);
  }
  std::string Expected(const CAbstractFile& file) const { return raw->Expected(*file.place, file.size); }
};

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

TEST(RecoverThread, CopiesCheckedFilesAndCounts) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  CAbstractFile* a = s.Add(u"\\Found files\\DOCS\\a.txt", {{0, 10}}, 5000);
  CAbstractFile* b = s.Add(u"\\Found files\\b.bin", {{100, 3000}}, 3000 * 512);
  CAbstractFile* skipped = s.Add(u"\\Found files\\c.bin", {{10, 1}}, 512);
  skipped->checked = 0;
  EXPECT_FALSE(s.Run({a, skipped, b}));
  EXPECT_EQ(s.result.filesToRecover.load(), 2u);
  EXPECT_EQ(s.result.filesRecovered.load(), 2u);
  EXPECT_EQ(s.result.bytesToRecover.load(), a->size + b->size);
  EXPECT_EQ(s.result.bytesRecovered.load(), a->size + b->size);
  EXPECT_EQ(s.result.errorCount.load(), 0u);
  EXPECT_EQ(s.result.errorReport, u"");
  EXPECT_EQ(s.result.recovering.load(), 0u);
  for (CAbstractFile* file : {a, b}) {
    EXPECT_EQ(file->recovered, 1);
    EXPECT_EQ(file->checked, 0);
    EXPECT_EQ(ReadFile(Utf16ToUtf8(file->recoveredPath)), s.Expected(*file));
  }
  EXPECT_EQ(Utf16ToUtf8(a->recoveredPath), s.out + "/Found files/DOCS/a.txt");
  EXPECT_EQ(skipped->recovered, 0);
  EXPECT_EQ(skipped->recoveredPath, u"");
}

TEST(RecoverThread, SameResultsPathGetsNumberedNames) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  std::vector<CAbstractFile*> files;
  for (int i = 0; i < 3; ++i) files.push_back(s.Add(u"\\x\\photo.jpg", {{uint64_t(i) * 8, 8}}, 4096));
  for (int i = 0; i < 2; ++i) files.push_back(s.Add(u"\\x\\README", {{uint64_t(i) * 8 + 40, 8}}, 4096));
  s.Run(files);
  const std::vector<std::string> names = {"photo.jpg", "photo1.jpg", "photo2.jpg", "README", "README1"};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(Utf16ToUtf8(files[i]->recoveredPath), s.out + "/x/" + names[i]);
    EXPECT_EQ(ReadFile(s.out + "/x/" + names[i]), s.Expected(*files[i])) << names[i];
  }
}

TEST(RecoverThread, HostileResultsPathsLandInsideTheDestination) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  const std::u16string hostile[] = {
      u"\\..\\..\\..\\tmp\\escape.bin",
      u"\\a\\..\\..\\b\\up.bin",
      u"\\ctl\x01\x1f\\na\tme\n.bin",
      u"\\slash/inside/name.bin",
      u"\\.\\..\\...\\ .. \\dots",
      u"\\" + std::u16string(300, u'\u00e9') + u".jpeg",
      u"\\" + std::u16string(200, u'\u4e2d') + u"\\" + std::u16string(200, u'x') + u".txt",
      u"",
      u"\\",
  };
  std::vector<CAbstractFile*> files;
  uint64_t sector = 0;
  for (const std::u16string& path : hostile) files.push_back(s.Add(path, {{sector += 4, 2}}, 1000));
  s.Run(files);
  const std::string root = Canonical(s.out) + "/";
  for (CAbstractFile* file : files) {
    const std::string target = Utf16ToUtf8(file->recoveredPath);
    ASSERT_EQ(file->recovered, 1) << Utf16ToUtf8(file->errorText);
    EXPECT_EQ(Canonical(target).rfind(root, 0), 0u) << target;
    EXPECT_EQ(ReadFile(target), s.Expected(*file));
    for (const auto& part : std::filesystem::path(target.substr(root.size())))
      EXPECT_LE(part.string().size(), 255u) << target;
  }
  EXPECT_EQ(s.result.errorCount.load(), 0u);
}

TEST(RecoverThread, LinkPlantedInTheDestinationIsNotFollowed) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.Path(), s.out + "/Found files");
  CAbstractFile* file = s.Add(u"\\Found files\\a.bin", {{0, 2}}, 1000);
  s.Run({file});
  // The link is passed over as a file at that name is: the folder is
  // numbered, and nothing is written through the link.
  EXPECT_EQ(file->recovered, 1) << Utf16ToUtf8(file->errorText);
  EXPECT_EQ(Utf16ToUtf8(file->recoveredPath), s.out + "/Found files1/a.bin");
  EXPECT_EQ(ReadFile(s.out + "/Found files1/a.bin"), s.Expected(*file));
  EXPECT_TRUE(std::filesystem::is_symlink(s.out + "/Found files"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_EQ(s.result.errorCount.load(), 0u);
}

// Cancels the dialog when the status line first says `files` are done.
class CancellingSink : public ProgressSink {
 public:
  CancellingSink(UPWorkerContext& context, std::string when) : context_(context), when_(std::move(when)) {}
  void SetPos(int) override {}
  void SetText(const std::u16string& text) override {
    if (Utf16ToUtf8(text).find(when_) != std::string::npos) context_.terminating = true;
  }
  void EnableCancel() override { cancelEnabled = true; }
  void DisableCancel() override {}
  void Marquee() override {}
  bool cancelEnabled = false;

 private:
  UPWorkerContext& context_;
  std::string when_;
};

TEST(RecoverThread, CancelAfterTheThirdOfTenFiles) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  std::vector<CAbstractFile*> files;
  // Two chunks each, so the fourth file sees the cancel before it ends.
  for (int i = 0; i < 10; ++i)
    files.push_back(
        s.Add(u"\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin", {{uint64_t(i) * 4096, 4096}}, 4096 * 512));
  UPWorkerContext context;
  CancellingSink sink(context, "Recovered 3 files of 10");
  context.dialog = &sink;
  s.Run(files, &context);
  EXPECT_TRUE(sink.cancelEnabled);
  EXPECT_EQ(s.result.filesRecovered.load(), 3u);
  EXPECT_EQ(s.result.errorCount.load(), 7u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(files[i]->recovered, i < 3 ? 1 : 0) << i;
    EXPECT_EQ(files[i]->errorText, i < 3 ? u"" : u"Error: canceled by user") << i;
  }
  size_t lines = 0;
  for (size_t at = 0; (at = s.result.errorReport.find(u"\r\n", at)) != std::u16string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 7u);
}

// Every entry below `folder`, by its path relative to it.
std::vector<std::string> EntriesBelow(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    entries.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(RecoverThread, FullDestinationFailsTheFileAndStopsTheRun) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  platform::FaultInjectingFileSystem targets;
  targets.FailWritesAfter(600000);
  s.raw->fs->SetTargetFileSystem(targets);
  CAbstractFile* fits = s.Add(u"\\fits.bin", {{0, 1000}}, 1000 * 512);
  CAbstractFile* full = s.Add(u"\\full.bin", {{2000, 1000}}, 1000 * 512);
  CAbstractFile* after = s.Add(u"\\after.bin", {{4000, 1}}, 100);
  s.Run({fits, full, after});
  EXPECT_EQ(fits->recovered, 1);
  EXPECT_EQ(full->recovered, 0);
  EXPECT_EQ(full->checked, 1);
  EXPECT_NE(Utf16ToUtf8(full->errorText).find("write error: No space left on device"), std::string::npos);
  EXPECT_EQ(after->recovered, 0);  // the disk stays full: not tried
  EXPECT_NE(Utf16ToUtf8(after->errorText).find("not tried"), std::string::npos);
  EXPECT_EQ(s.result.filesRecovered.load(), 1u);
  // The failed file and the destination's one line.
  EXPECT_EQ(s.result.errorCount.load(), 2u);
}

// A destination that fails a file's write (the disk full or turned
// read-only midway) or its finishing (the sync or the close reports an
// error that arrived late, as network and FUSE file systems do): the file is
// failed with the reason in its row, nothing of it stays (no final name, no
// pending file), and a destination that failed as a whole is told once with
// what came of every file.
TEST(RecoverThread, AFileTheDestinationFailsIsFailedWithItsReasonAndLeavesNothing) {
  struct Case {
    const char* name;
    void (*fault)(platform::FaultInjectingFileSystem&);
    const char* reason;       // in the failed file's row
    const char* destination;  // the one line on the destination, or null
  };
  const char* const kFinishing = "Error: the destination reported an error while the file was finished: ";
  const Case cases[] = {
      {"the sync fails", [](platform::FaultInjectingFileSystem& f) { f.FailSyncs(EIO); },
       "Input/output error", nullptr},
      {"the close fails", [](platform::FaultInjectingFileSystem& f) { f.FailCloses(EIO); },
       "Input/output error", nullptr},
      {"the disk fills in the second file",
       [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(700000, ENOSPC); },
       "Error: write error: No space left on device",
       "is full: No space left on device. Files recovered: 1, failed: 1, not tried: 1."},
      {"the disk turns read-only in the second file",
       [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(700000, EROFS); },
       "Error: write error: Read-only file system",
       "turned read-only: Read-only file system. Files recovered: 1, failed: 1, not tried: 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.raw->fs);
    platform::FaultInjectingFileSystem targets;
    c.fault(targets);
    s.raw->fs->SetTargetFileSystem(targets);
    CAbstractFile* first = s.Add(u"\\DOCS\\first.bin", {{0, 1200}}, 1200 * 512);
    CAbstractFile* second = s.Add(u"\\DOCS\\second.bin", {{2000, 1200}}, 1200 * 512);
    CAbstractFile* third = s.Add(u"\\third.bin", {{4000, 8}}, 4096);
    s.Run({first, second, third});

    std::vector<std::string> named;
    for (CAbstractFile* file : {first, second, third}) {
      if (!file->recovered) continue;
      EXPECT_EQ(ReadFile(Utf16ToUtf8(file->recoveredPath)), s.Expected(*file));
      named.push_back(std::filesystem::relative(Utf16ToUtf8(file->recoveredPath), s.out).string());
    }
    std::vector<std::string> left = EntriesBelow(s.out);
    std::erase(left, "DOCS");
    std::sort(named.begin(), named.end());
    EXPECT_EQ(left, named) << "only recovered files stand, and no pending file";
    EXPECT_EQ(s.result.filesRecovered.load(), named.size());

    if (!c.destination) {
      // Each file failed by itself; the destination still takes files.
      for (CAbstractFile* file : {first, second, third}) {
        EXPECT_EQ(file->recovered, 0);
        EXPECT_EQ(Utf16ToUtf8(file->errorText), std::string(kFinishing) + c.reason);
        EXPECT_EQ(file->recoveredPath, u"");
      }
      EXPECT_EQ(s.result.errorCount.load(), 3u);
      EXPECT_EQ(s.result.destinationProblem, u"");
      continue;
    }
    EXPECT_EQ(first->recovered, 1);
    EXPECT_EQ(first->errorText, u"");
    EXPECT_EQ(second->recovered, 0);
    EXPECT_EQ(Utf16ToUtf8(second->errorText), c.reason);
    EXPECT_EQ(third->recovered, 0);
    EXPECT_EQ(Utf16ToUtf8(third->errorText).rfind("Error: not tried: the destination ", 0), 0u)
        << Utf16ToUtf8(third->errorText);
    const std::string told = Utf16ToUtf8(s.result.destinationProblem);
    EXPECT_NE(told.find(c.destination), std::string::npos) << told;
    // Told once: the report holds the line on the destination and the failed
    // file's line, not one per file that was not tried.
    const std::string report = Utf16ToUtf8(s.result.errorReport);
    EXPECT_EQ(report.rfind(told + "\r\n", 0), 0u) << report;
    EXPECT_EQ(report.find("third.bin"), std::string::npos) << report;
    EXPECT_EQ(s.result.errorCount.load(), 2u);
  }
}

// Runs `action` once, when the status line first says `when`.
class ActingSink : public ProgressSink {
 public:
  ActingSink(std::string when, std::function<void()> action)
      : when_(std::move(when)), action_(std::move(action)) {}
  void SetPos(int) override {}
  void SetText(const std::u16string& text) override {
    if (action_ && Utf16ToUtf8(text).find(when_) != std::string::npos) std::exchange(action_, nullptr)();
  }
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}

 private:
  std::string when_;
  std::function<void()> action_;
};

// The destination folder removed while the second file is copied (a stick
// pulled, a folder deleted by hand): the copies waiting for their names and
// the file after fail with the reason, the last is not tried, and the
// removal is told once.
TEST(RecoverThread, ADestinationRemovedMidRunIsToldOnce) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  std::vector<CAbstractFile*> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(
        s.Add(u"\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin", {{uint64_t(i) * 4096, 4096}}, 4096 * 512));
  files.push_back(s.Add(u"\\last.bin", {{20000, 8}}, 4096));
  UPWorkerContext context;
  ActingSink removing("Recovered 1 files of 4", [&] { std::filesystem::remove_all(s.out); });
  context.dialog = &removing;
  s.Run(files, &context);
  EXPECT_EQ(s.result.filesRecovered.load(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i]->recovered, 0) << i;
    EXPECT_NE(Utf16ToUtf8(files[i]->errorText).find("No such file or directory"), std::string::npos)
        << Utf16ToUtf8(files[i]->errorText);
  }
  EXPECT_EQ(Utf16ToUtf8(files[3]->errorText)
                .rfind("Error: not tried: the destination " + s.out + " was removed", 0),
            0u)
      << Utf16ToUtf8(files[3]->errorText);
  EXPECT_EQ(Utf16ToUtf8(s.result.destinationProblem),
            "the destination " + s.out + " was removed. Files recovered: 0, failed: 3, not tried: 1.");
  EXPECT_FALSE(std::filesystem::exists(s.out));
}

// No name is given before its bytes are synced, and the folders that
// received names are synced once, after the last of them. More files than
// one batch holds, so that names are given between batches too.
TEST(RecoverThread, NoNameIsGivenBeforeItsBytesAreSynced) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  platform::FaultInjectingFileSystem targets;
  targets.SkipRealSyncs(true);
  s.raw->fs->SetTargetFileSystem(targets);
  std::vector<CAbstractFile*> files;
  const size_t count = RecoveryDestination::kBatchFiles + 44;
  for (size_t i = 0; i < count; ++i)
    files.push_back(
        s.Add(u"\\" + Utf8ToUtf16(i % 2 ? "odd" : "even") + u"\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin",
              {{uint64_t(i) * 2, 2}}, 1000));
  s.Run(files);
  ASSERT_EQ(s.result.filesRecovered.load(), count);

  using Kind = platform::FaultInjectingFileSystem::Event::Kind;
  const auto events = targets.Events();
  std::map<std::string, size_t> lastWrite, synced;
  size_t lastSyncFs = 0, lastRename = 0, renames = 0, syncs = 0;
  std::map<std::string, size_t> folderSynced;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.kind == Kind::kWrite) lastWrite[e.path] = i;
    if (e.kind == Kind::kSyncFileSystem) lastSyncFs = i, ++syncs;
    if (e.kind == Kind::kSyncDirectory) folderSynced[e.path] = i;
    if (e.kind == Kind::kRename) {
      ++renames;
      lastRename = i;
      ASSERT_EQ(lastWrite.count(e.path), 1u) << e.path;
      EXPECT_LT(lastWrite[e.path], lastSyncFs) << e.path << " named before its bytes were synced";
    }
  }
  EXPECT_EQ(renames, count);
  // One sync per batch, not one per file.
  EXPECT_EQ(syncs, 2u);
  for (const std::string& folder : {s.out, s.out + "/odd", s.out + "/even"}) {
    ASSERT_EQ(folderSynced.count(folder), 1u) << folder;
    EXPECT_GT(folderSynced[folder], lastRename) << folder;
  }
  for (CAbstractFile* file : {files.front(), files.back()})
    EXPECT_EQ(ReadFile(Utf16ToUtf8(file->recoveredPath)), s.Expected(*file));
}

// A write-back error of a file of the second batch that happens while the
// first batch is synced: the first batch's sync hears of it, and so must the
// second's, so that the file is failed and no other. Every file sync waits
// until that file is written, so that the error comes while the first
// batch's sync runs.
TEST(RecoverThread, AWritebackErrorIsToldToItsOwnFileWhateverBatchSyncedMeanwhile) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  platform::FaultInjectingFileSystem targets;
  targets.SkipRealSyncs(true);
  s.raw->fs->SetTargetFileSystem(targets);
  std::vector<CAbstractFile*> files;
  const size_t count = RecoveryDestination::kBatchFiles + 44;
  for (size_t i = 0; i < count; ++i)
    files.push_back(s.Add(u"\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin", {{uint64_t(i) * 2, 2}}, 1000));
  const std::string lost = platform::PendingName("f" + std::to_string(count - 1) + ".bin");
  targets.FailWriteback(lost);
  targets.HoldFileSystemSyncsUntilWritten(lost);
  s.Run(files);

  for (size_t i = 0; i + 1 < count; ++i) {
    ASSERT_EQ(files[i]->recovered, 1) << i << ": " << Utf16ToUtf8(files[i]->errorText);
    EXPECT_EQ(files[i]->errorText, u"");
  }
  CAbstractFile* failed = files.back();
  EXPECT_EQ(failed->recovered, 0);
  EXPECT_EQ(Utf16ToUtf8(failed->errorText),
            "Error: the destination reported an error while the file was finished: Input/output error");
  EXPECT_EQ(failed->recoveredPath, u"");
  EXPECT_FALSE(std::filesystem::exists(s.out + "/" + lost));
  EXPECT_FALSE(std::filesystem::exists(s.out + "/f" + std::to_string(count - 1) + ".bin"));
  EXPECT_EQ(s.result.filesRecovered.load(), count - 1);
  EXPECT_EQ(s.result.errorCount.load(), 1u);
  EXPECT_EQ(s.result.destinationProblem, u"");
}

// Where the sync of the destination's file system fails or cannot reach
// the disk (FUSE), every file is synced by itself before its name: all are
// named when their syncs pass, and a file whose own sync fails is the only
// one failed.
TEST(RecoverThread, WithoutAFileSystemSyncEachFileIsSyncedByItself) {
  struct Case {
    const char* name;
    int fileSystemError;
    bool secondFails;
  };
  const Case cases[] = {
      {"the sync fails", EIO, false},
      {"the sync cannot reach the disk", EOPNOTSUPP, false},
      {"the sync fails, and the second file's own", EIO, true},
      {"the sync cannot reach the disk, and the second file's own sync fails", EOPNOTSUPP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.raw->fs);
    platform::FaultInjectingFileSystem targets;
    targets.SkipRealSyncs(true);
    targets.FailFileSystemSyncs(c.fileSystemError);
    if (c.secondFails) targets.FailSyncsOf(platform::PendingName("f1.bin"), EIO);
    s.raw->fs->SetTargetFileSystem(targets);
    std::vector<CAbstractFile*> files;
    for (int i = 0; i < 4; ++i)
      files.push_back(
          s.Add(u"\\DOCS\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin", {{uint64_t(i) * 8, 8}}, 4096));
    s.Run(files);

    using Kind = platform::FaultInjectingFileSystem::Event::Kind;
    std::map<std::string, size_t> synced;
    const auto events = targets.Events();
    for (size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      EXPECT_NE(e.kind, Kind::kSyncFileSystem);
      if (e.kind == Kind::kSync) synced[e.path] = i;
      if (e.kind == Kind::kRename) {
        ASSERT_EQ(synced.count(e.path), 1u) << e.path << " named without a sync of its own";
        EXPECT_LT(synced[e.path], i);
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (c.secondFails && i == 1) {
        EXPECT_EQ(files[i]->recovered, 0);
        EXPECT_EQ(Utf16ToUtf8(files[i]->errorText),
                  "Error: the destination reported an error while the file was finished: Input/output error");
        continue;
      }
      EXPECT_EQ(files[i]->recovered, 1) << i << ": " << Utf16ToUtf8(files[i]->errorText);
      EXPECT_EQ(ReadFile(Utf16ToUtf8(files[i]->recoveredPath)), s.Expected(*files[i]));
    }
    std::vector<std::string> named;
    for (int i = 0; i < 4; ++i)
      if (!c.secondFails || i != 1) named.push_back("DOCS/f" + std::to_string(i) + ".bin");
    named.insert(named.begin(), "DOCS");
    EXPECT_EQ(EntriesBelow(s.out), named) << "no pending file stays";
    EXPECT_EQ(s.result.errorCount.load(), c.secondFails ? 1u : 0u);
  }
}

// A file larger than the destination's free space is refused before a byte
// of it is written; the files that fit are still recovered.
TEST(RecoverThread, AFileLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  CAbstractFile* huge = s.Add(u"\\huge.bin", {{0, 8}}, uint64_t(1) << 62);
  CAbstractFile* small = s.Add(u"\\small.bin", {{8, 8}}, 4096);
  s.Run({huge, small});
  EXPECT_EQ(huge->recovered, 0);
  EXPECT_NE(
      Utf16ToUtf8(huge->errorText).find("the file needs 4611686018427387904 bytes, the destination has "),
      std::string::npos)
      << Utf16ToUtf8(huge->errorText);
  EXPECT_EQ(small->recovered, 1);
  EXPECT_EQ(EntriesBelow(s.out), std::vector<std::string>{"small.bin"});
  EXPECT_EQ(s.result.destinationProblem, u"");
}

// What a killed run left beside the files it wrote (its hidden pending
// copies) is removed by the next run that writes there; the copies of a run
// still going (locked) stay, and so do other hidden files: a user's
// ".notes.part", another program's ".video.mp4.part", an earlier version's
// ".part" copy (which cannot be told from those).
TEST(RecoverThread, PendingCopiesOfAKilledRunAreRemovedOthersStay) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  const std::string docs = s.out + "/DOCS";
  std::filesystem::create_directories(docs);
  const std::string running = platform::PendingName("running.bin");
  WriteFile(s.out + "/" + platform::PendingName("killed.bin"), "cut");
  WriteFile(docs + "/" + platform::PendingName("killed2.jpg"), "cut");
  WriteFile(docs + "/" + running, "being written");
  const std::vector<std::string> others = {".hidden", ".x.part.txt", ".notes.part", ".video.mp4.part",
                                           ".old.bin.part"};
  for (const std::string& name : others) WriteFile(docs + "/" + name, "not this program's");
  const int runningFd = open((docs + "/" + running).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(runningFd, 0);
  ASSERT_EQ(flock(runningFd, LOCK_EX), 0);
  CAbstractFile* a = s.Add(u"\\a.bin", {{0, 8}}, 4096);
  CAbstractFile* b = s.Add(u"\\DOCS\\b.bin", {{8, 8}}, 4096);
  s.Run({a, b});
  close(runningFd);
  EXPECT_EQ(a->recovered, 1);
  EXPECT_EQ(b->recovered, 1);
  std::vector<std::string> left = {"DOCS", "DOCS/" + running, "DOCS/b.bin", "a.bin"};
  for (const std::string& name : others) left.push_back("DOCS/" + name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(EntriesBelow(s.out), left);
}

TEST(RecoverThread, UnreadablePartsCountAsErrorsOfRecoveredFiles) {
  TempDir dir;
  platform::FaultInjectingFileSystem faults;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 32, 512, faults);
  ASSERT_TRUE(raw->fs);
  faults.FailReads(dir.File("raw.img"), 70 * 512, 512);
  CScannerRezult result;
  auto file = MakePlacedFile(u"\\damaged.bin", {{0, 256}}, 256 * 512);
  file->checked = 1;
  RecoveryRequest request{&result, raw->fs.get(), {file.get()}, dir.MakeSubdir("out")};
  UPWorkerContext context;
  context.parameter = &request;
  RecoverThread(&context);
  EXPECT_EQ(file->recovered, 1);
  EXPECT_EQ(result.filesRecovered.load(), 1u);
  EXPECT_EQ(result.errorCount.load(), 1u);
  // Only the failing sector is lost, not the 128-sector piece around it.
  EXPECT_NE(Utf16ToUtf8(file->errorText).find("Read data error, block: 70 count: 1; 512 unreadable byte(s)"),
            std::string::npos)
      << Utf16ToUtf8(file->errorText);
  std::string expected = raw->bytes.substr(0, 256 * 512);
  std::fill(expected.begin() + 70 * 512, expected.begin() + 71 * 512, '\0');
  EXPECT_TRUE(ReadFile(Utf16ToUtf8(file->recoveredPath)) == expected);
}

// Forwards to a queue and calls `after` on the user-interface thread after
// every callback it carried.
class ObservingBridge final : public UiBridge {
 public:
  ObservingBridge(QueuedUiBridge& queue, std::function<void(MainFrameState&)> after)
      : queue_(queue), after_(std::move(after)) {}
  bool Post(UiCallback callback) override { return queue_.Post(Observed(std::move(callback))); }
  bool Send(UiCallback callback) override { return queue_.Send(Observed(std::move(callback))); }
  size_t Pump() override { return queue_.Pump(); }
  void WaitForWork(std::chrono::milliseconds timeout) override { queue_.WaitForWork(timeout); }

 private:
  UiCallback Observed(UiCallback callback) {
    return [this, callback = std::move(callback)](MainFrameState& frame) {
      callback(frame);
      after_(frame);
    };
  }
  QueuedUiBridge& queue_;
  std::function<void(MainFrameState&)> after_;
};

TEST(RecoverThread, ReportsToTheMainWindowThroughItsBridge) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  MainFrameState frame;
  QueuedUiBridge queue(frame);
  // One pump may run the start and the finish notices together, so the total
  // the start set is looked at after each callback, not after each pump.
  uint64_t totalAtStart = 0;
  ObservingBridge bridge(queue, [&](MainFrameState& f) {
    if (f.progressTotal.load() == 4096) totalAtStart = 4096;
  });
  frame.SetBridge(&bridge);
  // The worker works for the window its context names; TheMainFrame() is
  // another one here, whose cancel request stands.
  MainFrameState other;
  other.recoveryCancelRequested = 1;
  SetTheMainFrame(&other);
  CAbstractFile* file = s.Add(u"\\a.bin", {{0, 8}}, 4096);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    UPWorkerContext context;
    context.frame = &frame;
    s.Run({file}, &context);
    done = true;
  });
  EXPECT_TRUE(queue.PumpUntil([&] { return done.load() && queue.Pending() == 0; }, std::chrono::seconds(20)));
  worker.join();
  queue.Pump();
  EXPECT_EQ(totalAtStart, 4096u);
  EXPECT_GT(frame.scanStartTime, 0);
  // The finish notice put the progress display back to rest.
  EXPECT_EQ(frame.progressPos.load(), 1u);
  EXPECT_EQ(frame.progressTotal.load(), 1u);
  EXPECT_EQ(file->recovered, 1);
  EXPECT_EQ(s.result.errorCount.load(), 0u);
  frame.SetBridge(nullptr);
  SetTheMainFrame(nullptr);
}

TEST(RecoverThread, MainWindowCancelStopsTheRemainingFiles) {
  Session s;
  ASSERT_TRUE(s.raw->fs);
  MainFrameState frame;
  frame.recoveryCancelRequested = 1;
  CAbstractFile* a = s.Add(u"\\a.bin", {{0, 8}}, 4096);
  CAbstractFile* b = s.Add(u"\\b.bin", {{8, 8}}, 4096);
  UPWorkerContext context;
  context.frame = &frame;
  s.Run({a, b}, &context);
  EXPECT_EQ(a->errorText, u"Error: canceled by user");
  EXPECT_EQ(b->errorText, u"Error: canceled by user");
  EXPECT_EQ(s.result.errorCount.load(), 2u);
  EXPECT_FALSE(std::filesystem::exists(s.out + "/a.bin"));
}

}  // namespace
}  // namespace qx::test
