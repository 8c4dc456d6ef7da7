// Installation and removal of the systemd unit: the order of the calls
// against a fake control, and the real program against a fake systemctl in
// a temporary root.
#include "service/program/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fake_service_control.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

using platform::ServiceActiveState;

// The unit has to be in place before the reload, because that is when systemd reads unit files.
// The whole text is compared, so any change to a setting or to the blank lines between sections
// must be repeated here.
TEST(ServiceInstall, WritesTheUnitThenReloads) {
  test::FakeServiceControl control;
  ErrorState state;
  ASSERT_TRUE(installService__service(control, "/usr/sbin/vaultd", &state)) << state.text();
  EXPECT_EQ(control.calls, (std::vector<std::string>{"write vaultd.service", "daemon-reload"}));
  EXPECT_EQ(control.unitFiles["vaultd.service"],
            "[Unit]\nDescription=Quarnex Watcher\nStartLimitIntervalSec=120\n\n"
            "[Service]\nType=notify\nExecStart=\"/usr/sbin/vaultd\"\nRestart=on-failure\nRestartSec=0\n\n"
            "[Install]\nWantedBy=multi-user.target\n");
}

// When the reload fails, the unit already written is taken away again, so a failed installation
// leaves nothing behind. No second reload follows.
TEST(ServiceInstall, AFailedReloadRemovesTheUnitAgain) {
  test::FakeServiceControl control;
  // The key is the systemctl verb that is to fail, the value the error text it gives.
  control.failing["daemon-reload"] = "systemctl daemon-reload: Access denied";
  ErrorState state;
  EXPECT_FALSE(installService__service(control, "/usr/sbin/vaultd", &state));
  EXPECT_EQ(control.calls,
            (std::vector<std::string>{"write vaultd.service", "daemon-reload", "remove vaultd.service"}));
  EXPECT_TRUE(control.unitFiles.empty());
  EXPECT_NE(state.text().find("systemctl daemon-reload: Access denied"), std::string::npos) << state.text();
  // The error begins with the outcome, and the cause from systemctl is found further on.
  EXPECT_EQ(state.text().rfind("The service was not installed.", 0), 0u) << state.text();
}

// systemd expands % in a command line, so a percent sign is doubled, and quotes and backslashes
// get a backslash inside the quoted path. Relative paths and paths with a newline or a dollar sign
// are refused.
TEST(ServiceInstall, ProgramPathsAreQuotedOrRefused) {
  struct Case {
    std::string path;
    std::string quoted;  // empty: refused
  };
  // In the third row the C++ escapes hide the real text: the path /opt/a"b\c/vaultd becomes
  // "/opt/a\"b\\c/vaultd", with the outer quotes included.
  const std::vector<Case> cases = {
      {"/opt/Quarnex Tools/vaultd", "\"/opt/Quarnex Tools/vaultd\""},
      {"/opt/100%/vaultd", "\"/opt/100%%/vaultd\""},
      {"/opt/a\"b\\c/vaultd", "\"/opt/a\\\"b\\\\c/vaultd\""},
      {"relative/vaultd", ""},
      {"/opt/line\nbreak/vaultd", ""},
      {"/opt/$HOME/vaultd", ""},
  };
  for (const Case& testCase : cases) {
    std::string quoted;
    ErrorState state;
    const bool ok = QuoteForSystemd(testCase.path, &quoted, &state);
    EXPECT_EQ(ok, !testCase.quoted.empty()) << testCase.path;
    if (ok) {
      EXPECT_EQ(quoted, testCase.quoted);
    }
  }
}

