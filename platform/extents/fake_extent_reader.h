// An ExtentReader for tests: the extents (or the failure) each path answers
// are set by the test; a path it was told nothing about fails with ENOENT.
#pragma once

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/extents/extent_reader.h"

namespace qx::platform {

class FakeExtentReader final : public ExtentReader {
 public:
  void Answer(const std::string& path, std::vector<ByteExtent> extents) {
    std::lock_guard lock(mutex_);
    answers_[path] = {IoStatus::Ok(), std::move(extents)};
  }
  void Fail(const std::string& path, int error) {
    std::lock_guard lock(mutex_);
    answers_[path] = {IoStatus::FromErrno(error, "map the extents of " + path), {}};
  }
  IoStatus ReadExtents(const std::string& path, std::vector<ByteExtent>* extents) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    extents->clear();
    const auto found = answers_.find(path);
    if (found == answers_.end()) return IoStatus::FromErrno(ENOENT, "open " + path);
    *extents = found->second.extents;
    return found->second.status;
  }
  // Answers by the name the test gave, as above.
  IoStatus ReadExtentsOf(int, const std::string& path, std::vector<ByteExtent>* extents) override {
    return ReadExtents(path, extents);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  struct Reply {
    IoStatus status;
    std::vector<ByteExtent> extents;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Reply> answers_;
  int calls_ = 0;
};

}  // namespace qx::platform
