// The filter of a protected volume: which record paths ("/Users/a/b.txt",
// always with a leading '/') the vault records, by the volume's configured
// folders and exclusion patterns (VolumeSettings).
//
// Configured folders are compared byte for byte (case-sensitive); one
// trailing separator of a configured folder is ignored ("/" stays "/"), so
// "/Users/" covers "/Users/a". The hidden folder ".zentavo" is never
// protected, but ".zentavo2" is an ordinary name.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "service/settings/volume_settings.h"

namespace qx::service {

// Pattern flags: the pattern applies to the item's own name (files), to
// folder names, or to the whole path.
inline constexpr int32_t kPatternOwnName = 1;
inline constexpr int32_t kPatternFolders = 2;
inline constexpr int32_t kPatternWholePath = 4;

// The verdict of the event being processed: non-zero when protected.
struct FilterResult {
  int verdict = 0;
};

// 0 when `text` matches `pattern`: '?' is any one character, '*' any run of
// characters (also none), '/' and '\' match each other, everything else
// matches only itself. Linear in practice (no exponential backtracking).
int matchGlob__filter(std::string_view pattern, std::string_view text);

// The configured folder that covers `path` (the longest; of equally long
// ones the first), or null when none does or a whole-path pattern matches.
const std::string* findFolder__filter(const FilterSettings& settings, std::string_view path);

// True when `path` lies in a configured folder and no pattern excludes one
// of its components below that folder.
bool passesPatterns__filter(std::string_view path, const FilterSettings& settings, bool isFolder);

// True for "/.zentavo" and everything below it.
bool isHiddenFolder__filter(std::string_view path);

// Sets the verdict: 0 for the hidden folder and for paths the settings do
// not protect (also without settings).
void filterPath__filter(FilterResult& result, const VolumeSettings* settings, bool isFolder,
                        std::string_view path);

}  // namespace qx::service
