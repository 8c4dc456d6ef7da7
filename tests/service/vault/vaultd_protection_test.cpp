// vaultd in console mode protecting a mounted ext4 test volume: files get
// live records whose runs are those the file system reports, deletions move
// them to "dead.db", short-lived files leave nothing, and an idle protected
// volume can be unmounted.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service/vault/volume_geometry.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;
using test_volume::DeadRecords;
using test_volume::Ext4Volume;
using test_volume::FilefragRuns;
using test_volume::LiveRecordOf;

// Only a vaultd that lost an event or hangs runs into it.
constexpr std::chrono::milliseconds kBound = 60s;

class VaultdProtection : public ::testing::Test {
 protected:
  bool StartVaultd() {
    return vaultd_.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", dir_.File("vaultd.sock")},
                                                      {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")},
                                                      {kTestExt4Variable, dir_.Path()}}) &&
           vaultd_.WaitForError("Zentavo daemon starting.", kBound);
  }
  void StopVaultd() {
    ASSERT_TRUE(vaultd_.Signal(SIGTERM));
    ASSERT_EQ(vaultd_.WaitForExit(kBound), 0) << vaultd_.Error();
  }

  qx::test::TempDir dir_{"vaultd-protect"};
  Ext4Volume volume_{dir_};
  qx::test::ChildProcess vaultd_;
};

// Whether the process has a file open below `folder` (its /proc fd links).
bool HoldsFileBelow(pid_t pid, const std::string& folder) {
  std::error_code error;
  const std::string prefix = std::filesystem::path(folder).lexically_normal().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (!unreadable && target.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

const DeadRecord* FindDead(const std::vector<DeadRecord>& records, const std::string& name) {
  auto found =
      std::find_if(records.begin(), records.end(), [&](const DeadRecord& r) { return r.name == name; });
  return found == records.end() ? nullptr : &*found;
}

TEST_F(VaultdProtection, RecordsFilesAndDeletionsWithTheirRuns) {
  QX_REQUIRE_FIXTURE(volume_.Make());
  ASSERT_EQ(::mkdir(volume_.At("docs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(volume_.At("docs/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(volume_.At("other").c_str(), 0755), 0);
  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/keep.bin"), 20000));
  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/sub/old.bin"), 9000));
  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("other/unprotected.bin"), 5000));
  ASSERT_TRUE(test_volume::Protect(volume_.root(), {"/docs"}, dir_.File("quarnex.conf")));

  ASSERT_TRUE(StartVaultd()) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.WaitForError("Analyzer ends\n", kBound)) << vaultd_.Error();

  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/new.bin"), 40000));
  ASSERT_TRUE(vaultd_.WaitForError("insert entry /docs/new.bin (rs:1), 0, ana:64\n", kBound))
      << vaultd_.Error();
  const std::vector<service::Run> newRuns = FilefragRuns(volume_.At("docs/new.bin"));
  const std::vector<service::Run> oldRuns = FilefragRuns(volume_.At("docs/sub/old.bin"));
  ASSERT_FALSE(newRuns.empty());

  // A temporary file lives less than the merge window; the recorded old.bin
  // is saved once more and deleted at once.
  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/tmp.bin"), 3000));
  ASSERT_EQ(::unlink(volume_.At("docs/tmp.bin").c_str()), 0);
  std::ofstream(volume_.At("docs/sub/old.bin"), std::ios::app) << "more";
  ASSERT_EQ(::unlink(volume_.At("docs/sub/old.bin").c_str()), 0);
  ASSERT_EQ(::unlink(volume_.At("docs/new.bin").c_str()), 0);
  ASSERT_TRUE(vaultd_.WaitForError("remove entry /docs/new.bin (rs:1)\n", kBound)) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.WaitForError("remove entry /docs/sub/old.bin (rs:1)\n", kBound)) << vaultd_.Error();

  // With no work for more than two seconds the vault holds nothing open on
  // the volume, so it unmounts while vaultd runs; the vault then closes. On
  // a busy machine the idle close comes some time after the two seconds:
  // the unmount waits for it (vaultd's open files, up to the bound).
  std::this_thread::sleep_for(2s);
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (HoldsFileBelow(vaultd_.Pid(), volume_.At("")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  QX_REQUIRE_FIXTURE(volume_.Unmount());
  EXPECT_TRUE(vaultd_.WaitForError(" disappeared.", kBound)) << vaultd_.Error();
  StopVaultd();
  EXPECT_EQ(vaultd_.Error().find("insert entry /docs/tmp.bin"), std::string::npos) << vaultd_.Error();
  EXPECT_EQ(vaultd_.Error().find("unprotected"), std::string::npos) << vaultd_.Error();

  const std::vector<service::Run> keepOnImage = test_volume::DebugfsRuns(volume_.image(), "/docs/keep.bin");
  QX_REQUIRE_FIXTURE(volume_.Remount());
  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, volume_.hiddenFolder(), &error)) << error;
  const auto keep = LiveRecordOf(store, "/docs/keep.bin");
  ASSERT_TRUE(keep.has_value());
  EXPECT_EQ(keep->size, 20000u);
  EXPECT_EQ(keep->runs, FilefragRuns(volume_.At("docs/keep.bin")));
  EXPECT_EQ(keep->runs, keepOnImage);
  EXPECT_TRUE(LiveRecordOf(store, "/docs/sub").has_value());
  EXPECT_FALSE(LiveRecordOf(store, "/docs/new.bin").has_value());
  EXPECT_FALSE(LiveRecordOf(store, "/docs/tmp.bin").has_value());
  EXPECT_FALSE(LiveRecordOf(store, "/other/unprotected.bin").has_value());

  const std::vector<DeadRecord> dead = DeadRecords(store);
  const DeadRecord* newDead = FindDead(dead, "new.bin");
  ASSERT_NE(newDead, nullptr);
  EXPECT_EQ(newDead->folder, "/docs");
  EXPECT_EQ(newDead->size, 40000u);
  EXPECT_EQ(newDead->runs, newRuns);
  const DeadRecord* oldDead = FindDead(dead, "old.bin");
  ASSERT_NE(oldDead, nullptr);
  EXPECT_EQ(oldDead->folder, "/docs/sub");
  EXPECT_EQ(oldDead->runs, oldRuns);
  EXPECT_EQ(FindDead(dead, "tmp.bin"), nullptr);
}

