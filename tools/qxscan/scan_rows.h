// The text form of a saved scan that `scan-info` prints and the hidden
// `write-scan` reads back: "key<TAB>value" header lines, a blank line, then a
// header row and one tab-separated row per found file:
//
//   group deleted condition size time path unit extents
//
// `time` is seconds since 1970 UTC, `unit` is 0/1 or "-" without a place,
// `extents` is "start+length" joined by commas ("hole" for a hole's start),
// "-" when the place has none. Paths are UTF-8; found paths hold no tab or
// line break (they are cleaned of control characters). The disk key, which a
// load does not clean, prints control characters as \xHH and a backslash as
// \\; write-scan reads that form back.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "storage/model/scanner_rezult.h"

namespace qxscan {

void PrintScanRows(std::FILE* out, const qx::CScannerRezult& result, uint32_t schema);

// Builds a result from the text; on a malformed line returns null and sets
// `error` to one line naming it.
std::unique_ptr<qx::CScannerRezult> ParseScanRows(const std::string& text, std::string* error);

}  // namespace qxscan
