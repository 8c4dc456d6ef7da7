// A disk whose reads the test holds, as a failing disk's retries do, or
// fails, as a disk with bad sectors everywhere: AddHeldDiskImage lists a
// disk image whose every read (its partitions' file systems' too) passes a
// gate first.
//
// A held read never waits longer than ReadGate::kLongest, so a program that
// waits for it goes on (and then shows what it did) instead of hanging the
// suite. Open the gate before the test ends: a read the program left behind
// then ends, and with it the program's hold on the disk.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file/file.h"
#include "platform/file/forwarding_file.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/image/device_image.h"

namespace qx::test {

class ReadGate {
 public:
  static constexpr auto kLongest = std::chrono::seconds(8);
  enum class Mode { kOpen, kHold, kFail };

  void Set(Mode mode) {
    {
      std::lock_guard lock(mutex_);
      mode_ = mode;
    }
    changed_.notify_all();
  }
  // False when the read is to fail.
  bool Pass() {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::kHold) {
      ++held_;
      changed_.wait_for(lock, kLongest, [this] { return mode_ != Mode::kHold; });
    }
    return mode_ != Mode::kFail;
  }
  // Reads that came to the gate while it held them.
  int Held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = Mode::kOpen;
  int held_ = 0;
};

class GatedFile final : public platform::ForwardingFile {
 public:
  GatedFile(std::unique_ptr<platform::File> file, std::shared_ptr<ReadGate> gate)
      : ForwardingFile(std::move(file)), gate_(std::move(gate)) {}
  platform::IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytesRead) override {
    if (!gate_->Pass()) return platform::IoStatus::FromErrno(EIO, "read " + Path());
    return Wrapped().ReadAt(offset, buffer, size, bytesRead);
  }

 private:
  std::shared_ptr<ReadGate> gate_;  // shared: a read left behind may outlive the test's gate variable
};

// Lists the image at `path` in `drives` as AddDiskImage does (the same id,
// so the same key), its reads through `gate`. The disk, or null.
inline CDisk* AddHeldDiskImage(CDriveRoute& drives, const std::string& path, std::shared_ptr<ReadGate> gate) {
  std::unique_ptr<CDisk> plain = drives.OpenDiskImage(path);
  std::unique_ptr<platform::File> file;
  if (!plain || !platform::PosixFileSystem().OpenReadOnly(plain->devicePath, &file).ok()) return nullptr;
  std::unique_ptr<platform::File> gated = std::make_unique<GatedFile>(std::move(file), std::move(gate));
  auto disk = std::make_unique<CDisk>();
  disk->AttachTo(&drives, nullptr);  // no broker: the image is opened here
  disk->isImage = true;
  disk->devicePath = plain->devicePath;
  disk->diskId = plain->diskId;
  disk->friendlyName = plain->friendlyName;
  disk->geometry = plain->geometry;
  disk->image.reset(OpenDeviceImage(gated, 512));
  if (!disk->image || !disk->OpenWholeDiskAndDiscover()) return nullptr;
  // What the discovery read stays in the library's cache and would pass no
  // gate: the test's reads start from an empty cache.
  for (size_t& length : disk->image->cache_len) length = 0;
  CDisk* added = disk.get();
  return drives.AddOpenedDiskImage(std::move(disk)) ? added : nullptr;
}

}  // namespace qx::test
