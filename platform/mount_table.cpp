/*
 * Turns the text of a mountinfo table into MountEntry records and finds the mount of a given
 * volume among them. ReadMountTable loads a file and passes its text to ParseMountInfo, which
 * splits each line on blanks before decoding escapes, so an escaped space cannot break a field.
 * Lines that do not fit the layout are skipped without an error.
 */
#include "platform/mount_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace qx::platform {
namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string DecodeOctalEscapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space. A first digit of at most 3 keeps
        // the value within one byte; other backslashes are copied as they are.
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into line, so its text must outlive them. Runs of blanks yield no empty fields.
std::vector<std::string_view> SplitOnBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// Compares whole entries between commas, so "ro" is not found in "errors=remount-ro".
bool HasOption(std::string_view options, std::string_view wanted) {
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t comma = options.find(',', pos);
    if (comma == std::string_view::npos) comma = options.size();
    if (options.substr(pos, comma - pos) == wanted) return true;
    pos = comma + 1;
  }
  return false;
}

bool ParseDeviceNumbers(std::string_view field, uint32_t& major, uint32_t& minor) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const char* begin = field.data();
  auto first = std::from_chars(begin, begin + colon, major);
  // Each number must fill its side of the colon: "8:1" passes, "8:" and "8:1x" fail.
  if (first.ec != std::errc() || first.ptr != begin + colon) return false;
  auto second = std::from_chars(begin + colon + 1, begin + field.size(), minor);
  return second.ec == std::errc() && second.ptr == begin + field.size();
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = SplitOnBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Without a "-" the separator equals the field count and the line is skipped. With "-" at
    // index 7 of 10 fields, type and source are 8 and 9, and the super options are empty.
    if (fields.size() < 6 || separator + 2 >= fields.size()) continue;
    MountEntry entry;
    if (!ParseDeviceNumbers(fields[2], entry.major, entry.minor)) continue;
    entry.root = DecodeOctalEscapes(fields[3]);
    entry.mountPoint = DecodeOctalEscapes(fields[4]);
    entry.fileSystemType = DecodeOctalEscapes(fields[separator + 1]);
    entry.source = DecodeOctalEscapes(fields[separator + 2]);
    const std::string_view superOptions =
        separator + 3 < fields.size() ? fields[separator + 3] : std::string_view();
    // Either the mount or the file system beneath it can be read-only, so both lists count.
    entry.readOnly = HasOption(fields[5], "ro") || HasOption(superOptions, "ro");
    table.push_back(std::move(entry));
  }
  return table;
}

std::optional<std::vector<MountEntry>> ReadMountTable(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  // Only a read error counts as failure; an empty file gives an empty table.
  if (file.bad()) return std::nullopt;
  return ParseMountInfo(text.str());
}

// Device numbers are tried over the whole table before the source name is. Requiring root "/"
// passes over bind mounts of a subfolder.
std::optional<MountEntry> FindVolumeMount(const std::vector<MountEntry>& table, uint32_t major,
                                          uint32_t minor, std::string_view devNode) {
  for (const MountEntry& entry : table)
    if (entry.root == "/" && entry.major == major && entry.minor == minor) return entry;
  if (!devNode.empty())
    for (const MountEntry& entry : table)
      if (entry.root == "/" && entry.source == devNode) return entry;
  return std::nullopt;
}

}  // namespace qx::platform
