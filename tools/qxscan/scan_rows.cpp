/*
 * Turns a scan result into text and back. Printing writes the header lines and then one row per
 * file; parsing goes line by line, gives each key to ParseHeader until a line starting with
 * "group" and a tab appears, and takes each later line that is not empty as a file row. The
 * helpers for extents, places, numbers and escapes mirror each other, so a change of notation on
 * one side needs the same change on the other. Parse helpers answer false, which ParseScanRows
 * turns into null and a message.
 */
#include "tools/qxscan/scan_rows.h"

#include <charconv>
#include <cinttypes>
#include <sstream>
#include <vector>

#include "platform/text/text_codec.h"

namespace qxscan {
namespace {

using qx::CAbstractFile;
using qx::CAbstractFilePlace;
using qx::CScannerRezult;

// An extent at 100 of length 8 followed by a hole of length 4 gives "100+8,hole+4". The two
// reserved start values are written as words, and no extents give "-", so the column is never
// empty.
std::string ExtentsText(const CAbstractFilePlace& place) {
  if (place.extents.empty()) return "-";
  std::string text;
  for (const qx::FileExtent& extent : place.extents) {
    if (!text.empty()) text += ',';
    text += extent.start == qx::kHoleStart      ? std::string("hole")
            : extent.start == qx::kMissingStart ? std::string("missing")
                                                : std::to_string(extent.start);
    text += '+' + std::to_string(extent.length);
  }
  return text;
}

// Always gives two columns, which keeps a file row at eight. A null place is "-" in both, while a
// place without extents still shows its unit, so the two cases stay apart when read back.
std::string PlaceText(const CAbstractFilePlace* place) {
  if (!place) return "-\t-";
  return std::to_string(place->unit) + "\t" + ExtentsText(*place);
}

// Seventeen significant digits are enough for a double to read back as the same value; 0.1, for
// example, prints as 0.10000000000000001.
std::string DoubleText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Empty pieces are kept: "a,,b" gives three parts and an empty line gives one empty part. A stray
// tab therefore changes the column count and is noticed by the caller.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = line.find(separator, start);
    parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The disk key is printed as it was loaded, so a hostile key could add lines
// or columns: control characters print as \xHH and a backslash as \\.
std::string EscapeText(const std::string& utf8) {
  std::string text;
  // The byte must be unsigned: as a signed char, the bytes of a multi-byte character would be
  // negative, pass the test below 0x20 and be escaped.
  for (unsigned char c : utf8) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

bool UnescapeText(const std::string& text, std::string& utf8) {
  utf8.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      utf8 += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      utf8 += '\\';
      ++i;
      continue;
    }
    unsigned value = 0;
    // With i on the backslash the two digits are at i + 2 and i + 3, so i + 3 must still be inside
    // the text. Both digits have to be consumed: "\x0a" gives 10, while "\x0g" stops after one and
    // is refused.
    if (i + 3 >= text.size() || text[i + 1] != 'x' ||
        std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr != text.data() + i + 4)
      return false;
    utf8 += static_cast<char>(value);
    i += 3;
  }
  return true;
}

// The whole text must be the number: an empty text, "12x", a leading blank or a value too large
// for T is refused, and so is "-1" for an unsigned T.
template <class T>
bool ParseNumber(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // For an empty text strtod leaves end at the start, which is also the text's end, so emptiness
  // needs its own test.
  return !text.empty() && end == text.c_str() + text.size();
}

bool ParsePlace(const std::string& unit, const std::string& extents,
                std::unique_ptr<CAbstractFilePlace>& place) {
  // A unit of "-" means no place: the extents must be "-" too, and `place` is left as it came.
  if (unit == "-") return extents == "-";
  auto parsed = std::make_unique<CAbstractFilePlace>();
  if (!ParseNumber(unit, parsed->unit) || parsed->unit > 1) return false;
  if (extents != "-") {
    for (const std::string& item : Split(extents, ',')) {
      size_t plus = item.find('+');
      if (plus == std::string::npos) return false;
      qx::FileExtent extent;
      std::string start = item.substr(0, plus);
      if (start == "hole")
        extent.start = qx::kHoleStart;
      else if (start == "missing")
        extent.start = qx::kMissingStart;
      else if (!ParseNumber(start, extent.start))
        return false;
      if (!ParseNumber(item.substr(plus + 1), extent.length)) return false;
      parsed->extents.push_back(extent);
    }
  }
  // Handed over after each extent has parsed, so a failure never leaves a half-filled place with
  // the caller.
  place = std::move(parsed);
  return true;
}

bool ParseHeader(CScannerRezult& result, const std::string& key, const std::string& value) {
  if (key == "schema" || key == "files" || key == "deep_scanner") return true;  // derived, not set
  if (key == "kind") return ParseNumber(value, result.kind);
  if (key == "completed") return ParseNumber(value, result.completed);
  if (key == "fs_offset") return ParseNumber(value, result.fsOffset);
  if (key == "fs_size") return ParseNumber(value, result.fsSize);
  if (key == "disk_key") {
    std::string utf8;
    if (!UnescapeText(value, utf8)) return false;
    result.diskKey = qx::Utf8ToUtf16(utf8);
    return true;
  }
  if (key == "resume_extent") return ParseNumber(value, result.resumeExtent);
  if (key == "resume_offset") return ParseNumber(value, result.resumeOffset);
  if (key == "bytes_scanned") return ParseDouble(value, result.bytesScanned);
  if (key == "elapsed_seconds") return ParseDouble(value, result.elapsedSeconds);
  if (key == "area") {
    auto parts = Split(value, '\t');
    // A missing area is printed as a single "-", without the tab of the two-column form, so it has
    // its own test. A present area has a tab inside its value, which is why ParseScanRows cuts a
    // header line at its first tab.
    if (value == "-") {
      result.area.reset();
      return true;
    }
    return parts.size() == 2 && ParsePlace(parts[0], parts[1], result.area);
  }
  if (key == "lost_partitions") {
    if (value == "-") return true;
    for (const std::string& item : Split(value, ',')) {
      uint64_t offset;
      if (!ParseNumber(item, offset)) return false;
      result.AddLostPartitionOffset(offset);
    }
    return true;
  }
  // An unknown key is an error and ends the parse, so a header line added to PrintScanRows must be
  // handled here as well.
  return false;
}

}  // namespace

