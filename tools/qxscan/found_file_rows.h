// The row form of found files that the driver's listing commands print:
// a header line, then one tab-separated row per file.
//
//   group  deleted  condition  size  time  path  unit  extents
//
// time is seconds since 1970 UTC; path is UTF-8 with the results' backslashes;
// extents are "start+length" joined by ',' in the place's unit ("hole+length"
// for a hole, "-" for no place).
#pragma once

#include <cstdio>
#include <string>

#include "storage/model/abstract_file.h"

namespace qxscan {

void PrintFoundFileHeader(std::FILE* out);
std::string FoundFileRow(const qx::CAbstractFile& file);

}  // namespace qxscan
