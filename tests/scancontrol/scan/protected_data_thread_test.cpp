// The protected-data worker over a fake service client: its own result of
// kind 2 with the window's notices, an empty answer that ends the session,
// device sectors inside the all-methods sequence, and no answer at all.
#include <gtest/gtest.h>

#include <cstdio>

#include "scancontrol/scan/protected_data_thread.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Answers every enumeration with copies of `records` (none when unset).
class FakeRecords final : public ServiceClient {
 public:
  // These four answer the same whatever a test sets; only enumVaultRecords follows the fields
  // below.
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override { return true; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string& volume) override {
    // Noted before the answer is chosen, so a call that fails is counted too.
    asked.push_back(volume);
    // Unset records fail the whole call, and `outcome` is not looked at. Records that are set but
    // empty give a finished list without files, which is a different answer.
    if (!records) return VaultRecordList::Failed("no service");
    VaultRecordList list;
    list.outcome = outcome;
    if (outcome != VaultRecordList::Outcome::kComplete) list.cause = "the service fell silent";
    std::vector<std::unique_ptr<CAbstractFile>>& files = list.files;
    for (const auto& [path, extents] : *records) {
      // Built anew on each call because the list takes ownership of its files, while `records`
      // stays as it was for a second run.
      auto file = std::make_unique<CAbstractFile>();
      file->SetPath(path);
      file->size = 100;
      file->group = 3;
      file->deleted = 1;
      auto place = std::make_unique<CAbstractFilePlace>();
      // The extents count file-system blocks. The sequence test below expects the worker to
      // convert from this unit.
      place->unit = FileSystemBlocks;
      place->extents = extents;
      file->SetPlace(std::move(place));
      files.push_back(std::move(file));
    }
    return list;
  }
  std::optional<std::vector<std::pair<std::u16string, std::vector<FileExtent>>>> records;
  VaultRecordList::Outcome outcome = VaultRecordList::Outcome::kComplete;
  std::vector<std::string> asked;
};

// The volume only has to be a real ext4 one with a partition to select. The extents in the tests
// are invented and do not point at keep.txt.
FixtureStatus MakeExt4(const std::string& folder) {
  Ext4Options options;
  options.sizeBytes = 16 * 1024 * 1024;
  return MakeExt4Image(folder + "/ext4.img", options, {{"keep.txt", RandomBytes(3000, 7)}});
}

class ProtectedDataWorker : public ::testing::Test {
 protected:
  void SetUp() override { QX_REQUIRE_FIXTURE(CachedFixture("protected-data-ext4", MakeExt4, folder_)); }
  std::string folder_;
};

TEST_F(ProtectedDataWorker, MakesAKind2ResultAndShowsTheFiles) {
  ScanHarness h;
  // Attach counts partitions from 1; a 0 would give the whole disk instead.
  CPart* part = h.Attach(folder_ + "/ext4.img", 1);
  ASSERT_NE(part, nullptr);
  // Set by hand so that the name the service is asked for can be told apart and compared below.
  part->volumeInterfacePath = "/dev/disk/by-uuid/test";
  h.Select(*part);
  FakeRecords service;
  service.records.emplace();
  service.records->push_back({u"\\docs\\a.txt", {{10, 2}}});
  // A file whose first extent is a hole has no place on the volume at its start, yet it has to be
  // listed like the other.
  service.records->push_back({u"\\b.txt", {{kHoleStart, 1}, {20, 1}}});
  // The null last argument makes this a standalone run. The sequence test passes the partition
  // there and gets device sectors.
  h.RunInSession([&](ScanJob& job) { ProtectedDataThread(job, service, nullptr); },
                 NewScanResult(*part, ScanKindProtectedData, 1));
  // Comparing the whole vector also checks that the service was asked once, not once per file.
  EXPECT_EQ(service.asked, (std::vector<std::string>{"/dev/disk/by-uuid/test"}));
  CScannerRezult* result = h.frame.CurrentResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->kind, ScanKindProtectedData);
  EXPECT_EQ(result->completed, 1u);
  EXPECT_EQ(result->scanning.load(), 0u);
  const std::vector<CAbstractFile*> files = result->SnapshotFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->place->unit, FileSystemBlocks);  // standalone: read through the file system
  // Block 10 for 2 blocks comes back unchanged, with neither the partition's offset added nor a
  // scaling to sectors.
  EXPECT_EQ(files[0]->place->extents, (std::vector<FileExtent>{{10, 2}}));
  // Only folds equal neighbours, so this holds whether the two files came in one batch or in two.
  // The status line has to precede them.
  EXPECT_EQ(h.frame.Only({"status", "files"}),
            (std::vector<std::string>{"status Loading protected files, please wait...", "files"}));
  EXPECT_EQ(h.inhibitor.acquired, 1);
  EXPECT_EQ(h.inhibitor.released, 1);
}

