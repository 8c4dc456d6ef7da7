#include "storage/engine/found_batch_storage.h"

#include <utility>

namespace qx {

bool FoundBatchReturnList::GiveBack(std::vector<CAbstractFile*>& storage) {
  if (storage.capacity() == 0) return true;
  storage.clear();
  std::lock_guard guard(mutex_);
  if (count_ == kSlots) return false;
  // The slot is empty (moved from and without storage), so this frees
  // nothing on the calling thread.
  slots_[count_++].swap(storage);
  return true;
}

std::vector<CAbstractFile*> FoundBatchReturnList::Take() {
  std::vector<CAbstractFile*> taken;
  std::array<std::vector<CAbstractFile*>, kSlots> spare;
  size_t spareCount = 0;
  {
    std::lock_guard guard(mutex_);
    if (count_ > 0) taken.swap(slots_[--count_]);
    while (count_ > kKept) spare[spareCount++].swap(slots_[--count_]);
  }
  // `spare` goes out of scope here, on the worker that allocated its blocks.
  return taken;
}

size_t FoundBatchReturnList::Waiting() const {
  std::lock_guard guard(mutex_);
  return count_;
}

FoundBatchStorage::~FoundBatchStorage() {
  // A full list leaves the storage in `files`, freed here.
  if (home_) home_->GiveBack(files);
}

FoundBatchStorage TakeFoundBatchStorage() {
  const std::shared_ptr<FoundBatchReturnList>& home = ThisThreadsFoundBatchReturnList();
  return FoundBatchStorage(home->Take(), home);
}

const std::shared_ptr<FoundBatchReturnList>& ThisThreadsFoundBatchReturnList() {
  thread_local std::shared_ptr<FoundBatchReturnList> list = std::make_shared<FoundBatchReturnList>();
  return list;
}

}  // namespace qx
