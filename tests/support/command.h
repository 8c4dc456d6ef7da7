// Running external tools from tests: the image makers (mkfs.*, mtools,
// sfdisk, debugfs), the reference walkers (fls) and our own qxscan driver.
// Commands run without a shell, so file names need no quoting.
#pragma once

#include <string>
#include <vector>

namespace qx::test {

struct CommandResult {
  int exitCode = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
  bool timedOut = false;

  bool Ok() const { return exitCode == 0; }
  // "exit N: <stderr>" for assertion messages.
  std::string Describe() const;
};

// Runs argv[0] (searched in PATH) with the given arguments. `input` is fed to
// its standard input. A command that runs longer than `timeoutSeconds` is
// killed and reported with timedOut set, so a hanging tool fails one test
// instead of the whole run.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         int timeoutSeconds = 120);

// Runs `script` with /bin/sh -c, for the rare pipeline a test needs.
CommandResult RunShell(const std::string& script, int timeoutSeconds = 120);

// Runs the qxscan driver. Suites pass QXSCAN_PATH, which is only defined for
// test executables, not for this library.
CommandResult RunQxscan(const std::string& qxscanPath, const std::vector<std::string>& arguments,
                        int timeoutSeconds = 120);

// True when `program` is found in PATH (or is an executable path).
bool HaveTool(const std::string& program);

// Splits tab-separated output into rows of fields; an empty trailing line is dropped.
std::vector<std::vector<std::string>> SplitTsv(const std::string& text);

}  // namespace qx::test
