// The record operations over a real record store whose files go through the
// fault-injecting file system: a deletion that cannot be recorded is failed
// and handed to the store-failure sink with its event (to be done again),
// never answered as done; a file whose blocks cannot be read is said in the
// log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/content/content_check.h"
#include "platform/file/fault_injecting_file_system.h"
#include "service/vault/record_events.h"
#include "tests/support/recording_log.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

// What the vault would hear of the store's writes.
class RecordingSink final : public StoreFailureSink {
 public:
  struct Failure {
    AnalyzerEvent retry;
    std::string what;
    std::string cause;
  };
  void StoreFailed(const AnalyzerEvent& retry, const std::string& what, const ErrorState& state) override {
    failures.push_back({retry, what, state.text()});
  }
  void StoreWritten() override { ++written; }

  std::vector<Failure> failures;
  int written = 0;
};

LiveRecord FileAt(uint64_t cluster) { return {kLiveKindFile, 4096, 1700000000, {{cluster, 1}}}; }

// A FAT volume's store whose folder "/docs" holds "README.TXT" and, between
// it and where "readme.txt" would sort (upper case before lower case), enough
// names that the two fall on different leaves of "live.db".
class CaseInsensitiveDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.SkipRealSyncs(true);
    volume_.watched.id = "fat-volume";
    volume_.watched.mountPoint = root_;
    volume_.kind = VolumeKind::kFat;
    volume_.geometry = {512, 512, 0};
    ASSERT_TRUE(Open());
    ErrorState state;
    ASSERT_TRUE(store_.Insert({"/", "docs"}, {kLiveKindFolder, 0, 0, {}}, nullptr, &state)) << state.text();
    ASSERT_TRUE(store_.Insert({"/docs", "README.TXT"}, FileAt(1000), nullptr, &state)) << state.text();
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "m%03d.bin", i);
      ASSERT_TRUE(store_.Insert({"/docs", name}, FileAt(2000 + i), nullptr, &state)) << state.text();
    }
    // Where the recorded name lies, and the leaf a lookup of "readme.txt"
    // descends to (the one holding the last name below it).
    recordedPage_ = LeafHolding("README.TXT");
    const uint32_t typedPage = LeafHolding("m119.bin");
    ASSERT_NE(recordedPage_, 0u);
    ASSERT_NE(typedPage, 0u);
    ASSERT_NE(recordedPage_, typedPage) << "the names fit on one leaf: the fixture shows nothing";
    pageSize_ = store_.live_tree()->page_size();
    // Opened anew: no page is cached, each lookup reads the file.
    store_.Close();
    ASSERT_TRUE(Open());
  }

  bool Open() {
    ErrorState state;
    StoreParameters parameters;
    parameters.unit = 512;
    const bool ok = store_.Open(root_ + "/.zentavo", parameters, true, &state);
    EXPECT_TRUE(ok) << state.text();
    return ok;
  }

  uint32_t LeafHolding(const std::string& name) {
    std::vector<BTree::LeafItem> items;
    uint32_t pages = 2;
    bool swapped = false;
    for (uint32_t page = 1; page < pages; ++page) {
      ErrorState state;
      EXPECT_TRUE(store_.ReadLeafPage(kLiveDbBit, page, &items, &pages, &swapped, &state)) << state.text();
      for (const BTree::LeafItem& item : items) {
        LiveKey key;
        ErrorState damaged;
        if (DecodeLiveKey(item.key, swapped, &key, &damaged) && key.folder == "/docs" && key.name == name)
          return page;
      }
    }
    return 0;
  }

  RecordContext Context() {
    return RecordContext{
        store_, volume_, nullptr, analyzer_, nullptr, false, files_, platform::KernelExtentReader(), &sink_};
  }

  qx::test::TempDir dir_{"record-events"};
  std::string root_ = dir_.MakeSubdir("volume");
  platform::FaultInjectingFileSystem files_;
  RecordStore store_{files_};
  VaultVolume volume_;
  AnalyzerQueue analyzer_;
  RecordingSink sink_;
  uint32_t recordedPage_ = 0;
  uint32_t pageSize_ = 0;
};

