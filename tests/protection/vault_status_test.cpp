// `qxscan service status` against a real vaultd in console mode whose record
// store fails: the protected ext4 test volume is filled up while its files
// are deleted, so "dead.db" cannot grow to take their records. The status
// must then say, for that volume, that recording fails, since when and why
// (stdout row, stderr, non-zero exit), and say it works again once space is
// freed and the deletions are recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/protection/protection_test_support.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Appends to `path` until the volume takes no more (large pieces, then
// single blocks); flushed.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> piece(1 << 20, 'x');
  for (const size_t size : {size_t{1} << 20, size_t{4096}})
    while (::write(fd, piece.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::fsync(fd);
  ::close(fd);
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
  QX_REQUIRE_FIXTURE(LoopDevicesAvailable());
  TempDir dir("vault-status");
  const std::string image = dir.File("volume.img");
  ASSERT_TRUE(RunCommand({"truncate", "-s", "32M", image}).Ok());
  const CommandResult made = RunCommand({"mkfs.ext4", "-q", "-F", "-b", "4096", image});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  const std::string root = dir.MakeSubdir("mnt");
  Mount mount;
  QX_REQUIRE_FIXTURE(mount.MountWith({"mount", loop.Path(), root}, root));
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

  const std::string socket = dir.File("vaultd.sock");
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", socket);
  ChildProcess vaultd;
  ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", socket},
                                                        {"QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf")},
                                                        {"QUARNEX_VAULTD_TEST_EXT4", dir.Path()}}));
  ASSERT_TRUE(vaultd.WaitForError("Zentavo daemon starting.", 60s)) << vaultd.Error();
  const CommandResult protect = RunQxscan(QXSCAN_PATH, {"protect", root});
  ASSERT_TRUE(protect.Ok()) << protect.Describe();

  // Recording, with nothing failing.
  StatusRow row = WaitForStatus(vaultd, root, [](const StatusRow& r) { return r.cells[2] == "yes"; });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe() << vaultd.Error();
  EXPECT_EQ(row.cells[2], "yes") << row.run.Describe();
  EXPECT_EQ(row.run.exitCode, 0) << row.run.Describe();
  ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();

  const std::string filler = root + "/filler";
  FillUp(filler);
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(::unlink(name(i).c_str()), 0);
  // The blocks the deletions freed are taken again before vaultd records
  // them (3 s later): a sync lets the file system hand them out.
  ::sync();
  FillUp(filler);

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
  row = WaitForStatus(vaultd, root, [](const StatusRow& r) {
    return r.cells[2] == "yes" && r.cells[3] == std::to_string(kFiles);
  });
  ASSERT_EQ(row.cells.size(), 7u) << row.run.Describe();
  EXPECT_EQ(row.cells[2], "yes") << row.run.Describe() << vaultd.Error();
  EXPECT_EQ(row.cells[3], std::to_string(kFiles)) << row.run.out;
  EXPECT_EQ(row.cells[4], "-") << row.run.out;
  EXPECT_EQ(row.run.exitCode, 0) << row.run.Describe();

  ASSERT_TRUE(vaultd.Signal(SIGTERM));
  EXPECT_EQ(vaultd.WaitForExit(30s), 0);
}

}  // namespace
}  // namespace qx::test
