// Saving the current scan: the rules of SaveSession (nothing to write, the
// progress dialog above 10000 files, a save over an older file), saves that
// fail or crash at any point without harming the previous file, and the
// `saved` flag of the automatic save.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file/fault_injecting_file_system.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/save_session.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/session_frame.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Gives a result that is ready to save but has no partition behind it. The kind is a parameter
// because it can decide whether anything is written.
std::unique_ptr<CScannerRezult> ResultWithFiles(size_t count, uint32_t kind = ScanKindQuick) {
  auto result = std::make_unique<CScannerRezult>();
  result->kind = kind;
  result->diskKey = u"disk-1";
  result->fsOffset = 1048576;
  result->fsSize = 314572800;
  FileArray files;
  for (size_t i = 0; i < count; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    // Names repeat after 26 files (0 and 26 are both "fa.bin"), so tests using this compare
    // counts, not paths. The size, equal to the index, still tells the files apart.
    file->SetPath(u"\\Found files\\f" + std::u16string(1, u'a' + i % 26) + u".bin");
    file->size = i;
    files.push_back(std::move(file));
  }
  result->AppendFiles(std::move(files));
  return result;
}

// A file that can't be opened reads as empty bytes, so callers first make sure that the save
// succeeded.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Counts direct entries only, subfolders included but not their contents. The folder must exist,
// or the iterator throws.
size_t EntriesIn(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SaveSession, Rules) {
  struct Case {
    const char* name;
    size_t files;  // SIZE_MAX: no result
    uint32_t kind;
    bool emptyPath;
    // What SaveSession returns, kept apart from `written`: with no files or kind 4 it answers true
    // and still leaves no file.
    bool answer;
    bool written;
    bool dialog;
  };
  const Case cases[] = {
      {"no result", SIZE_MAX, ScanKindQuick, false, false, false, false},
      {"no path", 3, ScanKindQuick, true, false, false, false},
      {"no files", 0, ScanKindQuick, false, true, false, false},
      {"kind 4", 5, 4, false, true, false, false},
      {"10000 files", 10000, ScanKindDeep, false, true, true, false},
      {"10001 files", 10001, ScanKindDeep, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and frame, so neither a file nor a dialog from an earlier case
    // can satisfy the checks.
    TempDir dir("qx-save-rules");
    SessionFrame frame;
    if (c.files != SIZE_MAX) frame.SetCurrentResult(ResultWithFiles(c.files, c.kind));
    // The folders on the way are made by the save.
    const std::string path = dir.File("a/b/scan.qxwscan");
    EXPECT_EQ(SaveSession(frame, c.emptyPath ? "" : path), c.answer);
    // The real path is checked even when an empty one was passed, so the "no path" case also shows
    // that nothing landed there.
    EXPECT_EQ(fs::exists(path), c.written);
    // An assertion that stops the case, because `dialogs[0]` is read next. The two large cases pin
    // the limit: 10000 files go without a dialog, 10001 get one.
    ASSERT_EQ(frame.dialogs.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(frame.dialogs[0].title, "Saving session");
      EXPECT_FALSE(frame.dialogs[0].cancelAllowed);
      const HeadlessProgressDialog::Record& told = frame.dialogs[0].record;
      EXPECT_FALSE(told.cancelEnabled);
      ASSERT_FALSE(told.texts.empty());
      EXPECT_EQ(told.texts[0], u"Now saving session. This can take some time, please wait");
      // The dialog shows the latest position when it gets to it: a climb
      // from 0 towards 100, never back.
      ASSERT_FALSE(told.positions.empty());
      // Equal neighbours are allowed, as sorted means never falling. The checks on the front and
      // back then bound the whole range.
      EXPECT_TRUE(std::is_sorted(told.positions.begin(), told.positions.end()));
      EXPECT_GE(told.positions.front(), 0);
      EXPECT_LE(told.positions.back(), 100);
    }
    if (c.written) {
      // The file is read back and not merely found, so a truncated or unreadable one fails here.
      SavedScanLoad load = LoadSavedScan(path);
      ASSERT_TRUE(load.result) << load.error;
      EXPECT_EQ(load.result->FileCount(), c.files);
      // Only the target is left: no temporary file beside it.
      EXPECT_EQ(EntriesIn(dir.File("a/b")), 1u);
    }
    // SaveSession leaves `saved` to its callers.
    if (CScannerRezult* result = frame.CurrentResult()) {
      EXPECT_EQ(result->saved.load(), 0u);
    }
  }
}

TEST(SaveSession, ReplacesAnOlderFileWhole) {
  TempDir dir("qx-save-over");
  SessionFrame frame;
  const std::string path = dir.File("scan.qxwscan");
  frame.SetCurrentResult(ResultWithFiles(3));
  ASSERT_TRUE(SaveSession(frame, path));
  // Ends the first session so that the second save belongs to a new result, as with a later scan
  // of the same target.
  frame.EndSession();
  frame.SetCurrentResult(ResultWithFiles(7));
  ASSERT_TRUE(SaveSession(frame, path));
  SavedScanLoad load = LoadSavedScan(path);
  ASSERT_TRUE(load.result) << load.error;
  // 7 and not 3 or 10: the new content takes the place of the old and is not merged with it.
  EXPECT_EQ(load.result->FileCount(), 7u);
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(SaveSession, WithoutASelectedPartitionTheLostPartitionOffsetsStay) {
  TempDir dir("qx-save-offsets");
  SessionFrame frame;
  auto result = ResultWithFiles(2);
  // No partition is ever selected in this frame, so the offsets in the result are the only source
  // and must come back in order, both as 64-bit values.
  result->AddLostPartitionOffset(4096);
  result->AddLostPartitionOffset(1 << 30);
  frame.SetCurrentResult(std::move(result));
  ASSERT_TRUE(SaveSession(frame, dir.File("s.qxwscan")));
  SavedScanLoad load = LoadSavedScan(dir.File("s.qxwscan"));
  ASSERT_TRUE(load.result) << load.error;
  EXPECT_EQ(load.result->lostPartitionOffsets,
            (std::vector<CVarObj>{CVarObj::MakeU64(4096), CVarObj::MakeU64(1 << 30)}));
}

TEST(SaveSession, FailedAutomaticSaveKeepsThePreviousFileAndStaysUnsaved) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*arm)(platform::FaultInjectingFileSystem&);
  };
  const Case cases[] = {
      {"I/O error", [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(0, EIO); }},
      {"disk full", [](platform::FaultInjectingFileSystem& f) { f.FailWritesAfter(3000, ENOSPC); }},
      {"sync fails", [](platform::FaultInjectingFileSystem& f) { f.FailSyncs(); }},
      {"rename fails", [](platform::FaultInjectingFileSystem& f) { f.FailRenames(EXDEV); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("qx-save-faults");
    const std::string path = dir.File("scan.qxwscan");
    SessionFrame frame;
    frame.SetCurrentResult(ResultWithFiles(4));
    ASSERT_TRUE(SaveSession(frame, path));
    // Read after the first, healthy save; the failed save is later compared with it byte by byte.
    const Bytes previous = ReadBytes(path);
    frame.EndSession();

    // 500 files against 4, so any part of the new scan in the target would change its bytes.
    frame.SetCurrentResult(ResultWithFiles(500));
    // Faults apply only to a save that is handed this object. The first save and the retry further
    // down leave it out and so use the disk normally.
    platform::FaultInjectingFileSystem faulty;
    c.arm(faulty);
    EXPECT_FALSE(AutoSaveSession(frame, path, faulty));
    // The flag may be set only after the complete save, including sync and rename; otherwise the
    // scan would count as saved while the disk holds the old one.
    EXPECT_EQ(frame.CurrentResult()->saved.load(), 0u);
    EXPECT_EQ(ReadBytes(path), previous);
    // A save that fails also has to remove its temporary file, at whichever step it stopped.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);

    // The next automatic save, on a healthy disk, writes the scan.
    EXPECT_TRUE(AutoSaveSession(frame, path));
    // The retry works with the same result and frame, so the failure left neither of them in a
    // state that blocks saving.
    EXPECT_EQ(frame.CurrentResult()->saved.load(), 1u);
    EXPECT_EQ(LoadSavedScan(path).result->FileCount(), 500u);
  }
}

// A crash after any write, sync or rename of a save: the target holds the
// old file or the new one, whole, also when unsynced writes are lost.
TEST(SaveSession, CrashAtEveryPointLeavesTheOldOrTheNewFile) {
  TempDir dir("qx-save-crash");
  const std::string path = dir.File("scan.qxwscan");
  SessionFrame frame;
  frame.SetCurrentResult(ResultWithFiles(3));
  ASSERT_TRUE(SaveSession(frame, path));
  const Bytes before = ReadBytes(path);
  frame.EndSession();

  frame.SetCurrentResult(ResultWithFiles(2000));
  // No fault is armed here. The object records the events of one good save, and the crashes are
  // worked out from that record afterwards.
  platform::FaultInjectingFileSystem recorder;
  recorder.SkipRealSyncs(true);
  ASSERT_TRUE(SaveSession(frame, path, recorder));
  const Bytes after = ReadBytes(path);
  // If old and new bytes were equal, the checks below would pass whatever the target held.
  ASSERT_NE(before, after);

  const std::vector<platform::FaultInjectingFileSystem::Event> events = recorder.Events();
  ASSERT_GT(events.size(), 3u);  // writes, sync, rename, folder sync
  std::string temporary;
  for (const auto& event : events)
    if (event.kind == platform::FaultInjectingFileSystem::Event::Kind::kRename) temporary = event.path;
  ASSERT_FALSE(temporary.empty());
  // Finding the text at position 0 means the name begins with a dot and the target's name. More
  // may follow it.
  EXPECT_EQ(fs::path(temporary).filename().string().rfind(".scan.qxwscan", 0), 0u) << temporary;
  for (bool loseUnsynced : {false, true}) {
    // `point` is how many events happened before the crash: 0 is before the first, `events.size()`
    // after the last, so the bound is inclusive.
    for (size_t point = 0; point <= events.size(); ++point) {
      bool renamed = false;
      for (size_t i = 0; i < point; ++i)
        renamed = renamed || events[i].kind == platform::FaultInjectingFileSystem::Event::Kind::kRename;
      // Before the rename the target was never touched and holds the old bytes. From the rename on
      // it holds what was in the temporary file, so that file's image is used. With the rename as
      // the fifth event, points 0 to 4 take the old bytes and point 5 onwards the image.
      const Bytes target = renamed ? recorder.CrashImage(temporary, {}, point, loseUnsynced) : before;
      EXPECT_TRUE(target == before || target == after) << "crash after event " << point;
      if (renamed) {
        // Stricter than the check above, and the reason the sync must come before the rename: with
        // unsynced writes lost, a file renamed too early would be incomplete here.
        EXPECT_EQ(target, after) << "the file renamed over the target is whole, event " << point;
      }
    }
  }
}

TEST(AutoSaveSession, GoesToTheDataFolderMadeByTheFirstSave) {
  TempDir dir("qx-data-folder");
  ScopedEnvironment dataHome("XDG_DATA_HOME", dir.File("share"));
  EXPECT_EQ(DataFolderPath(), dir.File("share") + "/Quarnex");
  {
    // A relative value is passed over in favour of HOME. Both settings last only for this block,
    // after which the outer one applies again.
    ScopedEnvironment relative("XDG_DATA_HOME", "relative/ignored");
    ScopedEnvironment home("HOME", dir.Path());
    EXPECT_EQ(DataFolderPath(), dir.Path() + "/.local/share/Quarnex");
  }

  // Without a selected partition an automatic save has nowhere to go.
  SessionFrame frame;
  frame.SetCurrentResult(ResultWithFiles(1));
  // A refused save returns false and leaves the flag at 0, which lets the wait below take a 1 as
  // the mark of the worker's save.
  EXPECT_FALSE(AutoSaveSession(frame));
  EXPECT_EQ(frame.CurrentResult()->saved.load(), 0u);
  // Sent by a worker: runs on the user-interface thread while the worker waits.
  std::thread worker([&] { frame.Queue().Send(UiAutoSaveSession(dir.File("sent/x.qxwscan"))); });
  // Pumping has to come before the join: the worker is blocked until this thread runs its notice,
  // so joining first would leave each waiting for the other.
  frame.Queue().PumpUntil([&] { return frame.CurrentResult()->saved.load() == 1; }, std::chrono::seconds(20));
  worker.join();
  // The folder "sent" was not there before; the save makes it.
  EXPECT_TRUE(fs::exists(dir.File("sent/x.qxwscan")));
}

}  // namespace
}  // namespace qx::test
