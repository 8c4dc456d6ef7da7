// `qxscan service status` against a real vaultd in console mode whose record
// store fails: the protected ext4 test volume is filled up while its files
// are deleted, so "dead.db" cannot grow to take their records. The status
// must then say, for that volume, that recording fails, since when and why
// (stdout row, stderr, non-zero exit), and say it works again once space is
// freed and the deletions are recorded.
//
// And the protected-data scan against the same kind of volume: a deleted
// file whose blocks a file written since took is listed as overwritten and
// its copy is partial, never a clean recovery with other bytes, while a
// renamed file's old name (the same blocks, still holding its data) is
// recovered whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "tests/protection/fake_vault_server.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/block_runs.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

bool WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool Meet(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b) {
  for (const BlockRun& x : a)
    for (const BlockRun& y : b)
      if (x.start < y.start + y.length && y.start < x.start + x.length) return true;
  return false;
}

struct StatusRow {
  std::vector<std::string> cells;  // volume mount recording deleted failing_since failed_writes failure
  CommandResult run;
};

// The status row of the volume mounted at `mount`, once `done` holds for
// it (at most 90 s; vaultd's log is drained meanwhile).
StatusRow WaitForStatus(ChildProcess& vaultd, const std::string& mount,
                        const std::function<bool(const StatusRow&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  StatusRow row;
  do {
    row.cells.clear();
    row.run = RunQxscan(QXSCAN_PATH, {"service", "status"}, 60);
    for (const auto& cells : SplitTsv(row.run.out))
      if (cells.size() == 7 && cells[1] == mount) row.cells = cells;
    if (!row.cells.empty() && done(row)) return row;
    vaultd.WaitForError("\x01", 500ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return row;
}

TEST(VaultStatus, AStoreThatTakesNoWritesIsShownByServiceStatusUntilItWorksAgain) {
  VaultdTestVolume volume("vault-status");
  QX_REQUIRE_FIXTURE(volume.Make("32M"));
  const std::string& root = volume.root();
  // Long names make large dead records: "dead.db" must grow to take them,
  // well past the space it keeps reserved on a volume this small.
  constexpr int kFiles = 300;
  std::filesystem::create_directories(root + "/docs");
  auto name = [&](int i) { return root + "/docs/" + std::string(180, 'n') + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = RandomBytes(4096, static_cast<uint64_t>(i));
    const int fd = ::open(name(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  ::sync();

  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", volume.socket());
  ASSERT_TRUE(volume.StartVaultd(VAULTD_PATH, 60s)) << volume.vaultd().Error();
  ChildProcess& vaultd = volume.vaultd();
  const CommandResult protect = RunQxscan(QXSCAN_PATH, {"protect", root});
  ASSERT_TRUE(protect.Ok()) << protect.Describe();

  // Recording, with nothing failing.
  StatusRow row = WaitForStatus(vaultd, root, [](const StatusRow& r) { return r.cells[2] == "yes"; });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe() << vaultd.Error();
  EXPECT_EQ(row.cells[2], "yes") << row.run.Describe();
  EXPECT_EQ(row.run.exitCode, 0) << row.run.Describe();
  ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();

  const std::string filler = root + "/filler";
  ASSERT_TRUE(FillVolume(filler));
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(::unlink(name(i).c_str()), 0);
  // The blocks the deletions freed are taken again before vaultd records
  // them (3 s later): a sync lets the file system hand them out.
  ::sync();
  ASSERT_TRUE(FillVolume(filler));

  row = WaitForStatus(vaultd, root, [](const StatusRow& r) { return r.cells[2] == "fails"; });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe();
  EXPECT_EQ(row.cells[2], "fails") << row.run.Describe() << vaultd.Error();
  EXPECT_NE(row.cells[4], "-") << row.run.out;  // since when
  EXPECT_NE(row.cells[6].find("No space left on device"), std::string::npos) << row.run.out;
  EXPECT_NE(row.run.exitCode, 0) << row.run.Describe();
  EXPECT_NE(row.run.err.find("not being recorded"), std::string::npos) << row.run.err;
  EXPECT_NE(row.run.err.find(root), std::string::npos) << row.run.err;
  EXPECT_NE(row.run.err.find("No space left on device"), std::string::npos) << row.run.err;

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  ::sync();
  // Every deleted document is recorded once the store takes writes again;
  // the filler's own deletion is recorded too when the store is working by
  // the time vaultd takes it, and not when that comes first.
  const auto deletedRecorded = [](const StatusRow& r) {
    return r.cells[3] == std::to_string(kFiles) || r.cells[3] == std::to_string(kFiles + 1);
  };
  row = WaitForStatus(vaultd, root,
                      [&](const StatusRow& r) { return r.cells[2] == "yes" && deletedRecorded(r); });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe();
  EXPECT_EQ(row.cells[2], "yes") << row.run.Describe() << vaultd.Error();
  EXPECT_TRUE(deletedRecorded(row)) << row.run.out;
  EXPECT_EQ(row.cells[4], "-") << row.run.out;
  EXPECT_EQ(row.run.exitCode, 0) << row.run.Describe();

  ASSERT_TRUE(vaultd.Signal(SIGTERM));
  EXPECT_EQ(vaultd.WaitForExit(30s), 0);
}

TEST(ProtectedData, AFileWhoseBlocksAFileWrittenSinceTookIsListedOverwrittenAndNeverRecoveredWhole) {
  VaultdTestVolume volume("protected-overwritten");
  QX_REQUIRE_FIXTURE(volume.Make("32M"));
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", volume.socket());
  const std::string& root = volume.root();
  std::filesystem::create_directories(root + "/docs");
  const std::string gone = RandomBytes(256 * 1024, 1), kept = RandomBytes(256 * 1024, 2);
  ASSERT_TRUE(WriteFile(root + "/docs/gone.bin", gone));
  ASSERT_TRUE(WriteFile(root + "/docs/keep.bin", kept));
  // Room the store can grow into once the volume is full.
  ASSERT_TRUE(WriteFile(root + "/spare", std::string(4 << 20, 's')));
  ::sync();
  const std::vector<BlockRun> goneRuns = FilefragRuns(root + "/docs/gone.bin");
  ASSERT_FALSE(goneRuns.empty());
  ASSERT_TRUE(volume.StartVaultd(VAULTD_PATH, 60s)) << volume.vaultd().Error();
  const CommandResult protect = RunQxscan(QXSCAN_PATH, {"protect", root});
  ASSERT_TRUE(protect.Ok()) << protect.Describe();
  ASSERT_TRUE(volume.vaultd().WaitForError("Analyzer ends\n", 60s)) << volume.vaultd().Error();

  // A rename leaves the old name's record beside the new name's, on the
  // same blocks; the deleted file's blocks go to a file that fills the
  // volume, and the spare room is given back for the store.
  ASSERT_EQ(::rename((root + "/docs/keep.bin").c_str(), (root + "/docs/kept.bin").c_str()), 0);
  ASSERT_EQ(::unlink((root + "/docs/gone.bin").c_str()), 0);
  StatusRow row = WaitForStatus(volume.vaultd(), root, [](const StatusRow& r) { return r.cells[3] == "2"; });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe();
  ASSERT_EQ(row.cells[3], "2") << row.run.out << volume.vaultd().Error();
  ::sync();
  ASSERT_TRUE(FillVolume(root + "/docs/big.bin"));
  ASSERT_EQ(::unlink((root + "/spare").c_str()), 0);
  ::sync();
  const size_t filled = volume.vaultd().Error().size();
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (volume.vaultd().Error().find("insert entry /docs/big.bin", filled) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    volume.vaultd().WaitForError("insert entry /docs/big.bin", 500ms);
  ASSERT_NE(volume.vaultd().Error().find("insert entry /docs/big.bin", filled), std::string::npos)
      << volume.vaultd().Error().substr(filled);
  // What the test is about: the big file holds blocks the deleted one had.
  ASSERT_TRUE(Meet(goneRuns, FilefragRuns(root + "/docs/big.bin")));

  const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", root}, 120);
  ASSERT_TRUE(listing.Ok()) << listing.Describe();
  std::map<std::string, std::string> conditionOf;  // "group deleted condition size time path unit extents"
  for (const auto& cells : SplitTsv(listing.out))
    if (cells.size() == 8 && cells[0] == "3") conditionOf[cells[5]] = cells[2];
  EXPECT_EQ(conditionOf["\\docs\\gone.bin"], "3") << listing.out;
  EXPECT_EQ(conditionOf["\\docs\\keep.bin"], "0") << listing.out;

  const std::string out = volume.dir().MakeSubdir("out");
  const CommandResult recovered = RunQxscan(QXSCAN_PATH, {"protected", root, "--out", out}, 120);
  EXPECT_EQ(recovered.exitCode, 1) << recovered.Describe();  // not every file came back whole
  std::map<std::string, std::vector<std::string>> rowOf;     // path size result target error
  for (const auto& cells : SplitTsv(recovered.out))
    if (cells.size() == 5) rowOf[cells[0]] = cells;
  const auto& goneRow = rowOf["\\docs\\gone.bin"];
  ASSERT_EQ(goneRow.size(), 5u) << recovered.out;
  EXPECT_EQ(goneRow[2], "partial") << recovered.out;
  // Said by the run that meets the big file's, or by the content check that
  // vaultd took when the file was recorded, whichever looks first.
  EXPECT_TRUE(goneRow[4].find("taken by other data") != std::string::npos ||
              goneRow[4].find("hold other bytes than the protection service recorded") != std::string::npos)
      << recovered.out;
  const auto& keepRow = rowOf["\\docs\\keep.bin"];
  ASSERT_EQ(keepRow.size(), 5u) << recovered.out;
  EXPECT_EQ(keepRow[2], "recovered") << recovered.out;
  EXPECT_EQ(Md5OfFile(out + "/docs/keep.bin"), Md5Hex(kept));
}

// A list the service ends with a failure after some records (its store
// failed mid-walk) is printed as far as it came, but `qxscan protected` says
// it is incomplete on stderr and exits non-zero: a script must never take it
// for the whole list.
TEST(ProtectedData, AListTheServiceEndsWithAFailureIsPrintedAndSaidIncomplete) {
  VaultdTestVolume volume("protected-incomplete");
  QX_REQUIRE_FIXTURE(volume.Make("32M"));
  FakeVaultServer server(volume.socket(), [](std::unique_ptr<MpsMessage>& call, const std::string& function,
                                             MpsConnection& connection) {
    if (function != "enumRecords") {
      AnswerOk(call, connection);
      return;
    }
    NotifyTwoRecords(*call, connection);
    AnswerFailure(call, connection, "the record store could not be read");
  });
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", volume.socket());
  const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", volume.root()}, 60);
  EXPECT_EQ(listing.exitCode, 1) << listing.Describe();
  EXPECT_NE(listing.err.find("incomplete"), std::string::npos) << listing.Describe();
  std::set<std::string> listed;
  for (const auto& cells : SplitTsv(listing.out))
    if (cells.size() == 8 && cells[0] == "3") listed.insert(cells[5]);
  EXPECT_EQ(listed, (std::set<std::string>{"\\docs\\a.txt", "\\docs\\b.txt"})) << listing.out;
}

}  // namespace
}  // namespace qx::test
