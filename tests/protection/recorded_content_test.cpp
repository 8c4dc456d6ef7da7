// A real vaultd in console mode on an ext4 test volume, and `qxscan
// protected` against it, where the blocks of deleted files no longer hold
// what vaultd recorded:
//   - documents recorded and deleted, then a temporary file vaultd never
//     recorded (written and removed inside the analyzer's window) fills the
//     volume and so takes their blocks: no document holding its bytes is
//     called recovered, each one is copied as partial, saying why;
//   - a document whose middle blocks alone were overwritten below the file
//     system (by bytes no file system event tells of) is not called recovered:
//     a small one's single block, a large one's stretch between its ends;
//   - a large document overwritten there only between the blocks its check
//     samples comes back recovered, and its row says that only those samples
//     were compared; one checked whole (up to 1 MiB) says that it was, and
//     a stretch between the blocks the previous build sampled in such a file
//     is caught;
//   - a store of the previous build (checks of kind 2) keeps its checks: they
//     are compared as kind 2 (a 600 KiB file by samples, its row says so);
//   - a store of the earlier form (records without content checks) still
//     opens and its files come back marked unverified;
//   - one flipped bit in a stored record's run puts it 2^34 blocks past the
//     volume: vaultd refuses it with a line saying the record is damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "common/byte_order.h"
#include "common/content/content_check.h"
#include "platform/extents/extent_reader.h"
#include "service/store/record_store.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 90s;

// "\docs\doc 1.bin" -> "doc 1.bin"
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

class RecordedContent : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(disk_.Make("64M"));
    root_ = disk_.root();
    out_ = disk_.dir().MakeSubdir("out");
    ASSERT_TRUE(disk_.StartVaultd(VAULTD_PATH, kBound));
    const CommandResult protect = RunQxscan(QXSCAN_PATH, {"protect", root_});
    ASSERT_TRUE(protect.Ok()) << protect.Describe();
    ASSERT_TRUE(disk_.vaultd().WaitForError("Analyzer ends\n", kBound)) << disk_.vaultd().Error();
    // The folder is recorded (and watched) before its files are written.
    ASSERT_EQ(::mkdir((root_ + "/docs").c_str(), 0755), 0);
    ASSERT_TRUE(disk_.vaultd().WaitForError("insert entry /docs (rs:1)", kBound)) << disk_.vaultd().Error();
  }
  void TearDown() override {
    const std::string log = disk_.StopVaultd(SIGTERM, kBound);
    if (HasFailure()) std::printf("== vaultd's log\n%s%s\n", logs_.c_str(), log.c_str());
  }

  void RestartVaultd(const std::function<void()>& meanwhile) {
    logs_ += disk_.StopVaultd(SIGTERM, kBound);
    meanwhile();
    ASSERT_TRUE(disk_.StartVaultd(VAULTD_PATH, kBound));
  }

  // Documents of 3 to 40 KB below /docs, each recorded after it was written
  // whole.
  void WriteDocuments(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "doc " + std::to_string(i) + ".bin";
      const std::string bytes = RandomBytes(3000 + (i * 7919) % 37000, 100 + i);
      WriteFile(root_ + "/docs/" + name, bytes);
      md5_[name] = Md5Hex(bytes);
    }
    for (const auto& [name, md5] : md5_)
      ASSERT_TRUE(disk_.vaultd().WaitForError("insert entry /docs/" + name + " (rs:1)", kBound))
          << disk_.vaultd().Error();
  }
  void DeleteDocuments() {
    for (const auto& [name, md5] : md5_) ASSERT_EQ(::unlink((root_ + "/docs/" + name).c_str()), 0);
    for (const auto& [name, md5] : md5_)
      ASSERT_TRUE(disk_.vaultd().WaitForError("remove entry /docs/" + name + " (rs:1)", kBound))
          << disk_.vaultd().Error();
    ::sync();  // the freed blocks can be given out again once the journal committed
  }

  struct Outcome {
    std::string result;  // recovered, partial, failed
    std::string note;    // why a copy is not whole, or what a whole one was compared in
    bool sameBytes = false;
  };
  // `qxscan protected --out` into a new folder: each document's outcome.
  std::map<std::string, Outcome> Recover(const std::string& round, int* exitCode) {
    const std::string target = out_ + "/" + round;
    const CommandResult run = RunQxscan(QXSCAN_PATH, {"protected", root_, "--out", target}, 300);
    *exitCode = run.exitCode;
    std::map<std::string, Outcome> outcomes;
    for (const auto& row : SplitTsv(run.out)) {
      if (row.size() != 5 || row[0] == "path") continue;
      Outcome& outcome = outcomes[NameOf(row[0])];
      outcome.result = row[2];
      outcome.note = row[4];
      outcome.sameBytes = !row[3].empty() && Md5OfFile(row[3]) == md5_[NameOf(row[0])];
    }
    if (outcomes.empty()) ADD_FAILURE() << run.Describe() << run.out;
    return outcomes;
  }

  VaultdTestVolume disk_{"recorded-content"};
  ScopedEnvironment socketForQxscan_{"QUARNEX_VAULTD_SOCKET", disk_.socket()};
  std::string root_, out_, logs_;
  std::map<std::string, std::string> md5_;  // document name -> MD5
};