// A protected volume mounted read-only is opened but never monitored: no
// walk, no record, nothing held open, and it unmounts while vaultd runs.
TEST_F(VaultdProtection, ReadOnlyVolumeStaysIdle) {
  QX_REQUIRE_FIXTURE(volume_.Make());
  ASSERT_EQ(::mkdir(volume_.At("docs").c_str(), 0755), 0);
  ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/keep.bin"), 20000));
  ASSERT_TRUE(test_volume::Protect(volume_.root(), {"/docs"}, dir_.File("quarnex.conf")));
  QX_REQUIRE_FIXTURE(volume_.Unmount());
  QX_REQUIRE_FIXTURE(volume_.Remount(/*readOnly=*/true));

  ASSERT_TRUE(StartVaultd()) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.WaitForError("cluster 4096\n", kBound)) << vaultd_.Error();
  std::this_thread::sleep_for(3s);
  QX_REQUIRE_FIXTURE(volume_.Unmount());
  EXPECT_TRUE(vaultd_.WaitForError(" disappeared.", kBound)) << vaultd_.Error();
  StopVaultd();
  const std::string said = vaultd_.Error();
  EXPECT_EQ(said.find("Analyzer ends"), std::string::npos) << said;
  EXPECT_EQ(said.find("insert entry"), std::string::npos) << said;
  QX_REQUIRE_FIXTURE(volume_.Remount());
  EXPECT_FALSE(std::filesystem::exists(volume_.At(".zentavo/live.db"))) << "nothing was made on the volume";
}

}  // namespace
}  // namespace qx::service
