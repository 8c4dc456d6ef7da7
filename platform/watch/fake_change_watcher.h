// A ChangeWatcher driven by the test: it records what it was asked to watch
// and delivers the batches the test hands it on the test's thread.
#pragma once

#include <mutex>

#include "platform/watch/change_watcher.h"

namespace qx::platform {

class FakeChangeWatcher final : public ChangeWatcher {
 public:
  IoStatus Open(const std::string& root, const std::vector<std::string>& scopes, Handler handler) override {
    std::lock_guard lock(mutex_);
    if (!failOpen_.ok()) return failOpen_;
    root_ = root;
    scopes_ = scopes;
    handler_ = std::move(handler);
    ++openCount_;
    return IoStatus::Ok();
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }
  // Delivers a batch as the real watcher's thread would; false when closed.
  bool Deliver(ChangeBatch batch) {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    handler_(std::move(batch));
    return true;
  }
  void FailOpenWith(IoStatus status) {
    std::lock_guard lock(mutex_);
    failOpen_ = std::move(status);
  }
  bool open() const {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr;
  }
  int openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
  }
  std::vector<std::string> scopes() const {
    std::lock_guard lock(mutex_);
    return scopes_;
  }

 private:
  mutable std::mutex mutex_;
  IoStatus failOpen_;
  std::string root_;
  std::vector<std::string> scopes_;
  Handler handler_;
  int openCount_ = 0;
};

}  // namespace qx::platform