TEST_F(RecordedContent, BlocksTakenByAnUnrecordedFileAreNeverCalledRecovered) {
  WriteDocuments(60);
  DeleteDocuments();
  // A temporary file takes every free block, the documents' included, and
  // goes before its events are due: vaultd never records it.
  ASSERT_TRUE(FillVolume(root_ + "/scratch.tmp"));
  ASSERT_EQ(::unlink((root_ + "/scratch.tmp").c_str()), 0);
  ::sync();

  int exitCode = -1;
  const std::map<std::string, Outcome> outcomes = Recover("after-fill", &exitCode);
  size_t taken = 0, calledRecoveredWithOtherBytes = 0;
  for (const auto& [name, md5] : md5_) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(outcomes.count(name));
    const Outcome& outcome = outcomes.at(name);
    if (!outcome.sameBytes) ++taken;
    if (!outcome.sameBytes && outcome.result == "recovered") ++calledRecoveredWithOtherBytes;
    if (outcome.sameBytes) {
      EXPECT_EQ(outcome.result, "recovered") << outcome.note;
    } else {
      EXPECT_EQ(outcome.result, "partial");
      EXPECT_NE(outcome.note.find("hold other bytes than the protection service recorded"), std::string::npos)
          << outcome.note;
    }
  }
  std::printf("%zu of %zu documents had their blocks taken; %zu of them called recovered\n", taken,
              md5_.size(), calledRecoveredWithOtherBytes);
  ASSERT_GT(taken, 0u) << "the temporary file took no document's blocks: nothing was tried";
  EXPECT_EQ(calledRecoveredWithOtherBytes, 0u);
  EXPECT_EQ(exitCode, 1) << "partial copies";

  // The listing already marks them overwritten (condition 3).
  const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", root_}, 300);
  ASSERT_TRUE(listing.Ok()) << listing.Describe();
  size_t markedOverwritten = 0;
  for (const auto& row : SplitTsv(listing.out))
    if (row.size() == 8 && row[0] == "3" && row[2] == "3") ++markedOverwritten;
  EXPECT_EQ(markedOverwritten, taken) << listing.out;
  EXPECT_EQ(disk_.vaultd().Error().find("insert entry /scratch.tmp"), std::string::npos)
      << "vaultd recorded the temporary file: the case was not the one meant";
}

