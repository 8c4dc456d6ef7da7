/*
 * Holds the shared naming defaults and cleans names read from disk byte by byte.
 */
#include "storage/fat/fat_naming.h"

namespace qx {

const Fat32NamingOptions& DefaultFat32NamingOptions() {
  static const Fat32NamingOptions options;
  return options;
}

std::string SanitizeFatPathComponent(std::string_view name) {
  if (name.empty()) return "_";
  if (name == ".") return "_";
  if (name == "..") return "__";
  std::string clean(name);
  for (char& c : clean) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be replaced.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\' || c == '/') c = '_';
  }
  return clean;
}

}  // namespace qx
