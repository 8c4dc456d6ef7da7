// The real vaultd in console mode: it reports volumes mounted and unmounted
// after it started, and ends cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "service/devices/mount_table_source.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous bounds: they catch a watcher that misses an event or a stop that
// hangs; the latencies themselves are measured by bench/service.
constexpr milliseconds kEventBound = seconds(60);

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

// Processor time (user + system, in clock ticks) the process has used.
long ProcessorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stol(field);
    if (index == 15) {
      system = std::stol(field);
      break;
    }
  }
  return user + system;
}

TEST_F(VaultdConsole, EndsOnEitherStopSignalWithExitZero) {
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    test::ChildProcess vaultd;
    ASSERT_TRUE(
        vaultd.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", dir_.File("vaultd.sock")},
                                                  {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")}}));
    ASSERT_TRUE(vaultd.WaitForError("Zentavo daemon starting.", kEventBound)) << vaultd.Error();
    if (stopSignal == SIGTERM) {
      // Standard input is closed: the console neither ends nor spins on it.
      const long before = ProcessorTicks(vaultd.Pid());
      std::this_thread::sleep_for(milliseconds(500));
      EXPECT_LT(ProcessorTicks(vaultd.Pid()) - before, 10);
      EXPECT_EQ(vaultd.WaitForExit(milliseconds(0)), -2);  // still running
    }
    ASSERT_TRUE(vaultd.Signal(stopSignal));
    EXPECT_EQ(vaultd.WaitForExit(kEventBound), 0) << "signal " << stopSignal << ": " << vaultd.Error();
    EXPECT_NE(vaultd.Error().find("I:Zentavo daemon stopped.\r\n"), std::string::npos) << vaultd.Error();
  }
}

// At a terminal (script(1) gives it one) "q" ends the console.
TEST_F(VaultdConsole, QAtATerminalEndsIt) {
  if (!test::HaveTool("script")) GTEST_SKIP() << "script (bsdutils) is not installed";
  const std::string command = "QUARNEX_VAULTD_SOCKET='" + dir_.File("vaultd.sock") +
                              "' QUARNEX_SETTINGS_FILE='" + dir_.File("quarnex.conf") + "' '" + VAULTD_PATH +
                              "' --console";
  const test::CommandResult run =
      test::RunShell("(sleep 0.3; printf 'q\\n') | script -qec \"" + command + "\" /dev/null", 30);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_FALSE(run.timedOut);
  const size_t started = run.out.find("I:Zentavo daemon starting.");
  EXPECT_NE(started, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("I:Zentavo daemon stopped.", started), std::string::npos) << run.out;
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

namespace qx::service {
namespace {

// Service mode as systemd runs it, with the notification socket played by
// the test: "READY=1" once the work runs, "STOPPING=1" after SIGTERM, exit 0.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  // The next datagram, or "" after the time-out.
  std::string Receive(std::chrono::milliseconds timeout) {
    pollfd ready = {fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return {};
    char buffer[256];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(VaultdServiceMode, TellsSystemdReadyAndStoppingAndEndsOnSigterm) {
  test::TempDir dir("vaultd-service");
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.bound());
  test::ChildProcess vaultd;
  ASSERT_TRUE(vaultd.Start({VAULTD_PATH}, {{"NOTIFY_SOCKET", dir.File("notify")},
                                           {"QUARNEX_VAULTD_SOCKET", dir.File("vaultd.sock")},
                                           {"QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf")}}));
  EXPECT_EQ(notify.Receive(kEventBound), "READY=1");
  ASSERT_TRUE(vaultd.Signal(SIGTERM));
  EXPECT_EQ(notify.Receive(kEventBound), "STOPPING=1");
  EXPECT_EQ(vaultd.WaitForExit(kEventBound), 0) << vaultd.Error();
  EXPECT_EQ(vaultd.Error(), "");  // the log went to the system log
}

}  // namespace
}  // namespace qx::service