// Overwrites `length` bytes of a deleted file from file offset `offset`
// where its extents (taken before) put them on the volume: in the image the
// loop device reads (the kernel refuses writes to a mounted device), whose
// cached blocks are then dropped so that readers of the device see them.
void OverwriteBelowVolume(const VaultdTestVolume& disk, const std::vector<platform::ByteExtent>& extents,
                          uint64_t offset, uint64_t length) {
  const int fd = ::open(disk.image().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << disk.image() << ": " << std::strerror(errno);
  uint64_t fileAt = 0;
  for (const platform::ByteExtent& extent : extents) {
    const uint64_t from = std::max(offset, fileAt);
    const uint64_t to = std::min(offset + length, fileAt + extent.length);
    if (from < to) {
      ASSERT_NE(extent.volume_offset, platform::kHoleExtent);
      const std::string other = RandomBytes(to - from, from);
      ASSERT_EQ(
          ::pwrite(fd, other.data(), other.size(), static_cast<off_t>(extent.volume_offset + from - fileAt)),
          static_cast<ssize_t>(other.size()))
          << std::strerror(errno);
    }
    fileAt += extent.length;
  }
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
  const int device = ::open(disk.device().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(device, 0) << disk.device() << ": " << std::strerror(errno);
  ASSERT_EQ(::ioctl(device, BLKFLSBUF, 0), 0) << std::strerror(errno);
  ::close(device);
}

// The offset of the first stretch of `length` bytes of a file of `size`
// bytes that a content check of `kind` does not cover; the size when there
// is none.
uint64_t UncheckedStretch(uint64_t size, uint64_t length, uint32_t kind = kContentCheckKind) {
  const std::vector<ContentCheckRange> ranges = ContentCheckRangesOf(size, kind);
  for (size_t i = 0; i + 1 < ranges.size(); ++i)
    if (ranges[i + 1].begin - ranges[i].end >= length) return ranges[i].end;
  return size;
}

TEST_F(RecordedContent, AFileWhoseMiddleBlocksAloneWereOverwrittenIsNeverCalledRecovered) {
  struct Document {
    std::string name;
    size_t size;
    uint64_t overwriteAt, overwriteLength;  // a length of 0 leaves it whole
  } const documents[] = {
      {"small.bin", 200 * 1024, 100 * 1024, 4096},
      {"large.bin", 3 << 20, (3 << 20) / 2 - 20000, 64 * 1024},
      {"whole.bin", 1 << 20, 0, 0},
      // Between two of the blocks that kind 2 sampled: kind 3 reads it.
      {"middle.bin", 600 * 1024, UncheckedStretch(600 * 1024, 4096, kWholeTo256KiBContentCheckKind), 4096},
      {"edge.bin", 1 << 20, UncheckedStretch(1 << 20, 4096, kWholeTo256KiBContentCheckKind), 4096},
  };
  for (const Document& d : documents) ASSERT_LT(d.overwriteAt, d.size) << d.name;
  std::map<std::string, std::vector<platform::ByteExtent>> extents;
  for (const Document& d : documents) {
    const std::string bytes = RandomBytes(d.size, d.size);
    WriteFile(root_ + "/docs/" + d.name, bytes);
    md5_[d.name] = Md5Hex(bytes);
  }
  for (const Document& d : documents) {
    ASSERT_TRUE(disk_.vaultd().WaitForError("insert entry /docs/" + d.name + " (rs:1)", kBound))
        << disk_.vaultd().Error();
    ASSERT_TRUE(platform::KernelExtentReader().ReadExtents(root_ + "/docs/" + d.name, &extents[d.name]).ok());
  }
  DeleteDocuments();
  for (const Document& d : documents)
    if (d.overwriteLength > 0) OverwriteBelowVolume(disk_, extents[d.name], d.overwriteAt, d.overwriteLength);
  if (HasFatalFailure()) return;

  int exitCode = -1;
  const std::map<std::string, Outcome> outcomes = Recover("middle", &exitCode);
  for (const Document& d : documents) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(outcomes.count(d.name));
    const Outcome& outcome = outcomes.at(d.name);
    if (d.overwriteLength == 0) {
      // Whole unless vaultd's own store grew into its freed blocks.
      if (outcome.sameBytes)
        EXPECT_EQ(outcome.result, "recovered") << outcome.note;
      else
        EXPECT_NE(outcome.result, "recovered");
      continue;
    }
    EXPECT_FALSE(outcome.sameBytes) << "the device was not overwritten where the file lay";
    EXPECT_EQ(outcome.result, "partial");
    EXPECT_NE(outcome.note.find("hold other bytes than the protection service recorded"), std::string::npos)
        << outcome.note;
  }
  EXPECT_EQ(exitCode, 1) << "partial copies";
}

TEST_F(RecordedContent, ARowSaysWhetherTheCheckComparedTheWholeFileOrSamples) {
  constexpr char kSampled[] = "compared in 66 samples of 4 KiB; the bytes between them were not compared";
  constexpr char kWhole[] = "compared whole with what the protection service recorded";
  struct Document {
    std::string name;
    size_t size;
    uint64_t overwriteLength;  // between two samples; 0 leaves it whole
    const char* note;
  } const documents[] = {
      {"four.bin", 4 << 20, 60 * 1024, kSampled},   {"thirty-two.bin", 32 << 20, 500 * 1024, kSampled},
      {"above.bin", (1 << 20) + 4096, 0, kSampled}, {"untouched.bin", 1 << 20, 0, kWhole},
      {"small.bin", 200 * 1024, 0, kWhole},
  };
  std::map<std::string, std::vector<platform::ByteExtent>> extents;
  for (const Document& d : documents) {
    const std::string bytes = RandomBytes(d.size, d.size + 1);
    WriteFile(root_ + "/docs/" + d.name, bytes);
    md5_[d.name] = Md5Hex(bytes);
  }
  for (const Document& d : documents) {
    ASSERT_TRUE(disk_.vaultd().WaitForError("insert entry /docs/" + d.name + " (rs:1)", kBound))
        << disk_.vaultd().Error();
    ASSERT_TRUE(platform::KernelExtentReader().ReadExtents(root_ + "/docs/" + d.name, &extents[d.name]).ok());
  }
  DeleteDocuments();
  for (const Document& d : documents) {
    if (d.overwriteLength == 0) continue;
    const uint64_t at = UncheckedStretch(d.size, d.overwriteLength);
    ASSERT_LT(at, d.size) << d.name << ": no stretch of that length between two samples";
    OverwriteBelowVolume(disk_, extents[d.name], at, d.overwriteLength);
  }
  if (HasFatalFailure()) return;

  int exitCode = -1;
  const std::map<std::string, Outcome> outcomes = Recover("between-samples", &exitCode);
  bool allWhole = true;
  for (const Document& d : documents) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(outcomes.count(d.name));
    const Outcome& outcome = outcomes.at(d.name);
    if (d.overwriteLength > 0) {
      EXPECT_FALSE(outcome.sameBytes) << "the device was not overwritten where the file lay";
    } else if (!outcome.sameBytes) {
      // vaultd's own store grew into its freed blocks: not the case meant.
      EXPECT_NE(outcome.result, "recovered");
      allWhole = false;
      continue;
    }
    // The samples cannot see the stretch: the row must tell what was compared.
    EXPECT_EQ(outcome.result, "recovered") << outcome.note;
    EXPECT_EQ(outcome.note, d.note);
  }
  if (allWhole) EXPECT_EQ(exitCode, 0);
}