// The service is stopped and polled until it is inactive, then disabled, and only then is the unit
// removed and systemd told to reload. Disabling comes before the removal because systemctl takes
// the links to delete from the unit's install section.
TEST(ServiceUninstall, StopsDisablesRemovesAndReloads) {
  test::FakeServiceControl control;
  control.unitFiles["vaultd.service"] = "unit";
  // The answers to successive is-active queries, in this order, which is why three queries appear
  // in the calls.
  control.activeStates = {ServiceActiveState::kDeactivating, ServiceActiveState::kDeactivating,
                          ServiceActiveState::kInactive};
  ErrorState state;
  ASSERT_TRUE(uninstallService__service(control, &state)) << state.text();
  EXPECT_EQ(control.calls,
            (std::vector<std::string>{"stop vaultd.service", "is-active vaultd.service",
                                      "is-active vaultd.service", "is-active vaultd.service",
                                      "disable vaultd.service", "remove vaultd.service", "daemon-reload"}));
  // Only an answer other than inactive costs a wait: the two deactivating ones add up to 600 ms
  // and the last adds nothing.
  EXPECT_EQ(control.slept, std::chrono::milliseconds(600));
}

// A failing stop command does not decide the result; the state asked for afterwards does. As the
// first answer is already inactive, no time is spent waiting, and the uninstallation that follows
// succeeds as well.
TEST(ServiceUninstall, NotRunningIsStoppedAtOnce) {
  test::FakeServiceControl control;
  control.unitFiles["vaultd.service"] = "unit";
  control.failing["stop"] = "systemctl stop vaultd.service: Unit vaultd.service not loaded.";
  control.activeStates = {ServiceActiveState::kInactive};
  ErrorState state;
  EXPECT_TRUE(stopAndWait__service(control, &state)) << state.text();
  EXPECT_EQ(control.slept.count(), 0);
  EXPECT_TRUE(uninstallService__service(control, &state)) << state.text();
}

TEST(ServiceUninstall, AServiceThatNeverStopsIsRemovedAfterFifteenSeconds) {
  test::FakeServiceControl control;
  control.unitFiles["vaultd.service"] = "unit";
  // No inactive answer is ever given, so only the time limit can end the wait.
  control.activeStates = {ServiceActiveState::kActive};
  ErrorState stopState;
  EXPECT_FALSE(stopAndWait__service(control, &stopState));
  // The time is what the control was asked to sleep, not what a clock shows. The upper bound
  // leaves room for one more step past the limit.
  EXPECT_GE(control.slept, std::chrono::milliseconds(15000));
  EXPECT_LE(control.slept, std::chrono::milliseconds(15300));
  EXPECT_EQ(stopState.text(), "The service did not stop within 15 seconds.");

  // Forgets the calls of the wait above, so that what follows is judged on the uninstallation
  // alone.
  control.calls.clear();
  ErrorState state;
  // A service that does not stop in time does not block its removal: the unit goes and the reload
  // still comes last.
  EXPECT_TRUE(uninstallService__service(control, &state)) << state.text();
  EXPECT_EQ(control.calls.back(), "daemon-reload");
  EXPECT_TRUE(control.unitFiles.empty());
}

// The missing unit is noticed before any command is given, so nothing is stopped or disabled.
TEST(ServiceUninstall, NotInstalledFails) {
  test::FakeServiceControl control;
  ErrorState state;
  EXPECT_FALSE(uninstallService__service(control, &state));
  EXPECT_TRUE(control.calls.empty());
  EXPECT_NE(state.text().find("not installed"), std::string::npos);
}

// The real program in a temporary root, with a systemctl that records what
// it is asked.
class VaultdInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    systemctl_ = dir_.File("systemctl");
    std::ofstream script(systemctl_);
    script << "#!/bin/sh\necho \"$@\" >> '" << dir_.File("systemctl.log") << "'\n"
           << "case \"$1\" in is-active) echo inactive; exit 3;; esac\nexit 0\n";
    // Closed before the first run, because the text may still be buffered and Linux refuses to
    // execute a file that is open for writing.
    script.close();
    ::chmod(systemctl_.c_str(), 0755);
    // The program lies in a folder whose name holds a space.
    program_ = dir_.MakeSubdir("Quarnex Tools") + "/vaultd";
    std::filesystem::copy_file(VAULTD_PATH, program_);
    ::chmod(program_.c_str(), 0755);
  }
  // Two environment variables point the program at the temporary root and the fake systemctl, so
  // the machine's own units stay untouched. Single quotes keep the space in the program path from
  // splitting it in the shell.
  test::CommandResult Run(const std::string& option) {
    return test::RunShell("QUARNEX_SYSTEMD_ROOT='" + root_ + "' QUARNEX_SYSTEMCTL='" + systemctl_ + "' '" +
                              program_ + "' " + option,
                          60);
  }
  // A missing file reads as an empty string, so a comparison with expected text fails instead of
  // throwing.
  std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Must stay ahead of root_, whose initialiser already creates a folder in it; members are
  // initialised in the order of declaration.
  test::TempDir dir_{"vaultd-install"};
  std::string root_ = dir_.MakeSubdir("root");
  std::string systemctl_;
  std::string program_;
};

