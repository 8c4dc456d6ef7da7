// FoundBatchStorage: the storage of a found-file batch a worker thread posts
// to the user-interface thread, handed back to that worker when the
// user-interface thread is done with it instead of freed there.
//
// Why: glibc's allocator gives each thread an arena, and freeing a large
// block (a batch of a thousand pointers is 8 KB) takes the lock of the arena
// it came from. A scan worker preempted while it allocates holds its arena's
// lock, and the user-interface thread that freed the worker's batches waited
// on it: most of the main window's late frames during a deep scan were
// spent in that free(). Handed back, a batch's storage is reused (or freed)
// by the thread that allocated it, and the user-interface thread frees none.
//
//   // worker
//   FoundBatchStorage batch = TakeFoundBatchStorage();
//   batch.files.push_back(file);
//   bridge->Post([batch = std::move(batch)](MainFrameState& f) { f.AddFoundFilesToList(batch.files); });
//   // the callback's destruction (run or dropped) hands the storage back
//
// The quick scan's walk hands its batches back the same way (WalkBatch, whose
// storage holds the files themselves until the user-interface thread moves
// them into the result): BatchReturnList and BatchStorage are the one form
// of both, over the element the batch holds.
//
// Ownership: each worker thread has its own return list (one per element
// type), shared by the
// thread and every batch it handed out; whichever lets go last frees the
// list and the storage in it. A callback never outlives what it touches, and
// nothing is left behind when a session ends mid-scan: its worker is joined
// and its queued callbacks are dropped, and with them the last references.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx {

class CAbstractFile;

// The storage one worker thread gets back, of batches of `T`. Thread-safe.
template <class T>
class BatchReturnList {
 public:
  // Storage beyond this many returned blocks waiting at once is freed by
  // the thread handing it back (a worker that stopped taking, or a very long
  // queue); the list itself never allocates.
  static constexpr size_t kSlots = 64;
  // After a take, the worker keeps at most this many returned blocks for its
  // next batches and frees the rest itself.
  static constexpr size_t kKept = 4;

  // Any thread: keeps `storage` (emptied, capacity kept) for the worker.
  // False when the list was full; the caller then frees it.
  bool GiveBack(std::vector<T>& storage) {
    if (storage.capacity() == 0) return true;
    storage.clear();
    std::lock_guard guard(mutex_);
    if (count_ == kSlots) return false;
    // The slot is empty (moved from and without storage), so this frees
    // nothing on the calling thread.
    slots_[count_++].swap(storage);
    return true;
  }
  // The worker: an empty vector, with the capacity of a returned block when
  // there is one. Returned blocks beyond kKept are freed here, outside the
  // list's lock.
  std::vector<T> Take() {
    std::vector<T> taken;
    std::array<std::vector<T>, kSlots> spare;
    size_t spareCount = 0;
    {
      std::lock_guard guard(mutex_);
      if (count_ > 0) taken.swap(slots_[--count_]);
      while (count_ > kKept) spare[spareCount++].swap(slots_[--count_]);
    }
    // `spare` goes out of scope here, on the worker that allocated its blocks.
    return taken;
  }
  // How many returned blocks wait (for tests).
  size_t Waiting() const {
    std::lock_guard guard(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::vector<T>, kSlots> slots_;
  size_t count_ = 0;
};

// The calling thread's return list of batches of `T` (made on first use,
// released when the thread ends; batches still out keep it alive).
template <class T>
const std::shared_ptr<BatchReturnList<T>>& ThisThreadsBatchReturnList() {
  thread_local std::shared_ptr<BatchReturnList<T>> list = std::make_shared<BatchReturnList<T>>();
  return list;
}

// A batch's elements and the way home of their storage, which its
// destruction hands back (a full list leaves it here, freed with it).
template <class T>
struct BatchStorage {
  BatchStorage() = default;
  BatchStorage(std::vector<T> storage, std::shared_ptr<BatchReturnList<T>> home)
      : files(std::move(storage)), home_(std::move(home)) {}
  BatchStorage(BatchStorage&&) noexcept = default;
  BatchStorage& operator=(const BatchStorage&) = delete;
  BatchStorage& operator=(BatchStorage&&) = delete;
  ~BatchStorage() {
    if (home_) home_->GiveBack(files);
  }

  // On the thread that fills the batch: storage from that thread's list.
  static BatchStorage Take() {
    const std::shared_ptr<BatchReturnList<T>>& home = ThisThreadsBatchReturnList<T>();
    return BatchStorage(home->Take(), home);
  }

  std::vector<T> files;

 protected:
  // For a copyable batch only: a copy gets storage of its own.
  BatchStorage(const BatchStorage& other) : files(other.files), home_(other.home_) {}

 private:
  std::shared_ptr<BatchReturnList<T>> home_;
};

// The deep scan's batches: pointers to files the result already owns.
using FoundBatchReturnList = BatchReturnList<CAbstractFile*>;

// Move-only in spirit: a copy (std::function may copy its callback) gets
// storage of its own and hands that back too.
struct FoundBatchStorage : BatchStorage<CAbstractFile*> {
  using BatchStorage::BatchStorage;
  FoundBatchStorage(BatchStorage&& other) noexcept : BatchStorage(std::move(other)) {}
  FoundBatchStorage(const FoundBatchStorage& other) : BatchStorage(other) {}
  FoundBatchStorage(FoundBatchStorage&&) noexcept = default;
};

// On the thread that fills the batch: storage from that thread's return list.
inline FoundBatchStorage TakeFoundBatchStorage() { return FoundBatchStorage::Take(); }
// The calling thread's return list.
inline const std::shared_ptr<FoundBatchReturnList>& ThisThreadsFoundBatchReturnList() {
  return ThisThreadsBatchReturnList<CAbstractFile*>();
}

}  // namespace qx
