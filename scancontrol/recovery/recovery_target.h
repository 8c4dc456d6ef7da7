// Where a recovered file goes: its results path below the destination
// folder, fitted to the length budget and made into Linux names. The file
// is then created through platform::OutputFolder, which numbers a taken
// name and follows no link.
//
// Results paths come from damaged or hostile disks. Every component is
// cleaned (no "..", no separators, no control characters) and cut to
// NAME_MAX bytes of UTF-8.
//
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

namespace qx {

// Windows' path budget, kept so that results fit the same names everywhere.
inline constexpr int kRecoveryPathBudget = 260;

// The components (folders, then the name) of `resultsPath` below
// `destination`: FitPathToLength with the budget left by the destination,
// in UTF-8, each at most NAME_MAX bytes (a name keeps its extension).
std::vector<std::string> RecoveryTargetComponents(const std::string& destination,
                                                  const std::u16string& resultsPath);

}  // namespace qx
