// A data source for the hex control's tests: seeded bytes whose reads are
// counted with the thread they ran on, can be held until released, delayed,
// and made to fail for chosen 4 KiB pieces.
#pragma once

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/windows/hex_data_source.h"

namespace qx::test {

class FakeHexSource : public HexDataSource {
 public:
  explicit FakeHexSource(uint64_t size) : bytes_(size) {
    for (uint64_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
  }
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, void* buffer, size_t length) override {
    {
      std::unique_lock lock(mutex_);
      readThreads_.insert(std::this_thread::get_id());
      ++reads_;
      released_.wait(lock, [this] { return !held_; });
    }
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (failing_.count(offset / 4096)) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

  // Reads wait until Release().
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }
  void FailPiece(uint64_t index) { failing_.insert(index); }

  int Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  bool ReadOn(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return readThreads_.count(thread) > 0;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int reads_ = 0;
  std::set<std::thread::id> readThreads_;
  std::chrono::milliseconds delay_{0};
  std::set<uint64_t> failing_;
};

}  // namespace qx::test
