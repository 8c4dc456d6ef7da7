/*
 * Copies a loosely typed configuration dictionary into plain fields, so that readers need no
 * further lookups or type checks. BuildVolumeSettings runs ReadFilter on the root and, when there
 * is one, again on the nested "hlink" dictionary, which has the same filter keys plus its own.
 * Missing or unreadable numbers fall back to a default and unreadable list items are skipped, so a
 * non-null configuration always gives a result.
 */
#include "service/settings/volume_settings.h"

#include <algorithm>

namespace qx::service {

namespace {

// Returns `absent` itself after a failed read, not `out`, so the result does not depend on what
// the failed call left there. The 4 is the size of `out` and must match its type.
int32_t ReadInt32(const Value* dict, const char* name, int32_t absent) {
  const Value* value = retrieveChild__value(dict, name, std::char_traits<char>::length(name));
  int32_t out = absent;
  if (value == nullptr || !readInt__value(value, &out, 4)) return absent;
  return out;
}

int64_t ReadInt64(const Value* dict, const char* name, int64_t absent) {
  const Value* value = retrieveChild__value(dict, name, std::char_traits<char>::length(name));
  int64_t out = absent;
  if (value == nullptr || !readInt__value(value, &out, 8)) return absent;
  return out;
}

// Only asks for a dictionary-typed child, as arrays are stored that way too. It does not check for
// an array, and "hlink" is fetched through it as well.
const Value* Array(const Value* dict, const char* name) {
  Value* child = nullptr;
  if (!retrieveDict__value(dict, name, std::char_traits<char>::length(name), &child)) return nullptr;
  return child;
}

// "docs\tmp" becomes "docs/tmp"; folders and patterns both pass through here, so they use the same
// separator.
std::string Slashed(const char* text, size_t length) {
  std::string out(text, length);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Appends to the lists without clearing them, so `out` must be freshly made.
void ReadFilter(const Value* dict, FilterSettings* out) {
  out->is_active = ReadInt32(dict, "isActive", 0);
  out->is_updated = ReadInt32(dict, "isUpdated", 0);
  out->disable_analyzer = ReadInt32(dict, "disableAnalyzer", 0);
  if (const Value* folders = Array(dict, "folders")) {
    const uint32_t count = arrayLength__value(folders);
    for (uint32_t i = 0; i < count; ++i) {
      Value* item = nullptr;
      const char* text = nullptr;
      size_t length = 0;
      if (retrieveChildAt__value(folders, i, &item) && readString__value(item, &text, &length)) {
        out->folders.push_back(Slashed(text, length));
      }
    }
  }
  if (const Value* patterns = Array(dict, "patterns")) {
    const Value* flags = Array(dict, "patternsFlags");
    const uint32_t count = arrayLength__value(patterns);
    for (uint32_t i = 0; i < count; ++i) {
      Value* item = nullptr;
      const char* text = nullptr;
      size_t length = 0;
      if (!retrieveChildAt__value(patterns, i, &item) || !readString__value(item, &text, &length)) continue;
      PatternSetting pattern{Slashed(text, length), 3};
      Value* flag = nullptr;
      int32_t value = 3;
      // The flag is looked up by the pattern's index in the stored array, not by its place in the
      // output. With patterns ["a", 5, "b"] and flags [1, 2, 4], the 5 is skipped and "b" still
      // gets 4. A short, missing or unreadable flag list leaves 3.
      if (flags != nullptr && retrieveChildAt__value(flags, i, &flag) && readInt__value(flag, &value, 4)) {
        pattern.flags = value;
      }
      out->patterns.push_back(std::move(pattern));
    }
  }
}

}  // namespace

std::shared_ptr<const VolumeSettings> BuildVolumeSettings(const Value* conf) {
  if (conf == nullptr) return nullptr;
  auto settings = std::make_shared<VolumeSettings>();
  ReadFilter(conf, settings.get());
  if (const Value* hlink = Array(conf, "hlink")) {
    HlinkSettings& h = settings->hlink;
    h.present = true;
    ReadFilter(hlink, &h);
    h.trash = ReadInt32(hlink, "trash", 0);
    // The defaults here repeat the member initialisers of HlinkSettings, so a missing key reads
    // the same as a missing "hlink". Change them together.
    h.limit_time = ReadInt64(hlink, "limitTime", 2419200);
    // The hexadecimal literal is unsigned, so it widens to a positive 2147483648 instead of a
    // negative number.
    h.limit_size = ReadInt64(hlink, "limitSize", 0x80000000);
    h.check_mode = ReadInt32(hlink, "checkMode", 0);
    h.limit_file_size = ReadInt64(hlink, "limitFileSize", 0);
  }
  return settings;
}

}  // namespace qx::service