// Rewrites every dead record of the stopped vaultd's store as `change`
// makes it.
void RewriteDeadRecords(const std::string& hiddenFolder,
                        const std::function<void(service::DeadRecord&)>& change) {
  service::RecordStore store;
  service::StoreParameters parameters;
  ErrorState state;
  ASSERT_TRUE(store.Open(hiddenFolder, parameters, false, &state)) << state.text();
  std::vector<service::DeadRecord> records;
  {
    service::DeadRecordCursor cursor(store);
    service::DeadRecord record;
    for (auto r = cursor.First(&record, &state); r == service::DeadRecordCursor::Result::kRecord;
         r = cursor.Next(&record, &state))
      records.push_back(record);
  }
  ASSERT_FALSE(records.empty());
  for (service::DeadRecord& record : records) {
    ASSERT_TRUE(record.content_check.has_value()) << record.name;
    EXPECT_EQ(record.content_check->kind, kContentCheckKind) << record.name;
    change(record);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<uint8_t> key, value;
    ASSERT_TRUE(service::EncodeDeadRecord(record, false, &key, &value, &state));
    ASSERT_GE(store.dead_tree()->Put(key, value, service::BTree::kPutReplace, &state), 0) << state.text();
  }
  store.Close();
}

// The form earlier builds wrote: without a content check.
void DropContentChecks(const std::string& hiddenFolder) {
  RewriteDeadRecords(hiddenFolder, [](service::DeadRecord& record) { record.content_check.reset(); });
}

