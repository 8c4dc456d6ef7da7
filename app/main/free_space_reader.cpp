#include "app/main/free_space_reader.h"

#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "session/ui_bridge.h"
#include "storage/text/system_helpers.h"

namespace qx {

// One question, shared by the reader and its worker.
struct FreeSpaceReader::Shared {
  // Made by the reader before the worker starts, then only read.
  std::vector<std::string> mountPoints;
  VolumeQuery query;
  UiBridge* bridge = nullptr;
  // Sized by the reader; the worker writes the values, the reader reads
  // them once it has joined the worker.
  std::vector<std::optional<uint64_t>> freeBytes;
  // The reader's thread only: null once the reader went.
  FreeSpaceReader* owner = nullptr;

  std::mutex mutex;
  std::condition_variable ended;
  bool left = false;  // the reader went: nothing is delivered, the worker stops between volumes
  bool done = false;  // the worker has finished with everything but this block
};

FreeSpaceReader::FreeSpaceReader(UiBridge& bridge, std::function<void(const Answers&)> deliver, VolumeQuery query)
    : bridge_(bridge), deliver_(std::move(deliver)), query_(std::move(query)) {}

FreeSpaceReader::~FreeSpaceReader() {
  next_.reset();
  if (!shared_) {
    if (worker_.joinable()) worker_.join();
    return;
  }
  shared_->owner = nullptr;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->left = true;
    ended = shared_->ended.wait_for(lock, std::chrono::milliseconds(kJoinWaitMs), [this] { return shared_->done; });
  }
  if (ended) {
    worker_.join();
    return;
  }
  std::string mounts;
  for (const std::string& mount : shared_->mountPoints) mounts += (mounts.empty() ? "" : ", ") + mount;
  std::fprintf(stderr,
               "The free space of %s was still being read %d ms after the window went: the reading is left to "
               "end on its own\n",
               mounts.c_str(), kJoinWaitMs);
  worker_.detach();
}

void FreeSpaceReader::Ask(std::vector<std::string> mountPoints) {
  if (shared_) {
    next_ = std::move(mountPoints);
    return;
  }
  Start(std::move(mountPoints));
}

void FreeSpaceReader::Start(std::vector<std::string> mountPoints) {
  auto shared = std::make_shared<Shared>();
  shared->mountPoints = std::move(mountPoints);
  shared->freeBytes.resize(shared->mountPoints.size());
  shared->query = query_ ? query_ : VolumeQuery(&StatvfsFreeBytes);
  shared->bridge = &bridge_;
  shared->owner = this;
  try {
    worker_ = std::thread(&FreeSpaceReader::Work, shared);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "The free space of the volumes is not read: no thread: %s\n", error.what());
    return;
  }
  shared_ = std::move(shared);
}

void FreeSpaceReader::Work(std::shared_ptr<Shared> shared) {
  try {
    for (size_t i = 0; i < shared->mountPoints.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->left) break;
      }
      shared->freeBytes[i] = shared->query(shared->mountPoints[i]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Reading the free space of the volumes failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Reading the free space of the volumes failed\n");
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  // Under the lock: a reader that has not left yet cannot leave (and its
  // bridge go) while this posts.
  if (!shared->left) {
    shared->bridge->Post([shared](MainFrameState&) {
      if (shared->owner) shared->owner->Answered(shared);
    });
  }
  shared->done = true;
  shared->ended.notify_all();
}

void FreeSpaceReader::Answered(const std::shared_ptr<Shared>& shared) {
  if (shared != shared_) return;
  // The worker posted this as its last step: it ends at once.
  if (worker_.joinable()) worker_.join();
  Answers answers;
  answers.reserve(shared->mountPoints.size());
  for (size_t i = 0; i < shared->mountPoints.size(); ++i)
    answers.emplace_back(shared->mountPoints[i], shared->freeBytes[i]);
  shared->owner = nullptr;
  shared_.reset();
  if (next_) {
    std::vector<std::string> next = std::move(*next_);
    next_.reset();
    Start(std::move(next));
  }
  if (deliver_) deliver_(answers);
}

std::optional<uint64_t> FreeSpaceReader::StatvfsFreeBytes(const std::string& mountPoint) {
  struct statvfs volume {};
  if (statvfs(mountPoint.c_str(), &volume) != 0) {
    LogLastError();
    return std::nullopt;
  }
  const uint64_t blocks = volume.f_bfree, blockSize = volume.f_frsize;
  return blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
}

}  // namespace qx
