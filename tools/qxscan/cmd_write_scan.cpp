// qxscan write-scan OUT [ROWS]: a test helper (hidden from --help) that builds
// a saved scan from the text form scan-info prints (scan_rows.h), read from
// the file ROWS or from standard input, and saves it at OUT.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "storage/model/saved_scan.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/scan_rows.h"

namespace qxscan {
namespace {

int RunWriteScan(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return FailUsage("write-scan");
  std::string text;
  if (args.size() == 2 && args[1] != "-") {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return Fail("cannot read " + args[1]);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::string error;
  auto result = ParseScanRows(text, &error);
  if (!result) return Fail(error);
  if (!qx::SaveObjectToFile(*result, args[0], &error)) return Fail(error);
  return 0;
}

const CommandRegistration registration({"write-scan", "OUT [ROWS]",
                                        "write a saved scan from scan-info rows (tests)", true,
                                        RunWriteScan});

}  // namespace
}  // namespace qxscan
