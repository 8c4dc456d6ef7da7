// The file types the deep scan leaves out, as the preferences window reads
// and writes them: the profile value "ExcludeList" of group "Preferences"
// ("xml;html" when absent), split exactly as the deep scan splits it, and
// the types the window offers (every extension the deep scan recognises,
// once each, in code-unit order).
//
// GUI thread only (the profile is the creator's QSettings).
#pragma once

#include <QSettings>
#include <string>
#include <vector>

namespace qx {

// ExtensionsByCategory without duplicates, in ordinal (code-unit) order
// (made once: the table is constant).
const std::vector<std::u16string>& OfferedTypes();

// The excluded types stored in `profile`, split as the deep scan splits them
// (empty pieces skipped, nothing trimmed, case kept).
std::vector<std::u16string> LoadExcludedTypes(QSettings& profile);

// Writes `unticked` (in display order) as "ExcludeList", each type followed by
// ";" (the empty text when there is none), and syncs the profile. False when
// the file could not be written: a log record names it, and the profile
// keeps the value it had, so the next scan never reads a list that is not
// on disk.
bool SaveExcludedTypes(QSettings& profile, const std::vector<std::u16string>& unticked);

}  // namespace qx
