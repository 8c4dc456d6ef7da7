// Where a recovered file goes: its results path below the destination
// folder, fitted to the length budget, made into Linux names, and given a
// number when the name is taken.
//
// Results paths come from damaged or hostile disks. Every component is
// cleaned (no "..", no separators, no control characters) and cut to
// NAME_MAX bytes of UTF-8, and the folders are made one by one without
// following a symbolic link, so the target always lies below the
// destination, whatever a folder there points to.
//
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <vector>

namespace qx {

// Windows' path budget, kept so that results fit the same names everywhere.
inline constexpr int kRecoveryPathBudget = 260;
// The highest number tried for a free name.
inline constexpr int kLastUniqueNumber = 6553499;

// The components (folders, then the name) of `resultsPath` below
// `destination`: FitPathToLength with the budget left by the destination,
// in UTF-8, each at most NAME_MAX bytes (a name keeps its extension).
std::vector<std::string> RecoveryTargetComponents(const std::string& destination,
                                                  const std::u16string& resultsPath);

// "name" + number + ".ext" within NAME_MAX bytes (the name is cut, never the
// number or the extension).
std::string NumberedName(const std::string& name, int number);

struct RecoveryTarget {
  std::string path;      // the file to create; empty on failure
  std::u16string error;  // why there is none ("Error: ...")
};

// Makes the folders of `components` below `destination` (none through a
// symbolic link) and picks the name: the results name when it is free, else
// the first free numbered name from 1 to kLastUniqueNumber.
RecoveryTarget PrepareRecoveryTarget(const std::string& destination,
                                     const std::vector<std::string>& components);

}  // namespace qx
