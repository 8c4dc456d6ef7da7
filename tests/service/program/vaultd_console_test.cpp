// The real vaultd in console mode: it reports volumes mounted and unmounted
// after it started, and ends cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "service/devices/mount_table_source.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous bounds: they catch a watcher that misses an event or a stop that
// hangs; the latencies themselves are measured by bench/service.
constexpr milliseconds kEventBound = seconds(5);

class VaultdConsole : public ::testing::Test {
 protected:
  bool StartVaultd() {
    return vaultd_.Start({VAULTD_PATH, "--console"},
                         {{"QUARNEX_VAULTD_SOCKET", dir_.File("vaultd.sock")},
                          {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")}}) &&
           vaultd_.WaitForError("Zentavo daemon starting.", kEventBound);
  }

  test::TempDir dir_{"vaultd-console"};
  test::ChildProcess vaultd_;
};

TEST_F(VaultdConsole, EndsOnEitherStopSignalWithExitZero) {
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    test::ChildProcess vaultd;
    ASSERT_TRUE(
        vaultd.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", dir_.File("vaultd.sock")},
                                                  {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")}}));
    ASSERT_TRUE(vaultd.WaitForError("Zentavo daemon starting.", kEventBound)) << vaultd.Error();
    ASSERT_TRUE(vaultd.Signal(stopSignal));
    EXPECT_EQ(vaultd.WaitForExit(kEventBound), 0) << "signal " << stopSignal << ": " << vaultd.Error();
    EXPECT_NE(vaultd.Error().find("I:Zentavo daemon stopped.\r\n"), std::string::npos) << vaultd.Error();
  }
}

TEST_F(VaultdConsole, ReportsALoopMountMadeAfterItStarted) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  const std::string image = dir_.File("ext4.img");
  ASSERT_TRUE(test::RunCommand({"truncate", "-s", "8M", image}).Ok());
  const test::CommandResult made = test::RunCommand({"mkfs.ext4", "-q", "-F", image});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  struct stat device;
  ASSERT_EQ(::stat(loop.Path().c_str(), &device), 0);
  const auto identity =
      MakeSystemVolumeIdentityResolver()->Resolve(major(device.st_rdev), minor(device.st_rdev));
  ASSERT_TRUE(identity);

  ASSERT_TRUE(StartVaultd()) << vaultd_.Error();
  // The start reports what is mounted already; the loop device is not yet.
  EXPECT_EQ(vaultd_.Error().find("Disk " + identity->id + " "), std::string::npos);

  const std::string mountPoint = dir_.MakeSubdir("mnt");
  test::Mount mount;
  QX_REQUIRE_FIXTURE(mount.MountWith({"mount", loop.Path(), mountPoint}, mountPoint));
  EXPECT_TRUE(vaultd_.WaitForError("I:Disk " + identity->id + " appeared.\r\n", kEventBound))
      << vaultd_.Error();
  EXPECT_TRUE(vaultd_.WaitForOutput(
      "  arrival\n  " + identity->id + "\n  " + identity->devNode + " on " + mountPoint + " type ext4\n",
      kEventBound))
      << vaultd_.Output();

  QX_REQUIRE_FIXTURE(mount.Unmount());
  EXPECT_TRUE(vaultd_.WaitForError("I:Disk " + identity->id + " disappeared.\r\n", kEventBound))
      << vaultd_.Error();
  EXPECT_TRUE(vaultd_.WaitForOutput("  remove complete\n  " + identity->id + "\n", kEventBound))
      << vaultd_.Output();

  ASSERT_TRUE(vaultd_.Signal(SIGTERM));
  EXPECT_EQ(vaultd_.WaitForExit(kEventBound), 0) << vaultd_.Error();
}

}  // namespace
}  // namespace qx::service