TEST_F(RecordedContent, AStoreOfTheEarlierFormOpensAndItsFilesComeBackUnverified) {
  WriteDocuments(8);
  DeleteDocuments();
  RestartVaultd([&] { DropContentChecks(root_ + "/.zentavo"); });
  if (HasFatalFailure()) return;
  int exitCode = -1;
  const std::map<std::string, Outcome> outcomes = Recover("earlier-form", &exitCode);
  for (const auto& [name, md5] : md5_) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(outcomes.count(name));
    const Outcome& outcome = outcomes.at(name);
    EXPECT_TRUE(outcome.sameBytes);
    EXPECT_EQ(outcome.result, "partial");
    EXPECT_NE(outcome.note.find("unverified: the protection service kept no check"), std::string::npos)
        << outcome.note;
  }
  EXPECT_EQ(exitCode, 1) << "unverified copies are not whole recoveries";
}

// A store the previous build wrote holds checks of kind 2 (files of up to
// 256 KiB whole, larger ones by samples). Such a check is compared as kind
// 2: an untouched 600 KiB file comes back recovered and says it was compared
// by samples, a stretch between two of its samples goes unseen (as it did),
// a sampled block overwritten is caught; a small file is compared whole.
TEST_F(RecordedContent, AStoreOfThePreviousBuildKeepsItsChecksAndComparesThemAsKindTwo) {
  constexpr char kSampled[] = "compared in 66 samples of 4 KiB; the bytes between them were not compared";
  constexpr char kWhole[] = "compared whole with what the protection service recorded";
  constexpr uint32_t kKind2 = kWholeTo256KiBContentCheckKind;
  const std::vector<ContentCheckRange> samples = ContentCheckRangesOf(600 * 1024, kKind2);
  ASSERT_GT(samples.size(), 4u);
  struct Document {
    std::string name;
    size_t size;
    uint64_t overwriteAt, overwriteLength;  // a length of 0 leaves it whole
    const char* result;
    const char* note;  // what the row says (a part of it for a copy that is not whole)
  } const documents[] = {
      {"sampled.bin", 600 * 1024, 0, 0, "recovered", kSampled},
      {"between.bin", 600 * 1024, UncheckedStretch(600 * 1024, 4096, kKind2), 4096, "recovered", kSampled},
      {"taken.bin", 600 * 1024, samples[3].begin, 4096, "partial",
       "hold other bytes than the protection service recorded"},
      {"small.bin", 200 * 1024, 0, 0, "recovered", kWhole},
  };
  std::map<std::string, std::string> contents;
  std::map<std::string, std::vector<platform::ByteExtent>> extents;
  for (const Document& d : documents) {
    ASSERT_LT(d.overwriteAt, d.size) << d.name;
    contents[d.name] = RandomBytes(d.size, d.size * 31 + static_cast<uint8_t>(d.name[0]));
    WriteFile(root_ + "/docs/" + d.name, contents[d.name]);
    md5_[d.name] = Md5Hex(contents[d.name]);
  }
  for (const Document& d : documents) {
    ASSERT_TRUE(disk_.vaultd().WaitForError("insert entry /docs/" + d.name + " (rs:1)", kBound))
        << disk_.vaultd().Error();
    ASSERT_TRUE(platform::KernelExtentReader().ReadExtents(root_ + "/docs/" + d.name, &extents[d.name]).ok());
  }
  DeleteDocuments();
  // Each record's check as the previous build took it: of kind 2, of the
  // bytes the file held.
  RestartVaultd([&] {
    RewriteDeadRecords(root_ + "/.zentavo", [&](service::DeadRecord& record) {
      ASSERT_TRUE(contents.count(record.name)) << record.name;
      const std::string& bytes = contents.at(record.name);
      ContentCheckBuilder builder(bytes.size(), kKind2);
      builder.Add(0, bytes.data(), bytes.size());
      record.content_check = KindedContentCheck{kKind2, builder.Value()};
    });
  });
  if (HasFatalFailure()) return;
  for (const Document& d : documents)
    if (d.overwriteLength > 0) OverwriteBelowVolume(disk_, extents[d.name], d.overwriteAt, d.overwriteLength);
  if (HasFatalFailure()) return;

  int exitCode = -1;
  const std::map<std::string, Outcome> outcomes = Recover("previous-build", &exitCode);
  for (const Document& d : documents) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(outcomes.count(d.name));
    const Outcome& outcome = outcomes.at(d.name);
    if (d.overwriteLength > 0) {
      EXPECT_FALSE(outcome.sameBytes) << "the device was not overwritten where the file lay";
    } else if (!outcome.sameBytes) {
      // vaultd's own store grew into its freed blocks: not the case meant.
      EXPECT_NE(outcome.result, "recovered");
      continue;
    }
    EXPECT_EQ(outcome.result, d.result) << outcome.note;
    EXPECT_NE(outcome.note.find(d.note), std::string::npos) << outcome.note;
  }
  EXPECT_EQ(exitCode, 1) << "a partial copy";
}

