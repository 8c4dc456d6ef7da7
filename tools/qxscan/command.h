// The subcommands of the headless driver. Each subcommand lives in its own
// source file and registers itself with a static QxscanCommandRegistration, so
// adding one touches no other file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxscan {

struct Command {
  std::string name;
  std::string usage;    // one line: arguments after the name
  std::string summary;  // one line shown by --help
  bool hidden = false;  // test-only commands stay out of --help
  int (*run)(const std::vector<std::string>& args) = nullptr;
};

const std::vector<Command>& AllCommands();

struct CommandRegistration {
  explicit CommandRegistration(Command command);
};

// Prints "qxscan: <text>" on stderr and returns the exit code for a usage or
// input error, so commands can `return Fail(...)`.
int Fail(std::string_view text);

// Fail with the command's registered usage line: "usage: qxscan NAME USAGE".
int FailUsage(std::string_view name);

}  // namespace qxscan
