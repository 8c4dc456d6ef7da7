#include "platform/storage_overlap.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/mount_table.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Stacks deeper than this (loop on dm on md on loop...) are not followed:
// a cycle must not recurse forever.
constexpr int kMaxDepth = 8;

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool ReadNumber(const fs::path& path, uint64_t& value) {
  const std::string text = ReadLine(path);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
    return false;
  value = std::stoull(text);
  return true;
}

bool ParseDevNumber(const std::string& text, dev_t& device) {
  unsigned major = 0, minor = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &tail) != 2) return false;
  device = makedev(major, minor);
  return true;
}

class Resolver {
 public:
  Resolver(const StorageLayout& layout, bool writing) : layout_(layout), writing_(writing) {}

  void AddBlockDevice(dev_t device, int depth);
  void AddFile(const struct stat& info, int depth);
  // The file system holding `info` (a folder or a file on it), as writes below it reach it.
  void AddFileSystemOf(const struct stat& info, int depth);

  std::vector<StoragePiece> pieces;

 private:
  fs::path SysDir(dev_t device) const {
    return fs::path(layout_.sysfsRoot) / "dev/block" /
           (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  }

  const StorageLayout& layout_;
  bool writing_;
};

void Resolver::AddBlockDevice(dev_t device, int depth) {
  if (depth > kMaxDepth) return;
  std::error_code error;
  const fs::path dir = fs::canonical(SysDir(device), error);
  if (error) {
    // Unknown to sysfs: still the device itself, whole.
    pieces.push_back({StoragePiece::Kind::kDiskRange, device, 0, 0, UINT64_MAX});
    return;
  }
  uint64_t sectors = 0;
  const bool sized = ReadNumber(dir / "size", sectors);
  uint64_t start = 0;
  dev_t disk = device;
  if (fs::exists(dir / "partition", error) && ReadNumber(dir / "start", start)) {
    // sysfs counts partitions in 512-byte units on every sector size.
    if (!ParseDevNumber(ReadLine(dir.parent_path() / "dev"), disk)) disk = device;
  }
  const uint64_t end = sized && sectors <= (UINT64_MAX >> 9) - start ? (start + sectors) << 9 : UINT64_MAX;
  pieces.push_back({StoragePiece::Kind::kDiskRange, disk, 0, start << 9, end});

  for (const auto& slave : fs::directory_iterator(dir / "slaves", error)) {
    dev_t under = 0;
    if (ParseDevNumber(ReadLine(slave.path() / "dev"), under)) AddBlockDevice(under, depth + 1);
  }
  const std::string backing = ReadLine(dir / "loop/backing_file");
  if (!backing.empty()) {
    struct stat info {};
    if (stat(backing.c_str(), &info) == 0) AddFile(info, depth + 1);
  }
}

void Resolver::AddFile(const struct stat& info, int depth) {
  if (S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, depth);
    return;
  }
  pieces.push_back({StoragePiece::Kind::kFile, static_cast<uint64_t>(info.st_dev),
                    static_cast<uint64_t>(info.st_ino), 0, 0});
  // A write into an image file may grow it onto free blocks of its file system.
  if (writing_) AddFileSystemOf(info, depth + 1);
}

void Resolver::AddFileSystemOf(const struct stat& info, int depth) {
  if (depth > kMaxDepth) return;
  if (major(info.st_dev) != 0) {
    AddBlockDevice(info.st_dev, depth);
    return;
  }
  // Anonymous device numbers (FUSE, btrfs subvolumes, tmpfs): the mount
  // table names what the file system was mounted from, when it is a device
  // or an image file.
  for (const MountEntry& entry : ReadMountTable(layout_.mountInfo).value_or(std::vector<MountEntry>())) {
    if (makedev(entry.major, entry.minor) != info.st_dev || entry.source.empty() || entry.source[0] != '/')
      continue;
    struct stat source {};
    if (stat(entry.source.c_str(), &source) == 0 && (S_ISBLK(source.st_mode) || S_ISREG(source.st_mode)))
      AddFile(source, depth + 1);
    return;
  }
}

}  // namespace

std::vector<StoragePiece> StorageReadThrough(int fd, const StorageLayout& layout) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {};
  Resolver resolver(layout, /*writing=*/false);
  resolver.AddFile(info, 0);
  return resolver.pieces;
}

std::vector<StoragePiece> StorageWrittenBelow(const std::string& folder, const StorageLayout& layout) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return {};
  Resolver resolver(layout, /*writing=*/true);
  resolver.AddFileSystemOf(info, 0);
  return resolver.pieces;
}

std::vector<StoragePiece> StorageOfBlockDevice(dev_t device, bool writing, const StorageLayout& layout) {
  Resolver resolver(layout, writing);
  resolver.AddBlockDevice(device, 0);
  return resolver.pieces;
}

bool StorageOverlaps(const std::vector<StoragePiece>& a, const std::vector<StoragePiece>& b) {
  for (const StoragePiece& x : a)
    for (const StoragePiece& y : b) {
      if (x.kind != y.kind || x.device != y.device) continue;
      if (x.kind == StoragePiece::Kind::kFile ? x.inode == y.inode : x.start < y.end && y.start < x.end)
        return true;
    }
  return false;
}

}  // namespace qx::platform
