// The check that recovered files never land on the device they are
// recovered from: writing there would overwrite the very free space that
// holds the deleted data. Devices are compared (see platform/storage_overlap.h),
// not path texts.
#pragma once

#include <string>

namespace qx {

class CAbstractFileSystem;

// Empty when `destination` may receive files read through `fs`; otherwise
// the reason as an error text ("Error: ..."): the folder does not exist or
// is not a folder, or it lies on the storage being read.
std::u16string RecoveryDestinationProblem(const CAbstractFileSystem& fs, const std::string& destination);

}  // namespace qx
