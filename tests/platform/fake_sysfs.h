// A sysfs tree in a temporary folder, laid out the way the kernel does it,
// for tests of the block-device enumerator and of what is built on it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qx::test {

// Builds a sysfs tree the way the kernel lays it out: /sys/block/NAME is a
// link into /sys/devices/..., partitions are sub-folders with a "partition"
// file, and "device" links to the hardware node.
class FakeSysfs {
 public:
  FakeSysfs() {
    char pattern[] = "/tmp/qx-sysfs-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "block");
  }
  ~FakeSysfs() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string root() const { return root_.string(); }

  // hardware: folder below devices/ of the hardware node, empty for a virtual device.
  std::filesystem::path AddDisk(const std::string& name, uint64_t sectors, const std::string& hardware,
                                int major, int minor) {
    const std::filesystem::path parent =
        hardware.empty() ? root_ / "devices/virtual/block" : root_ / "devices" / hardware / "block";
    const std::filesystem::path diskDir = parent / name;
    std::filesystem::create_directories(diskDir / "queue");
    Write(diskDir / "size", std::to_string(sectors) + "\n");
    Write(diskDir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    Write(diskDir / "removable", "0\n");
    Write(diskDir / "ro", "0\n");
    Write(diskDir / "queue/logical_block_size", "512\n");
    if (!hardware.empty())
      std::filesystem::create_directory_symlink(root_ / "devices" / hardware, diskDir / "device");
    std::filesystem::create_directory_symlink(diskDir, root_ / "block" / name);
    return diskDir;
  }

  void AddPartition(const std::filesystem::path& diskDir, const std::string& name, int number, uint64_t start,
                    uint64_t sectors) {
    const std::filesystem::path dir = diskDir / name;
    std::filesystem::create_directories(dir);
    Write(dir / "partition", std::to_string(number) + "\n");
    Write(dir / "start", std::to_string(start) + "\n");
    Write(dir / "size", std::to_string(sectors) + "\n");
    Write(dir / "ro", "0\n");
    Write(dir / "dev", "259:" + std::to_string(number) + "\n");
  }

  // The device goes away: its /sys/block link and its folder.
  void Remove(const std::string& name) {
    const std::filesystem::path link = root_ / "block" / name;
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::canonical(link, ignored);
    std::filesystem::remove(link, ignored);
    if (!target.empty()) std::filesystem::remove_all(target, ignored);
  }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace qx::test
