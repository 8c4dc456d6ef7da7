// WalkBatch: found files a file-system walk hands to the user-interface
// thread. The batch owns its files until UiAppendFoundBatch moves them into
// the scan result; a batch that is dropped on the way (a failed post, a
// closed bridge, no current result) frees them. Deep-scan batches, whose
// files the result already owns, are a different type on purpose.
//
// A batch a walk posts is made with TakeWalkBatch: its storage comes from
// the walking thread's return list and goes back there once the
// user-interface thread has emptied it (see found_batch_storage.h), so that
// thread frees no block the walk allocated. A batch made otherwise (the rest
// a walk returns to its own caller) frees its storage where it is destroyed.
#pragma once

#include <memory>
#include <vector>

#include "session/found_batch_storage.h"
#include "storage/model/abstract_file.h"
#include "storage/model/file_array.h"

namespace qx {

using WalkBatchStorage = BatchStorage<std::unique_ptr<CAbstractFile>>;

struct WalkBatch : WalkBatchStorage {
  WalkBatch() = default;
  explicit WalkBatch(WalkBatchStorage&& storage) : WalkBatchStorage(std::move(storage)) {}
  WalkBatch(const WalkBatch&) = delete;
  WalkBatch& operator=(const WalkBatch&) = delete;

  bool empty() const { return files.empty(); }
  size_t size() const { return files.size(); }
};

// On the walking thread: an empty batch in storage from its return list.
inline std::shared_ptr<WalkBatch> TakeWalkBatch() { return std::make_shared<WalkBatch>(WalkBatchStorage::Take()); }

}  // namespace qx
