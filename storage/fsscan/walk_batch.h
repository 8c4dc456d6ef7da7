// WalkBatch: found files a file-system walk hands to the user-interface
// thread. The batch owns its files until UiAppendFoundBatch moves them into
// the scan result; a batch that is dropped on the way (a failed post, a
// closed bridge, no current result) frees them. Deep-scan batches, whose
// files the result already owns, are a different type on purpose.
#pragma once

#include <memory>
#include <vector>

#include "storage/model/abstract_file.h"
#include "storage/model/file_array.h"

namespace qx {

struct WalkBatch {
  FileArray files;

  bool empty() const { return files.empty(); }
  size_t size() const { return files.size(); }
};

}  // namespace qx