TEST_F(CaseInsensitiveDeletion, ANameTypedInAnotherCaseMovesTheRecordedFileToDeadDb) {
  RecordContext context = Context();
  const AnalyzerEvent deletion{kEventDeleted | kEventItemSlot | kEventDelayed, "docs/readme.txt", 0};
  ErrorState state;
  ASSERT_TRUE(removeEntry__metadb(context, deletion, &state)) << state.text();
  EXPECT_TRUE(sink_.failures.empty());
  EXPECT_EQ(sink_.written, 1);
  EXPECT_EQ(store_.dead_records(), 1u);
  EXPECT_EQ(LeafHolding("README.TXT"), 0u);
}

TEST_F(CaseInsensitiveDeletion, ALookupThatFailsFailsTheDeletionWhichSucceedsWhenDoneAgain) {
  // The leaf holding the recorded name cannot be read; the one where the
  // typed name would be can.
  files_.FailReads("live.db", uint64_t{recordedPage_} * pageSize_, pageSize_, EIO);
  RecordContext context = Context();
  const AnalyzerEvent deletion{kEventDeleted | kEventItemSlot | kEventDelayed, "docs/readme.txt", 0};
  ErrorState state;
  EXPECT_FALSE(removeEntry__metadb(context, deletion, &state));
  ASSERT_EQ(sink_.failures.size(), 1u);
  EXPECT_EQ(sink_.failures[0].retry, deletion);
  EXPECT_EQ(sink_.failures[0].what, "recording the deletion of /docs/readme.txt");
  EXPECT_NE(sink_.failures[0].cause.find("Input/output error"), std::string::npos) << sink_.failures[0].cause;
  EXPECT_EQ(sink_.written, 0);
  EXPECT_EQ(store_.dead_records(), 0u);

  // The disk reads again: the event handed back is recorded.
  files_.ClearFaults();
  store_.Close();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(removeEntry__metadb(context, sink_.failures[0].retry, &state)) << state.text();
  EXPECT_EQ(sink_.failures.size(), 1u);
  EXPECT_EQ(sink_.written, 1);
  EXPECT_EQ(store_.dead_records(), 1u);
  EXPECT_EQ(LeafHolding("README.TXT"), 0u);
}

// The kernel cannot tell where a file's blocks are (an I/O error).
class FailingExtents final : public platform::ExtentReader {
 public:
  platform::IoStatus ReadExtents(const std::string& path, std::vector<platform::ByteExtent>*) override {
    return platform::IoStatus::FromErrno(EIO, "FIEMAP " + path);
  }
  platform::IoStatus ReadExtentsOf(int, const std::string& path,
                                   std::vector<platform::ByteExtent>* e) override {
    return ReadExtents(path, e);
  }
};

TEST(UnreadableRuns, AFileWhoseBlocksCannotBeReadIsSaidNotPassedOverAndIsNoStoreFailure) {
  qx::test::TempDir dir("record-events");
  const std::string root = dir.MakeSubdir("volume");
  dir.MakeSubdir("volume/docs");
  std::ofstream(root + "/docs/a.bin") << std::string(8192, 'a');
  std::ofstream(root + "/docs/b.bin") << std::string(8192, 'b');
  VaultVolume volume;
  volume.watched.id = "volume";
  volume.watched.mountPoint = root;
  volume.geometry = {512, 4096, 0};
  platform::FaultInjectingFileSystem files;
  files.SkipRealSyncs(true);
  RecordStore store(files);
  ErrorState state;
  ASSERT_TRUE(store.Open(root + "/.zentavo", {4096, 0, false}, true, &state)) << state.text();
  AnalyzerQueue analyzer;
  test::RecordingLog log;
  FailingExtents extents;
  RecordingSink sink;
  VolumeSettings settings;
  settings.is_active = 1;
  settings.folders = {"/docs"};
  RecordContext context{store, volume, &settings, analyzer, &log, false, files, extents, &sink};

  // One file's own event, then the walk of its folder.
  struct stat st;
  ASSERT_EQ(::lstat((root + "/docs/a.bin").c_str(), &st), 0);
  EXPECT_FALSE(insertEntry__metadb(context, {kEventUpdated | kEventItemSlot | kEventDelayed, "docs/a.bin", 0},
                                   st, &state));
  ASSERT_EQ(::lstat((root + "/docs").c_str(), &st), 0);
  EXPECT_TRUE(
      insertEntry__metadb(context, {kEventUpdated | kEventItemSlot | kEventWalk, "docs", 0}, st, &state));
  for (const char* name : {"a.bin", "b.bin"}) {
    const std::string said = "The blocks of " + root + "/docs/" + name + " cannot be read";
    EXPECT_GE(log.Count(said), 1u) << name << ":\n" << log.All();
  }
  EXPECT_GE(log.Count("FIEMAP"), 1u) << log.All();
  EXPECT_EQ(store.live_files(), 0u);
  // Not the store's failure: nothing to record again, no failing state.
  EXPECT_TRUE(sink.failures.empty());
}

