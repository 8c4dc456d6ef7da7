// The kernel's extent map: FS_IOC_FIEMAP, and FIBMAP block by block where
// the driver has no FIEMAP.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/extents/extent_reader.h"

namespace qx::platform {
namespace {

constexpr uint32_t kExtentsPerCall = 256;

// Flags of extents whose bytes are not stored plainly at their place.
constexpr uint32_t kNotPlain = FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_ENCODED |
                               FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                               FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

IoStatus Failure(int error, const std::string& what) { return IoStatus::WithMessage(error, what); }

// FIEMAP: *unsupported when the driver has none.
IoStatus ReadWithFiemap(int fd, const std::string& path, uint64_t size, std::vector<ByteExtent>* extents,
                        bool* unsupported) {
  const size_t bytes = sizeof(fiemap) + kExtentsPerCall * sizeof(fiemap_extent);
  std::unique_ptr<uint64_t[]> storage(new uint64_t[(bytes + 7) / 8]);
  auto* map = reinterpret_cast<fiemap*>(storage.get());
  uint64_t logical = 0;  // the file's bytes covered so far
  // Each call moves `logical` forward or ends: the walk cannot loop.
  while (logical < size) {
    std::memset(map, 0, bytes);
    map->fm_start = logical;
    map->fm_length = size - logical;
    map->fm_flags = FIEMAP_FLAG_SYNC;  // delayed allocations get their place first
    map->fm_extent_count = kExtentsPerCall;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      const int error = errno;
      if (error == EOPNOTSUPP || error == ENOTTY || error == EINVAL) {
        *unsupported = true;
        return IoStatus::FromErrno(error, "map the extents of " + path);
      }
      return Failure(error, "cannot map the extents of " + path);
    }
    if (map->fm_mapped_extents == 0) break;  // the rest is a hole
    const uint64_t logical_before = logical;
    bool last_seen = false;
    for (uint32_t i = 0; i < map->fm_mapped_extents && i < kExtentsPerCall; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_logical + e.fe_length <= logical) continue;  // already covered
      if (e.fe_flags & kNotPlain)
        return Failure(EOPNOTSUPP, path + " keeps data that is not stored in plain runs");
      uint64_t start = e.fe_logical;
      uint64_t physical = e.fe_physical;
      if (start < logical) {  // overlaps what an earlier call returned
        physical += logical - start;
        start = logical;
      }
      AppendExtent(extents, kHoleExtent, start - logical);
      const uint64_t length = std::min<uint64_t>(e.fe_logical + e.fe_length, size) - start;
      // Preallocated but never written: reads as zeros, like a hole.
      AppendExtent(extents, (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) ? kHoleExtent : physical, length);
      logical = start + length;
      if ((e.fe_flags & FIEMAP_EXTENT_LAST) || logical >= size) last_seen = true;
    }
    if (last_seen) break;
    // A driver that answers the same extents again would loop forever; what
    // follows cannot be told from a hole, so the file gets no runs at all.
    if (logical == logical_before) return Failure(EIO, "the extent map of " + path + " makes no progress");
  }
  if (logical < size) AppendExtent(extents, kHoleExtent, size - logical);
  return IoStatus::Ok();
}

// FIBMAP, one block at a time; block 0 is a hole.
IoStatus ReadWithFibmap(int fd, const std::string& path, uint64_t size, std::vector<ByteExtent>* extents) {
  int block_size = 0;
  if (::ioctl(fd, FIGETBSZ, &block_size) != 0 || block_size <= 0)
    return Failure(errno != 0 ? errno : EINVAL, "cannot learn the block size of " + path);
  const uint64_t blocks = (size + block_size - 1) / block_size;
  if (blocks > UINT32_MAX) return Failure(EFBIG, path + " has too many blocks to map");
  for (uint64_t index = 0; index < blocks; ++index) {
    int block = static_cast<int>(index);
    if (::ioctl(fd, FIBMAP, &block) != 0) return Failure(errno, "cannot map the blocks of " + path);
    const uint64_t length = std::min<uint64_t>(block_size, size - index * block_size);
    AppendExtent(extents,
                 block == 0 ? kHoleExtent : static_cast<uint64_t>(static_cast<unsigned>(block)) * block_size,
                 length);
  }
  return IoStatus::Ok();
}

class KernelExtentReaderImpl final : public ExtentReader {
 public:
  IoStatus ReadExtents(const std::string& path, std::vector<ByteExtent>* extents) override {
    extents->clear();
    // O_NONBLOCK: a FIFO planted under the name cannot block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      const int error = errno;
      return Failure(error, error == ELOOP ? path + " is a symbolic link" : "cannot open " + path);
    }
    Descriptor held(fd);
    return ReadExtentsOf(fd, path, extents);
  }

  IoStatus ReadExtentsOf(int fd, const std::string& path, std::vector<ByteExtent>* extents) override {
    extents->clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure(errno, "cannot examine " + path);
    if (!S_ISREG(st.st_mode)) return Failure(EINVAL, path + " is not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) return IoStatus::Ok();
    bool unsupported = false;
    IoStatus status = ReadWithFiemap(fd, path, size, extents, &unsupported);
    if (status.ok() || !unsupported) return status;
    extents->clear();
    return ReadWithFibmap(fd, path, size, extents);
  }
};

}  // namespace

void AppendExtent(std::vector<ByteExtent>* extents, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!extents->empty()) {
    ByteExtent& last = extents->back();
    const bool both_holes = last.volume_offset == kHoleExtent && offset == kHoleExtent;
    const bool adjacent = last.volume_offset != kHoleExtent && offset != kHoleExtent &&
                          last.volume_offset + last.length == offset;
    if (both_holes || adjacent) {
      last.length += length;
      return;
    }
  }
  extents->push_back({offset, length});
}

ExtentReader& KernelExtentReader() {
  static auto* reader = new KernelExtentReaderImpl();
  return *reader;
}

}  // namespace qx::platform
