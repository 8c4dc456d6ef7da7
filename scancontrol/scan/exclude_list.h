// The extensions the deep scan leaves out: the profile's "ExcludeList" of
// section "Preferences" ("xml;html" when absent), split at ';'.
//
// Thread-safety: LoadExcludeList runs as a deep scan starts, before the
// scanner reads the list; one scan runs at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qx {

// The profile's default when it holds no "ExcludeList".
inline constexpr char16_t kDefaultExcludeList[] = u"xml;html";

// The process-wide list (extensions without the dot) the deep scanner reads.
std::vector<std::u16string>& ExcludedExtensions();

// Tokens of `setting` in order, empty ones skipped, each kept as it stands
// (no trimming, no case change: "JPG" does not leave out "jpg").
std::vector<std::u16string> SplitExcludeList(const std::u16string& setting);

// Refills ExcludedExtensions from the profile value (the default when the
// profile has none).
void LoadExcludeList(const std::optional<std::u16string>& profileValue);

}  // namespace qx
