// Test doubles of the device watcher's seams: a mount table whose text the
// test sets, a resolver of a few fixed device numbers, a recorder of the
// vault manager's calls; log records are kept by the shared recording log.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "service/devices/mount_table_source.h"
#include "service/devices/volume_events.h"
#include "tests/support/recording_log.h"

namespace qx::service {

using namespace std::chrono_literals;

// Device numbers 8:1 (sda1), 8:2 (sda2), 7:3 (loop3); everything else is
// no block device.
class FakeResolver final : public VolumeIdentityResolver {
 public:
  std::optional<BlockVolumeIdentity> Resolve(uint32_t major, uint32_t minor) const override {
    if (major == 8 && minor == 1) return BlockVolumeIdentity{"/dev/disk/by-uuid/4A1C-2B3D", "/dev/sda1"};
    if (major == 8 && minor == 2) return BlockVolumeIdentity{"/dev/sda2", "/dev/sda2"};
    if (major == 7 && minor == 3) return BlockVolumeIdentity{"/dev/loop3", "/dev/loop3"};
    return std::nullopt;
  }
};

class FakeMountTable final : public MountTableSource {
 public:
  explicit FakeMountTable(std::string text) : text_(std::move(text)), changed_(::eventfd(0, EFD_NONBLOCK)) {}
  ~FakeMountTable() override { ::close(changed_); }
  std::optional<std::string> Read() override {
    std::lock_guard lock(mutex_);
    if (unreadable_) {
      errno = EIO;
      return std::nullopt;
    }
    return text_;
  }
  int ChangeDescriptor() const override { return changed_; }
  short ChangeEvents() const override { return POLLIN; }
  void Acknowledge() override {
    uint64_t count;
    if (::read(changed_, &count, sizeof count) < 0) {
    }
  }
  void Set(std::string text, bool unreadable = false) {
    {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
      unreadable_ = unreadable;
    }
    const uint64_t one = 1;
    if (::write(changed_, &one, sizeof one) < 0) {
    }
  }

 private:
  std::mutex mutex_;
  std::string text_;
  bool unreadable_ = false;
  int changed_;
};

// Records the calls of the watcher, as "+id mountpoint", "-id", ">id mountpoint".
class RecordingEvents final : public VolumeEvents {
 public:
  bool VolumeArrived(const WatchedVolume& volume, ErrorState* state) override {
    Add("+" + volume.id + " " + volume.mountPoint);
    if (volume.id == refused) return setText__cause(state, "Unknown file system."), false;
    return true;
  }
  void VolumeRemoved(const WatchedVolume& volume) override { Add("-" + volume.id); }
  void VolumeMountMoved(const WatchedVolume& volume) override {
    Add(">" + volume.id + " " + volume.mountPoint);
  }

  // The bound only matters when a change was missed.
  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string refused;

 private:
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace qx::service
