// The service control of a machine without systemd against a real vaultd
// in console mode, started detached.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "protection/detached_service_control.h"
#include "protection/service.h"
#include "protection/vault_service_control.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

TEST(DetachedServiceControl, StartsAndStopsARealVaultdAndLeavesOtherProgramsAlone) {
  TempDir dir("detached-vaultd");
  const std::string socket = dir.File("vaultd.sock");
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", socket);
  ScopedEnvironment settings("QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf"));
  ScopedEnvironment scope("QUARNEX_VAULTD_TEST_EXT4", dir.Path());
  auto control = MakeDetachedServiceControl({VAULTD_PATH, socket});

  ErrorState state;
  ASSERT_TRUE(startVaultService(*control, &state)) << state.text();
  VaultServiceStatus status = ReadVaultServiceStatus(*control, socket);
  EXPECT_EQ(status.state, "active");
  EXPECT_TRUE(status.socketAnswers);
  EXPECT_FALSE(status.enabledAtBoot);
  // Start at boot cannot be set here, and says so rather than succeeding.
  const platform::IoStatus enabled = control->Enable("vaultd.service");
  EXPECT_EQ(enabled.error(), ENOTSUP) << enabled.message();
  EXPECT_NE(enabled.message().find("no service manager"), std::string::npos) << enabled.message();
  EXPECT_EQ(control->Disable("vaultd.service").error(), ENOTSUP);
  const int pid = RecordedVaultdPid(socket + ".pid");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);  // a session of its own
  // Starting again finds it running.
  ASSERT_TRUE(startVaultService(*control, &state)) << state.text();
  EXPECT_EQ(RecordedVaultdPid(socket + ".pid"), pid);

  ASSERT_TRUE(stopVaultService(*control, &state)) << state.text();
  status = ReadVaultServiceStatus(*control, socket);
  EXPECT_EQ(status.state, "inactive");
  EXPECT_FALSE(status.socketAnswers);
  EXPECT_NE(::kill(pid, 0), 0);
  std::ifstream log(socket + ".log");
  EXPECT_TRUE(log.good());

  // A pid file that names another program: nothing is signalled.
  const pid_t other = ::fork();
  if (other == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  std::this_thread::sleep_for(100ms);  // until it runs sleep
  std::ofstream(socket + ".pid") << other << "\n";
  EXPECT_EQ(RecordedVaultdPid(socket + ".pid"), -1);
  EXPECT_TRUE(stopVaultService(*control, &state)) << state.text();
  EXPECT_EQ(::kill(other, 0), 0) << "the other program was signalled";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// Run from the build tree it was built in (as this test is), with nothing
// beside it and nothing on the PATH, the program starts the vaultd built
// with it; with a program that is not there the start fails and says what
// it tried and what to do.
TEST(DetachedServiceControl, FromItsBuildTreeStartsTheVaultdBuiltWithIt) {
  TempDir dir("detached-built-vaultd");
  const std::string socket = dir.File("vaultd.sock");
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", socket);
  ScopedEnvironment settings("QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf"));
  ScopedEnvironment scope("QUARNEX_VAULTD_TEST_EXT4", dir.Path());
  ScopedEnvironment path("PATH", dir.MakeSubdir("empty"));
  CServiceOptions options;
  options.socketPath = socket;
  options.makeControl = [socket] { return MakeDetachedServiceControl({"", socket}); };
  CService service(options);
  ASSERT_TRUE(service.activateService()) << service.ActivationFailure();
  EXPECT_EQ(service.ActivationFailure(), "");
  const int pid = RecordedVaultdPid(socket + ".pid");
  ASSERT_GT(pid, 0);
  std::error_code error;
  EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(pid) + "/exe", error),
            std::filesystem::canonical(VAULTD_PATH));
  service.deactivateService();
  EXPECT_NE(::kill(pid, 0), 0);

  CServiceOptions missing = options;
  missing.makeControl = [socket, &dir] { return MakeDetachedServiceControl({dir.File("vaultd"), socket}); };
  CService none(missing);
  EXPECT_FALSE(none.activateService());
  const std::string why = none.ActivationFailure();
  EXPECT_NE(why.find(dir.File("vaultd")), std::string::npos) << why;
  EXPECT_NE(why.find(::geteuid() == 0 ? "vaultd --console" : "as root"), std::string::npos) << why;
}

// A user outside group "disk" asks for the status: the socket's mode refuses
// the connection (0660 root:disk), or, with the socket opened to everyone,
// the service's own check refuses the user. Either way the answer names the
// permission and its remedy and is never a clean "not running".
TEST(RefusedPeer, StatusByAUserOutsideGroupDiskNamesThePermissionAndFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vaultd and to switch to nobody";
  if (!HaveTool("runuser")) GTEST_SKIP() << "runuser (util-linux) is not installed";
  const CommandResult reach = RunCommand({"runuser", "-u", "nobody", "--", "test", "-x", QXSCAN_PATH});
  if (reach.exitCode != 0) GTEST_SKIP() << "nobody cannot run " << QXSCAN_PATH << " from this checkout";

  TempDir dir("refused-peer");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // the socket's folder is not what refuses
  const std::string socket = dir.File("vaultd.sock");
  ScopedEnvironment socketVariable("QUARNEX_VAULTD_SOCKET", socket);
  ScopedEnvironment settings("QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf"));
  ScopedEnvironment scope("QUARNEX_VAULTD_TEST_EXT4", dir.Path());
  auto control = MakeDetachedServiceControl({VAULTD_PATH, socket});
  ErrorState state;
  ASSERT_TRUE(startVaultService(*control, &state)) << state.text();

  const CommandResult asRoot = RunQxscan(QXSCAN_PATH, {"service", "status"});
  EXPECT_EQ(asRoot.exitCode, 0) << asRoot.Describe();
  EXPECT_NE(asRoot.out.find("\tanswers\t"), std::string::npos) << asRoot.out;

  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  for (const unsigned mode : {0660u, 0666u}) {
    SCOPED_TRACE("socket mode " + std::to_string(mode));
    ASSERT_EQ(::chmod(socket.c_str(), mode), 0);
    const CommandResult asNobody = RunCommand(
        {"runuser", "-u", "nobody", "--", "env", "QUARNEX_VAULTD_SOCKET=" + socket, QXSCAN_PATH, "service", "status"});
    EXPECT_NE(asNobody.exitCode, 0) << asNobody.Describe();
    EXPECT_NE(asNobody.out.find("\tdenied\t"), std::string::npos) << asNobody.out;
    EXPECT_EQ(asNobody.out.find("silent"), std::string::npos) << asNobody.out;
    EXPECT_NE(asNobody.err.find("not permitted"), std::string::npos) << asNobody.err;
    EXPECT_NE(asNobody.err.find("group \"disk\""), std::string::npos) << asNobody.err;
  }
  ASSERT_TRUE(stopVaultService(*control, &state)) << state.text();

  // Nothing listens any more: that is "not running", and says so.
  const CommandResult stopped = RunQxscan(QXSCAN_PATH, {"service", "status"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.Describe();
  EXPECT_NE(stopped.out.find("\tsilent\t"), std::string::npos) << stopped.out;
}

}  // namespace
}  // namespace qx::test
