// vaultd killed with SIGKILL in the middle of a burst of deletions, round
// after round at seeded random moments: every deletion it reported as
// committed ("remove entry ... (rs:1)") is in "dead.db" with its runs, and
// both databases open again without being set aside.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "service/vault/volume_geometry.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int kFilesPerRound = 40;

// The paths of the committed deletions in a run's standard error.
std::set<std::string> CommittedRemovals(const std::string& error) {
  std::set<std::string> paths;
  std::istringstream lines(error);
  std::string line;
  const std::string prefix = "remove entry ";
  const std::string suffix = " (rs:1)";
  while (std::getline(lines, line)) {
    const size_t at = line.find(prefix);
    if (at == std::string::npos || line.size() < suffix.size() ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    paths.insert(line.substr(at + prefix.size(), line.size() - suffix.size() - at - prefix.size()));
  }
  return paths;
}

TEST(VaultdKill9, NoCommittedDeletionIsLost) {
  qx::test::TempDir dir("vaultd-kill9");
  test_volume::Ext4Volume volume(dir, "64M");
  QX_REQUIRE_FIXTURE(volume.Make());
  for (int round = 0; round < kRounds; ++round) {
    const std::string folder = volume.At("docs/r" + std::to_string(round));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFilesPerRound; ++i)
      ASSERT_TRUE(test_volume::WriteRandomFile(folder + "/f" + std::to_string(i), 4096 + 512 * i));
  }
  ASSERT_TRUE(test_volume::Protect(volume.root(), {"/docs"}, dir.File("quarnex.conf")));
  const std::map<std::string, std::string> environment = {{"QUARNEX_VAULTD_SOCKET", dir.File("vaultd.sock")},
                                                          {"QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf")},
                                                          {kTestExt4Variable, dir.Path()}};

  std::set<std::string> committed;
  std::mt19937 random(29);
  for (int round = 0; round < kRounds; ++round) {
    qx::test::ChildProcess vaultd;
    ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, environment));
    if (round == 0) {
      ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();
    } else {
      ASSERT_TRUE(vaultd.WaitForError("fat offset ", 60s)) << vaultd.Error();
      std::this_thread::sleep_for(300ms);  // monitoring starts after the statistics pass
    }
    const qx::test::CommandResult removed =
        qx::test::RunCommand({"rm", "-rf", volume.At("docs/r" + std::to_string(round))});
    ASSERT_TRUE(removed.Ok()) << removed.Describe();
    // Deletions are processed about 3 s after they happened: the kill falls
    // before, among or after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2800 + random() % 1200));
    ASSERT_TRUE(vaultd.Signal(SIGKILL));
    vaultd.WaitForExit(10s);
    const std::set<std::string> seen = CommittedRemovals(vaultd.Error());
    committed.insert(seen.begin(), seen.end());
  }
  ASSERT_FALSE(committed.empty());

  RecordStore store;
  std::string error;
  // A writable open replays what the kill left in a journal.
  StoreParameters parameters;
  ErrorState state;
  ASSERT_TRUE(store.Open(volume.hiddenFolder(), parameters, false, &state)) << state.text();
  std::set<std::string> dead;
  for (const DeadRecord& record : test_volume::DeadRecords(store)) {
    EXPECT_FALSE(record.runs.empty());
    dead.insert(RecordStore::RecordPath({record.folder, record.name}));
  }
  size_t files = 0;
  for (const std::string& path : committed) {
    if (path.find("/f") == std::string::npos) continue;  // the round folders have no dead record
    ++files;
    EXPECT_TRUE(dead.count(path)) << path << " was reported committed but is not in dead.db";
  }
  EXPECT_GT(files, 0u);
  for (const auto& entry : std::filesystem::directory_iterator(volume.hiddenFolder()))
    EXPECT_EQ(entry.path().filename().string().find("-"), std::string::npos)
        << entry.path() << " was set aside";
}

}  // namespace
}  // namespace qx::service

namespace qx::service {
namespace {

// 50 files deleted, vaultd killed a second later, while the deletions still
// wait in its analyzer, and started again: the new process finds the store
// marked in use, rescans, and records all 50 deletions; the files left stay
// live. A clean stop afterwards clears the mark, so the next start does not
// rescan.
TEST(VaultdKill9, DeletionsStillQueuedAtTheKillAreRecordedAfterTheRestart) {
  qx::test::TempDir dir("vaultd-kill-window");
  test_volume::Ext4Volume volume(dir, "64M");
  QX_REQUIRE_FIXTURE(volume.Make());
  std::filesystem::create_directories(volume.At("docs/gone/deeper"));
  std::filesystem::create_directories(volume.At("docs/kept"));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(test_volume::WriteRandomFile(
        volume.At((i % 2 ? "docs/gone/f" : "docs/gone/deeper/f") + std::to_string(i)), 4096 + 100 * i));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(test_volume::WriteRandomFile(volume.At("docs/kept/k" + std::to_string(i)), 8192));
  ASSERT_TRUE(test_volume::Protect(volume.root(), {"/docs"}, dir.File("quarnex.conf")));
  const std::map<std::string, std::string> environment = {{"QUARNEX_VAULTD_SOCKET", dir.File("vaultd.sock")},
                                                          {"QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf")},
                                                          {kTestExt4Variable, dir.Path()}};
  {
    qx::test::ChildProcess vaultd;
    ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, environment));
    ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();
    EXPECT_TRUE(std::filesystem::exists(volume.hiddenFolder() + "/in_use"));
    std::filesystem::remove_all(volume.At("docs/gone"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(vaultd.Signal(SIGKILL));
    vaultd.WaitForExit(10s);
    EXPECT_EQ(vaultd.Error().find("remove entry /docs/gone/f"), std::string::npos)
        << "the deletions were recorded before the kill; the test shows nothing";
  }
  {
    qx::test::ChildProcess vaultd;
    ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, environment));
    ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();
    EXPECT_NE(vaultd.Error().find("ended without closing its records"), std::string::npos) << vaultd.Error();
    ASSERT_TRUE(vaultd.Signal(SIGTERM));
    EXPECT_EQ(vaultd.WaitForExit(30s), 0) << vaultd.Error();
  }
  EXPECT_FALSE(std::filesystem::exists(volume.hiddenFolder() + "/in_use")) << "a clean stop clears the mark";

  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, volume.hiddenFolder(), &error)) << error;
  std::set<std::string> dead;
  for (const DeadRecord& record : test_volume::DeadRecords(store))
    dead.insert(RecordStore::RecordPath({record.folder, record.name}));
  EXPECT_EQ(dead.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    const std::string path = (i % 2 ? "/docs/gone/f" : "/docs/gone/deeper/f") + std::to_string(i);
    EXPECT_TRUE(dead.count(path)) << path;
    EXPECT_FALSE(test_volume::LiveRecordOf(store, path)) << path;
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(test_volume::LiveRecordOf(store, "/docs/kept/k" + std::to_string(i))) << i;
  store.Close();

  // Started again after the clean stop: no rescan.
  qx::test::ChildProcess vaultd;
  ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, environment));
  ASSERT_TRUE(vaultd.WaitForError("fat offset ", 60s)) << vaultd.Error();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(vaultd.Error().find("ended without closing"), std::string::npos) << vaultd.Error();
  ASSERT_TRUE(vaultd.Signal(SIGTERM));
  EXPECT_EQ(vaultd.WaitForExit(30s), 0) << vaultd.Error();
}

}  // namespace
}  // namespace qx::service
