// The checks that nothing the program writes lands on the storage it reads:
// recovering there would overwrite the very free space that holds the
// deleted data, and saving a scan or an image there could destroy what is
// being rescued. Devices and byte ranges are compared (see
// platform/storage_overlap.h), not path texts.
//
// Thread-safe: every call reads sysfs and the mount table afresh.
#pragma once

#include <string>
#include <vector>

#include "platform/storage_overlap.h"

namespace qx {

class CAbstractFileSystem;

// What reading through `fs` reads: the storage under its image, narrowed to
// the bytes of the file system itself (a partition of a disk, a file system
// inside a disk image).
std::vector<platform::StoragePiece> SourceStorage(const CAbstractFileSystem& fs);

// Empty when files may be written below the existing folder `folder` while
// `source` is read; otherwise the reason in one line: the folder does not
// exist or is not a folder, or it lies on the storage being read.
std::string DestinationFolderProblem(const std::vector<platform::StoragePiece>& source,
                                     const std::string& folder);

// Makes the folder `folder` where it is missing, after checking its nearest
// existing ancestor (even making a folder writes to the device that holds
// it), then checks the folder itself. Empty on success, else the reason.
std::string MakeDestinationFolder(const std::vector<platform::StoragePiece>& source,
                                  const std::string& folder);

// Empty when one file (a saved scan, a disk image) may be written at `path`
// while `source` is read: its folder passes DestinationFolderProblem, and
// `path` is not itself something being read; otherwise the reason.
std::string OutputFileProblem(const std::vector<platform::StoragePiece>& source, const std::string& path);

// DestinationFolderProblem for files read through `fs`, as an error text
// ("Error: ...") for the recovery's report.
std::u16string RecoveryDestinationProblem(const CAbstractFileSystem& fs, const std::string& destination);

}  // namespace qx
