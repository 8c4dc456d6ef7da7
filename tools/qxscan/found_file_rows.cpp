/*
 * Builds one tab-separated row for a found file, in the header's column order; the header ends its
 * own line, while the row leaves the newline to its caller.
 */
#include "tools/qxscan/found_file_rows.h"

#include "platform/text/text_codec.h"

namespace qxscan {

void PrintFoundFileHeader(std::FILE* out) {
  std::fputs("group\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n", out);
}

std::string FoundFileRow(const qx::CAbstractFile& file) {
  std::string row = std::to_string(file.group) + "\t" + std::to_string(file.deleted) + "\t" +
                    std::to_string(file.condition) + "\t" + std::to_string(file.size) + "\t" +
                    std::to_string(file.time) + "\t";
  std::string path = qx::Utf16ToUtf8(file.GetPath());
  // A tab or newline inside a name would break the row apart.
  for (char& c : path)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  row += path + "\t";
  // A file without a place still fills both last columns, so the row keeps its eight fields.
  if (!file.place) return row + "-\t-";
  row += std::to_string(file.place->unit) + "\t";
  if (file.place->extents.empty()) return row + "-";
  bool first = true;
  for (const qx::FileExtent& extent : file.place->extents) {
    if (!first) row += ',';
    first = false;
    // Hole and missing starts are marker values, so they are tested before a number is printed: 8
    // units at 100, then a hole of 4, give "100+8,hole+4".
    row += extent.start == qx::kHoleStart      ? std::string("hole")
           : extent.start == qx::kMissingStart ? std::string("missing")
                                               : std::to_string(extent.start);
    row += '+' + std::to_string(extent.length);
  }
  return row;
}

}  // namespace qxscan
