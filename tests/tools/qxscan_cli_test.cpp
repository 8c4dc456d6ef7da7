// The driver's own contract: help, version, and errors on stderr with a
// non-zero exit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "quarnex/version.h"

namespace {

// Runs the qxscan program through a shell and checks its exit status and standard output. Each
// test hands one argument string to RunQxscan and judges the Outcome it gets back.
struct Outcome {
  int exitCode;
  std::string out;
};

Outcome RunQxscan(const std::string& arguments) {
  std::string command = std::string(QXSCAN_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  Outcome outcome{-1, {}};
  if (!pipe) return outcome;
  std::array<char, 4096> buffer{};
  // Reads to the end before pclose, so the program is never left writing to a closed pipe.
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
  int status = pclose(pipe);
  // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
  // WEXITSTATUS takes the 2 out.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(QxscanCli, VersionPrintsTheBuiltInVersion) {
  Outcome outcome = RunQxscan("version");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string("qxscan ") + QUARNEX_VERSION_TEXT + "\n");
}

TEST(QxscanCli, HelpListsTheCommands) {
  Outcome outcome = RunQxscan("--help");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_NE(outcome.out.find("version"), std::string::npos);
}

TEST(QxscanCli, UnknownCommandsAndStrayArgumentsFail) {
  EXPECT_NE(RunQxscan("no-such-command").exitCode, 0);
  EXPECT_NE(RunQxscan("version extra").exitCode, 0);
  EXPECT_NE(RunQxscan("").exitCode, 0);
}

}  // namespace
