// The found-file array form, used by the scan result and the deep scanner:
// u8 presence (1 = no array), then when present an i32 count (four raw bytes)
// and every found file in the CAbstractFile form, in array order.
//
// Progress: when CurrentProgressContext() is set, reports 0 before the first
// file and i * 100 / count after the file with index i whenever i is a
// multiple of 500 (1001 files report 0, 0, 49, 99).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "storage/model/abstract_file.h"

namespace qx {

class Archive;

using FileArray = std::vector<std::unique_ptr<CAbstractFile>>;

// The nullable form (the deep scanner's arrays). Loading an absent array
// resets `array`; a present one replaces what it held.
void SerializeFileArray(Archive& ar, std::unique_ptr<FileArray>& array);

// Storing and loading an array that always exists (the scan result's files).
// The caller holds whatever lock guards `files`.
void StoreFileArray(Archive& ar, const FileArray& files);
// Refuses an absent array with ArchiveError.
FileArray LoadFileArray(Archive& ar);

}  // namespace qx