void PrintScanRows(std::FILE* out, const CScannerRezult& result, uint32_t schema) {
  std::string lost;
  for (const qx::CVarObj& offset : result.lostPartitionOffsets) {
    if (!lost.empty()) lost += ',';
    lost += std::to_string(offset.value);
  }
  std::fprintf(out, "schema\t%" PRIu32 "\n", schema);
  std::fprintf(out, "kind\t%" PRIu32 "\n", result.kind);
  std::fprintf(out, "completed\t%" PRIu32 "\n", result.completed);
  std::fprintf(out, "fs_offset\t%" PRIu64 "\n", result.fsOffset);
  std::fprintf(out, "fs_size\t%" PRIu64 "\n", result.fsSize);
  std::fprintf(out, "disk_key\t%s\n", EscapeText(qx::Utf16ToUtf8(result.diskKey)).c_str());
  std::fprintf(out, "resume_extent\t%" PRIu32 "\n", result.resumeExtent);
  std::fprintf(out, "resume_offset\t%" PRIu64 "\n", result.resumeOffset);
  std::fprintf(out, "bytes_scanned\t%s\n", DoubleText(result.bytesScanned).c_str());
  std::fprintf(out, "elapsed_seconds\t%s\n", DoubleText(result.elapsedSeconds).c_str());
  std::fprintf(out, "area\t%s\n", result.area ? PlaceText(result.area.get()).c_str() : "-");
  std::fprintf(out, "lost_partitions\t%s\n", lost.empty() ? "-" : lost.c_str());
  std::fprintf(out, "deep_scanner\t%s\n",
               result.GetDeepScanner() ? result.GetDeepScanner()->GetRuntimeClass().className : "-");
  std::fprintf(out, "files\t%zu\n", result.files.size());
  std::fprintf(out, "\ngroup\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n");
  for (const auto& file : result.files) {
    std::fprintf(out, "%u\t%u\t%u\t%" PRIu64 "\t%" PRId64 "\t%s\t%s\n", file->group, file->deleted,
                 file->condition, file->size, file->time, qx::Utf16ToUtf8(file->GetPath()).c_str(),
                 PlaceText(file->place.get()).c_str());
  }
}

std::unique_ptr<CScannerRezult> ParseScanRows(const std::string& text, std::string* error) {
  auto result = std::make_unique<CScannerRezult>();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool inRows = false;
  // Returns nullptr so that a failing step can be written as one return. `error` is written
  // without a test, so it must point to a string; the line number counts blank lines too.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return nullptr;
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    if (line.rfind("group\t", 0) == 0) {
      inRows = true;
      continue;
    }
    auto parts = Split(line, '\t');
    if (!inRows) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) return fail("expected key<TAB>value");
      if (!ParseHeader(*result, line.substr(0, tab), line.substr(tab + 1))) return fail("bad header line");
      continue;
    }
    if (parts.size() != 8) return fail("expected 8 tab-separated columns");
    auto file = std::make_unique<CAbstractFile>();
    // Read into a wider type and range-checked before the casts below; a condition of 300 is
    // refused here, where a bare cast to a byte would make it 44.
    unsigned group, deleted, condition;
    if (!ParseNumber(parts[0], group) || group >= qx::kFoundFileGroupCount) return fail("bad group");
    if (!ParseNumber(parts[1], deleted) || deleted > 1) return fail("bad deleted flag");
    if (!ParseNumber(parts[2], condition) || condition > 255) return fail("bad condition");
    if (!ParseNumber(parts[3], file->size)) return fail("bad size");
    if (!ParseNumber(parts[4], file->time)) return fail("bad time");
    file->group = static_cast<uint8_t>(group);
    file->deleted = static_cast<uint8_t>(deleted);
    file->condition = static_cast<uint8_t>(condition);
    file->SetPath(qx::Utf8ToUtf16(parts[5]));
    if (!ParsePlace(parts[6], parts[7], file->place)) return fail("bad unit or extents");
    result->AppendFile(std::move(file));
  }
  return result;
}

}  // namespace qxscan