// Flips bit 34 of the first run's start in the stored value of `name`'s
// dead record, straight in the file.
void FlipRunBit(const std::string& hiddenFolder, const std::string& name) {
  service::DeadRecord target;
  {
    service::RecordStore store;
    service::StoreParameters parameters;
    parameters.read_only = true;
    ErrorState state;
    ASSERT_TRUE(store.Open(hiddenFolder, parameters, false, &state)) << state.text();
    service::DeadRecordCursor cursor(store);
    service::DeadRecord record;
    for (auto r = cursor.First(&record, &state); r == service::DeadRecordCursor::Result::kRecord;
         r = cursor.Next(&record, &state))
      if (record.name == name) target = record;
  }
  ASSERT_FALSE(target.runs.empty()) << name;
  // Run count, then the first run: unique to the value (the key holds the
  // start alone).
  uint8_t pattern[20];
  StoreLe32(pattern, static_cast<uint32_t>(target.runs.size()));
  StoreLe64(pattern + 4, target.runs[0].start);
  StoreLe64(pattern + 12, target.runs[0].length);
  std::string file = ReadFile(hiddenFolder + "/dead.db");
  const size_t at = file.find(std::string(reinterpret_cast<const char*>(pattern), sizeof pattern));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(file.find(std::string(reinterpret_cast<const char*>(pattern), sizeof pattern), at + 1),
            std::string::npos);
  file[at + 4 + 4] ^= 0x04;  // bit 34 of the start
  WriteFile(hiddenFolder + "/dead.db", file);
}

TEST_F(RecordedContent, AFlippedBitInAStoredRunIsRefusedWithADamageLine) {
  WriteDocuments(5);
  DeleteDocuments();
  RestartVaultd([&] { FlipRunBit(root_ + "/.zentavo", "doc 2.bin"); });
  if (HasFatalFailure()) return;
  const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", root_}, 300);
  ASSERT_TRUE(listing.Ok()) << listing.Describe();
  std::set<std::string> listed;
  for (const auto& row : SplitTsv(listing.out))
    if (row.size() == 8 && row[0] == "3") listed.insert(NameOf(row[5]));
  EXPECT_EQ(listed, (std::set<std::string>{"doc 0.bin", "doc 1.bin", "doc 3.bin", "doc 4.bin"}));
  ASSERT_TRUE(disk_.vaultd().WaitForError("The dead record of /docs/doc 2.bin in dead.db", kBound))
      << disk_.vaultd().Error();
  EXPECT_NE(disk_.vaultd().Error().find("is damaged (run 0 ("), std::string::npos) << disk_.vaultd().Error();
}

}  // namespace
}  // namespace qx::test