TEST_F(VaultdInstall, InstallWritesTheUnitAndUninstallRemovesIt) {
  const test::CommandResult installed = Run("--install");
  ASSERT_EQ(installed.exitCode, 0) << installed.Describe();
  const std::string unitPath = root_ + "/etc/systemd/system/vaultd.service";
  const std::string unit = Read(unitPath);
  // The newlines on both sides make this match a whole line, so nothing may stand before or after
  // the quoted path.
  EXPECT_NE(unit.find("\nExecStart=\"" + program_ + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
  // Installing only reloads: the unit is neither enabled nor started.
  EXPECT_EQ(Read(dir_.File("systemctl.log")), "daemon-reload\n");

  const test::CommandResult removed = Run("--uninstall");
  ASSERT_EQ(removed.exitCode, 0) << removed.Describe();
  EXPECT_FALSE(std::filesystem::exists(unitPath));
  // The log keeps growing across runs, so its first line still belongs to the installation.
  // Removing the unit is a plain file operation and leaves no line between disable and the last
  // reload.
  EXPECT_EQ(Read(dir_.File("systemctl.log")),
            "daemon-reload\nstop vaultd.service\nis-active vaultd.service\ndisable "
            "vaultd.service\ndaemon-reload\n");

  // With the unit gone a second removal must fail, and unlike an invalid command line it ends with
  // exit code 1.
  const test::CommandResult again = Run("--uninstall");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("The service is not installed"), std::string::npos) << again.err;
}

TEST_F(VaultdInstall, TheUnitPassesSystemdAnalyzeVerify) {
  if (!test::HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const test::CommandResult installed = Run("--install");
  ASSERT_EQ(installed.exitCode, 0) << installed.Describe();
  const std::string unitPath = root_ + "/etc/systemd/system/vaultd.service";
  // verify answers 0 even for settings it ignores: what it says about the
  // unit's own lines is a failure, anything else means it cannot run here.
  const test::CommandResult verified = test::RunCommand({"systemd-analyze", "verify", unitPath}, {}, 60);
  // Success without a word is the only outcome that passes; the lines below sort the others into
  // failures and a skip.
  if (verified.Ok() && verified.err.empty()) return;
  ASSERT_EQ(verified.err.find(unitPath + ":"), std::string::npos) << verified.Describe();
  // verify also looks for the program named by ExecStart. Without quotes the path would end at the
  // space in its folder name, and this message would appear.
  ASSERT_EQ(verified.err.find("is not executable"), std::string::npos) << verified.Describe();
  GTEST_SKIP() << "systemd-analyze cannot check units here: " << verified.err;
}

TEST_F(VaultdInstall, AFailingSystemctlLeavesNoUnit) {
  // Truncating keeps the existing file and its mode, so the new script is executable without
  // another chmod.
  std::ofstream script(systemctl_, std::ios::trunc);
  script << "#!/bin/sh\necho 'System has not been booted with systemd as init system (PID 1).' >&2\nexit 1\n";
  script.close();
  const test::CommandResult installed = Run("--install");
  EXPECT_EQ(installed.exitCode, 1);
  // What systemctl writes to its error output has to reach the user through the program's own.
  EXPECT_NE(installed.err.find("System has not been booted with systemd"), std::string::npos)
      << installed.err;
  // The same undoing as with the fake control, here checked on the real file system.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/systemd/system/vaultd.service"));
}

}  // namespace
}  // namespace qx::service