TEST_F(ProtectedDataWorker, NothingProtectedEndsTheSessionWithoutAMessage) {
  // A finished list without files and a failed call must look the same to the user: the result is
  // gone, the mode is -1 and no message box appears.
  for (bool answered : {true, false}) {
    ScanHarness h;
    CPart* part = h.Attach(folder_ + "/ext4.img", 1);
    ASSERT_NE(part, nullptr);
    h.Select(*part);
    FakeRecords service;
    if (answered) service.records.emplace();  // an empty list; else no answer
    h.RunInSession([&](ScanJob& job) { ProtectedDataThread(job, service, nullptr); },
                   NewScanResult(*part, ScanKindProtectedData, 1));
    EXPECT_EQ(h.frame.CurrentResult(), nullptr) << answered;
    EXPECT_TRUE(h.frame.Saw("mode -1")) << answered;
    EXPECT_TRUE(h.frame.Only({"message", "files"}).empty()) << answered;
  }
}

// A list the service did not finish: what came is shown, and the worker says
// the list is incomplete (the driver turns that into its stderr line and exit).
TEST_F(ProtectedDataWorker, APartialListIsShownAndSaidIncomplete) {
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/ext4.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  FakeRecords service;
  service.records.emplace();
  service.records->push_back({u"\\a.txt", {{10, 2}}});
  service.outcome = VaultRecordList::Outcome::kPartial;
  // The worker logs to this file instead of the harness's stream, so h.log does not get these
  // lines. It has to stay open until the run has ended and the text is read.
  std::FILE* log = std::tmpfile();
  h.env.log = log;
  h.RunInSession([&](ScanJob& job) { ProtectedDataThread(job, service, nullptr); },
                 NewScanResult(*part, ScanKindProtectedData, 1));
  CScannerRezult* result = h.frame.CurrentResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->SnapshotFiles().size(), 1u);
  EXPECT_EQ(h.env.protectedDataProblem, "the service fell silent");
  // A stream that was just written to must be flushed or repositioned before it is read.
  std::fflush(log);
  std::rewind(log);
  std::string text;
  // An int keeps EOF apart from a byte of value 0xFF, which a char could confuse with it.
  for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_NE(text.find("The list of protected files is incomplete (1 files read): the service fell silent"),
            std::string::npos)
      << text;
  std::fclose(log);

  // A whole list clears what an earlier one left.
  service.outcome = VaultRecordList::Outcome::kComplete;
  // The temporary file is closed by now, so the next run needs another stream before it starts.
  h.env.log = stderr;
  h.RunInSession([&](ScanJob& job) { ProtectedDataThread(job, service, nullptr); },
                 NewScanResult(*part, ScanKindProtectedData, 1));
  // The text lives in the environment, which outlasts a single run, so a stale cause would still
  // be here if the worker did not reset it.
  EXPECT_TRUE(h.env.protectedDataProblem.empty());
}

TEST_F(ProtectedDataWorker, InsideTheSequenceExtentsBecomeDeviceSectors) {
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/ext4.img", 1);
  ASSERT_NE(part, nullptr);
  h.Select(*part);
  std::unique_ptr<CScannerRezult> sequence = NewScanResult(*part, ScanKindAllMethods, 0);
  sequence->scanning = 1;
  FakeRecords service;
  service.records.emplace();
  // One ordinary extent and one hole, because the conversion has to treat their starts
  // differently.
  service.records->push_back({u"\\a.txt", {{10, 2}, {kHoleStart, 1}}});
  // Passing the partition tells the worker that it is a step of the sequence, with the sequence's
  // own result to add to.
  h.RunInSession([&](ScanJob& job) { ProtectedDataThread(job, service, part); }, std::move(sequence));
  CScannerRezult* result = h.frame.CurrentResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->kind, ScanKindAllMethods);
  EXPECT_EQ(result->scanning.load(), 1u);  // the sequence finishes it
  const std::vector<CAbstractFile*> files = result->SnapshotFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->place->unit, DeviceSectors);
  // 8 sectors of 512 bytes to a block of 4096.
  const uint64_t perBlock = 4096 / 512;
  // Block 10 for 2 blocks becomes 80 sectors past the partition's file-system offset, 16 sectors
  // long. The hole's length grows from 1 to 8, but its start stays kHoleStart: an offset added to
  // that marker would turn it into an ordinary address.
  EXPECT_EQ(files[0]->place->extents,
            (std::vector<FileExtent>{{part->fsOffset / 512 + 10 * perBlock, 2 * perBlock},
                                     {kHoleStart, perBlock}}));
  // Mode -1 is what the standalone run shows when it ends the session; a step must leave the
  // session to the sequence.
  EXPECT_FALSE(h.frame.Saw("mode -1"));
}

}  // namespace
}  // namespace qx::test