// A save by rename lands while the file's blocks are being mapped: the
// editor's new file takes the name of the one mapped.
class RenameWhileMapping final : public platform::ExtentReader {
 public:
  RenameWhileMapping(std::string replacement, std::string path)
      : replacement_(std::move(replacement)), path_(std::move(path)) {}
  platform::IoStatus ReadExtents(const std::string& path, std::vector<platform::ByteExtent>*) override {
    return platform::IoStatus::FromErrno(ENOTSUP, "no descriptor for " + path);
  }
  platform::IoStatus ReadExtentsOf(int descriptor, const std::string& path,
                                   std::vector<platform::ByteExtent>* extents) override {
    if (::rename(replacement_.c_str(), path_.c_str()) != 0)
      return platform::IoStatus::FromErrno(errno, "rename");
    // The mapped file's blocks: somewhere, as long as the file it was.
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return platform::IoStatus::FromErrno(errno, "fstat " + path);
    *extents = {{1 << 20, static_cast<uint64_t>(st.st_size)}};
    return platform::IoStatus::Ok();
  }

 private:
  std::string replacement_, path_;
};

// The check a new record gets: of the current kind.
KindedContentCheck CheckOf(const std::string& bytes) {
  ContentCheckBuilder builder(bytes.size(), kContentCheckKind);
  builder.Add(0, bytes.data(), bytes.size());
  return {kContentCheckKind, builder.Value()};
}

TEST(RecordedFile, SizeRunsAndCheckAreOfTheFileMappedWhenANewOneTakesItsNameMeanwhile) {
  qx::test::TempDir dir("record-events");
  const std::string root = dir.MakeSubdir("volume");
  const std::string mapped(20000, 'm'), saved(30000, 's');
  std::ofstream(root + "/report.odt") << mapped;
  std::ofstream(root + "/.report.odt.new") << saved;
  VaultVolume volume;
  volume.watched.id = "volume";
  volume.watched.mountPoint = root;
  volume.geometry = {512, 4096, 0};
  platform::FaultInjectingFileSystem files;
  files.SkipRealSyncs(true);
  RecordStore store(files);
  ErrorState state;
  ASSERT_TRUE(store.Open(root + "/.zentavo", {4096, 0, false}, true, &state)) << state.text();
  AnalyzerQueue analyzer;
  RenameWhileMapping extents(root + "/.report.odt.new", root + "/report.odt");
  RecordContext context{store, volume, nullptr, analyzer, nullptr, false, files, extents, nullptr};

  struct stat st;
  ASSERT_EQ(::lstat((root + "/report.odt").c_str(), &st), 0);
  ASSERT_TRUE(insertEntry__metadb(context, {kEventUpdated | kEventItemSlot | kEventDelayed, "report.odt", 0},
                                  st, &state))
      << state.text();
  std::vector<uint8_t> key, value;
  ASSERT_TRUE(EncodeLiveKey({"/", "report.odt"}, false, &key, &state));
  ASSERT_EQ(store.live_tree()->Get(key, &value, &state), 0) << state.text();
  LiveRecord record;
  ASSERT_TRUE(DecodeLiveRecord(value, false, &record, &state)) << state.text();
  EXPECT_EQ(record.size, mapped.size());
  EXPECT_EQ(record.runs, (std::vector<service::Run>{{256, 5}}));
  ASSERT_TRUE(record.content_check.has_value());
  EXPECT_EQ(record.content_check->kind, 3u) << "a new record's check is of the current kind";
  EXPECT_EQ(*record.content_check, CheckOf(mapped)) << "the check must be of the bytes at the runs recorded";
  EXPECT_NE(*record.content_check, CheckOf(saved.substr(0, mapped.size())));
}

}  // namespace
}  // namespace qx::service
