#include "platform/storage_overlap.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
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

// A byte range [start, end) of a device or file; the whole of it by default.
struct Range {
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
};

// [base + range) clipped to [base, limit): what `range` of a piece that
// starts at `base` of the storage below covers there.
Range Shifted(uint64_t base, Range range, uint64_t limit) {
  Range shifted;
  shifted.start = range.start > UINT64_MAX - base ? UINT64_MAX : base + range.start;
  shifted.end = range.end > UINT64_MAX - base ? UINT64_MAX : base + range.end;
  shifted.end = std::min(shifted.end, limit);
  shifted.start = std::min(shifted.start, shifted.end);
  return shifted;
}

class Resolver {
 public:
  Resolver(const StorageLayout& layout, bool writing) : layout_(layout), writing_(writing) {}

  void AddBlockDevice(dev_t device, int depth, Range range = {});
  void AddFile(const struct stat& info, int depth, Range range = {});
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

void Resolver::AddBlockDevice(dev_t device, int depth, Range range) {
  if (depth > kMaxDepth) return;
  std::error_code error;
  const fs::path dir = fs::canonical(SysDir(device), error);
  if (error) {
    // Unknown to sysfs: still the device itself.
    pieces.push_back({StoragePiece::Kind::kDiskRange, device, 0, range.start, range.end});
    return;
  }
  uint64_t sectors = 0;
  const bool sized = ReadNumber(dir / "size", sectors) && sectors <= (UINT64_MAX >> 9);
  const uint64_t bytes = sized ? sectors << 9 : UINT64_MAX;
  uint64_t start = 0;
  dev_t disk = device;
  if (fs::exists(dir / "partition", error) && ReadNumber(dir / "start", start) && start <= (UINT64_MAX >> 9) &&
      ParseDevNumber(ReadLine(dir.parent_path() / "dev"), disk)) {
    // sysfs counts partitions in 512-byte units on every sector size. The
    // bytes of a partition are bytes of its disk, and reach whatever is
    // under the disk (a loop device's backing file, a device-mapper table).
    const uint64_t partitionStart = start << 9;
    const uint64_t partitionEnd = bytes > UINT64_MAX - partitionStart ? UINT64_MAX : partitionStart + bytes;
    AddBlockDevice(disk, depth + 1, Shifted(partitionStart, range, partitionEnd));
    return;
  }
  const Range own = Shifted(0, range, bytes);
  pieces.push_back({StoragePiece::Kind::kDiskRange, device, 0, own.start, own.end});

  // Device-mapper and md map their bytes in ways sysfs does not tell: the
  // devices under them count whole.
  for (const auto& slave : fs::directory_iterator(dir / "slaves", error)) {
    dev_t under = 0;
    if (ParseDevNumber(ReadLine(slave.path() / "dev"), under)) AddBlockDevice(under, depth + 1);
  }
  const std::string backing = ReadLine(dir / "loop/backing_file");
  if (!backing.empty()) {
    struct stat info {};
    uint64_t offset = 0, sizeLimit = 0;
    ReadNumber(dir / "loop/offset", offset);
    ReadNumber(dir / "loop/sizelimit", sizeLimit);
    const uint64_t limit = sizeLimit == 0 || sizeLimit > UINT64_MAX - offset ? UINT64_MAX : offset + sizeLimit;
    if (stat(backing.c_str(), &info) == 0) AddFile(info, depth + 1, Shifted(offset, own, limit));
  }
}

void Resolver::AddFile(const struct stat& info, int depth, Range range) {
  if (S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, depth, range);
    return;
  }
  pieces.push_back({StoragePiece::Kind::kFile, static_cast<uint64_t>(info.st_dev),
                    static_cast<uint64_t>(info.st_ino), range.start, range.end});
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
  return StorageReadThrough(fd, 0, UINT64_MAX, layout);
}

std::vector<StoragePiece> StorageReadThrough(int fd, uint64_t start, uint64_t end, const StorageLayout& layout) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {};
  Resolver resolver(layout, /*writing=*/false);
  resolver.AddFile(info, 0, {start, std::max(start, end)});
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
      if (x.kind == StoragePiece::Kind::kFile && x.inode != y.inode) continue;
      if (x.start < y.end && y.start < x.end) return true;
    }
  return false;
}

}  // namespace qx::platform
