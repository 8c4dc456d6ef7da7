// qxscan: a headless driver of the engine for tests and benchmarks.
// Output is plain text for scripts: tab-separated rows under a header line;
// errors go to stderr with a non-zero exit.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/error/log_sink.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out, "usage: qxscan COMMAND [ARGS...]\n\ncommands:\n");
  std::fprintf(out, "  %-16s %s\n", "--help", "show this text");
  for (const Command& command : AllCommands()) {
    if (command.hidden) continue;
    std::fprintf(out, "  %-16s %s\n", command.name.c_str(), command.summary.c_str());
    if (!command.usage.empty())
      std::fprintf(out, "  %-16s   qxscan %s %s\n", "", command.name.c_str(), command.usage.c_str());
  }
}

}  // namespace

const std::vector<Command>& AllCommands() { return Registry(); }

CommandRegistration::CommandRegistration(Command command) { Registry().push_back(std::move(command)); }

int Fail(std::string_view text) {
  std::fprintf(stderr, "qxscan: %.*s\n", static_cast<int>(text.size()), text.data());
  return 2;
}

int FailUsage(std::string_view name) {
  for (const Command& command : AllCommands())
    if (command.name == name) return Fail("usage: qxscan " + command.name + " " + command.usage);
  return Fail("usage: qxscan " + std::string(name));
}

}  // namespace qxscan

int main(int argc, char** argv) {
  using namespace qxscan;
  // Standard error here is read by people and scripts: one record a line.
  qx::setProgramRecordLayout__log(qx::ProgramRecordLayout::kLines);
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : AllCommands()) {
    if (command.name != name) continue;
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        std::printf("usage: qxscan %s %s\n\n%s\n", command.name.c_str(), command.usage.c_str(),
                    command.summary.c_str());
        return 0;
      }
    }
    // Commands report their own errors; whatever still escapes one (a path
    // the library refuses, memory) ends it with a clear line, not an abort.
    try {
      return command.run(args);
    } catch (const std::bad_alloc&) {
      return Fail(name + ": not enough memory");
    } catch (const std::exception& e) {
      return Fail(name + ": " + e.what());
    }
  }
  return Fail("unknown command '" + name + "' (see qxscan --help)");
}
