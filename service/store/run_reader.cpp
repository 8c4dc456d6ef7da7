#include "service/store/run_reader.h"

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

#include "service/store/store_error.h"

namespace qx::service {

namespace {

constexpr uint64_t kHole = UINT64_MAX;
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
  int get() const { return fd_; }

 private:
  int fd_;
};

// Appends `length` bytes at `offset` (kHole for a hole), merging with the
// previous extent when they continue each other.
void Append(std::vector<ByteExtent>* extents, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!extents->empty()) {
    ByteExtent& last = extents->back();
    const bool both_holes = last.volume_offset == kHole && offset == kHole;
    const bool adjacent =
        last.volume_offset != kHole && offset != kHole && last.volume_offset + last.length == offset;
    if (both_holes || adjacent) {
      last.length += length;
      return;
    }
  }
  extents->push_back({offset, length});
}

// FIEMAP: false with *unsupported when the driver has none.
bool ReadWithFiemap(int fd, const std::string& path, uint64_t size, std::vector<ByteExtent>* extents,
                    bool* unsupported, ErrorState* state) {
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
        return false;
      }
      return FailErrno(state, error, ("cannot map the extents of " + path).c_str());
    }
    if (map->fm_mapped_extents == 0) break;  // the rest is a hole
    const uint64_t logical_before = logical;
    bool last_seen = false;
    for (uint32_t i = 0; i < map->fm_mapped_extents && i < kExtentsPerCall; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_logical + e.fe_length <= logical) continue;  // already covered
      if (e.fe_flags & kNotPlain) {
        return FailErrno(state, EOPNOTSUPP, (path + " keeps data that is not stored in plain runs").c_str());
      }
      uint64_t start = e.fe_logical;
      uint64_t physical = e.fe_physical;
      if (start < logical) {  // overlaps what an earlier call returned
        physical += logical - start;
        start = logical;
      }
      Append(extents, kHole, start - logical);
      const uint64_t length = std::min<uint64_t>(e.fe_logical + e.fe_length, size) - start;
      // Preallocated but never written: reads as zeros, like a hole.
      Append(extents, (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) ? kHole : physical, length);
      logical = start + length;
      if ((e.fe_flags & FIEMAP_EXTENT_LAST) || logical >= size) last_seen = true;
    }
    if (last_seen) break;
    // A driver that answers the same extents again would loop forever; what
    // follows cannot be told from a hole, so the file gets no runs at all.
    if (logical == logical_before) {
      return FailErrno(state, EIO, ("the extent map of " + path + " makes no progress").c_str());
    }
  }
  if (logical < size) Append(extents, kHole, size - logical);
  return true;
}

// FIBMAP, one block at a time; block 0 is a hole.
bool ReadWithFibmap(int fd, const std::string& path, uint64_t size, std::vector<ByteExtent>* extents,
                    ErrorState* state) {
  int block_size = 0;
  if (::ioctl(fd, FIGETBSZ, &block_size) != 0 || block_size <= 0) {
    return FailErrno(state, errno != 0 ? errno : EINVAL, ("cannot learn the block size of " + path).c_str());
  }
  const uint64_t blocks = (size + block_size - 1) / block_size;
  if (blocks > UINT32_MAX) return FailErrno(state, EFBIG, (path + " has too many blocks to map").c_str());
  for (uint64_t index = 0; index < blocks; ++index) {
    int block = static_cast<int>(index);
    if (::ioctl(fd, FIBMAP, &block) != 0) {
      return FailErrno(state, errno, ("cannot map the blocks of " + path).c_str());
    }
    const uint64_t length = std::min<uint64_t>(block_size, size - index * block_size);
    Append(extents, block == 0 ? kHole : static_cast<uint64_t>(static_cast<unsigned>(block)) * block_size,
           length);
  }
  return true;
}

}  // namespace

bool ReadFileExtents(const std::string& path, std::vector<ByteExtent>* extents, ErrorState* state) {
  extents->clear();
  // O_NONBLOCK: a FIFO planted under the name cannot block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return FailErrno(state, error,
                     (error == ELOOP ? path + " is a symbolic link" : "cannot open " + path).c_str());
  }
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FailErrno(state, errno, ("cannot examine " + path).c_str());
  if (!S_ISREG(st.st_mode)) return FailErrno(state, EINVAL, (path + " is not a regular file").c_str());
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return true;
  bool unsupported = false;
  if (ReadWithFiemap(fd, path, size, extents, &unsupported, state)) return true;
  if (!unsupported) return false;
  extents->clear();
  return ReadWithFibmap(fd, path, size, extents, state);
}

std::vector<Run> RunsFromExtents(const std::vector<ByteExtent>& extents, uint32_t unit) {
  std::vector<Run> runs;
  runs.reserve(extents.size());
  for (const ByteExtent& e : extents) {
    const uint64_t length = (e.length + unit - 1) / unit;
    runs.push_back({e.volume_offset == kHole ? kHole : e.volume_offset / unit, length});
  }
  return runs;
}

bool ReadFileRuns(const std::string& path, const VolumeLayout& layout, std::vector<Run>* runs,
                  ErrorState* state) {
  runs->clear();
  if (layout.unit() == 0) return FailErrno(state, EINVAL, "the volume's unit is 0");
  std::vector<ByteExtent> extents;
  if (!ReadFileExtents(path, &extents, state)) return false;
  *runs = RunsFromExtents(extents, layout.unit());
  return true;
}

}  // namespace qx::service
