/*
 * Registers a command that prints the program's version text and exits 0, or refuses any argument
 * with exit code 2.
 */
#include <cstdio>

#include "quarnex/version.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

int RunVersion(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("version takes no arguments");
  std::printf("qxscan %s\n", QUARNEX_VERSION_TEXT);
  return 0;
}

const CommandRegistration registration({"version", "", "print the program version", false, RunVersion});

}  // namespace
}  // namespace qxscan
