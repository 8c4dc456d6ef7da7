// One kind of file system the lost-partition search looks for. The deep
// scan's partition finders implement it (the search sits below the deep scan
// and only sees this interface); tests implement it with planted answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/model/abstract_file.h"

namespace qx {

class PartitionProbe {
 public:
  virtual ~PartitionProbe() = default;
  // Whether a file system of this kind starts at `byteOffset` of the searched
  // volume: a new found file whose size is the partition's and whose place
  // holds one extent {first block, length in blocks} in blocks of the
  // searched volume; null when none starts there.
  virtual std::unique_ptr<CAbstractFile> VerifyPartitionAt(uint64_t byteOffset) = 0;
  // A short name of the kind ("FAT", "NTFS", ...), for listings.
  virtual std::string KindName() const = 0;
};

}  // namespace qx
