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
// Ownership: each worker thread has its own return list, shared by the
// thread and every batch it handed out; whichever lets go last frees the
// list and the storage in it. A callback never outlives what it touches, and
// nothing is left behind when a session ends mid-scan: its worker is joined
// and its queued callbacks are dropped, and with them the last references.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

class CAbstractFile;

// The storage one worker thread gets back. Thread-safe.
class FoundBatchReturnList {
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
  bool GiveBack(std::vector<CAbstractFile*>& storage);
  // The worker: an empty vector, with the capacity of a returned block when
  // there is one. Returned blocks beyond kKept are freed here, outside the
  // list's lock.
  std::vector<CAbstractFile*> Take();
  // How many returned blocks wait (for tests).
  size_t Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::vector<CAbstractFile*>, kSlots> slots_;
  size_t count_ = 0;
};

// A batch's files and the way home of their storage. Move-only in spirit:
// a copy (std::function may copy its callback) gets storage of its own and
// hands that back too.
struct FoundBatchStorage {
  FoundBatchStorage() = default;
  FoundBatchStorage(std::vector<CAbstractFile*> storage, std::shared_ptr<FoundBatchReturnList> home)
      : files(std::move(storage)), home_(std::move(home)) {}
  FoundBatchStorage(const FoundBatchStorage& other) : files(other.files), home_(other.home_) {}
  FoundBatchStorage(FoundBatchStorage&&) noexcept = default;
  FoundBatchStorage& operator=(const FoundBatchStorage&) = delete;
  FoundBatchStorage& operator=(FoundBatchStorage&&) = delete;
  ~FoundBatchStorage();

  std::vector<CAbstractFile*> files;

 private:
  std::shared_ptr<FoundBatchReturnList> home_;
};

// On the thread that fills the batch: storage from that thread's return list.
FoundBatchStorage TakeFoundBatchStorage();
// The calling thread's return list (made on first use, released when the
// thread ends; batches still out keep it alive).
const std::shared_ptr<FoundBatchReturnList>& ThisThreadsFoundBatchReturnList();

}  // namespace qx
