/*
 * Builds the VaultVolume of one mounted volume. OpenVaultVolume drives the rest: it settles the
 * kind from the mount table's type name, takes the disk position and size from sysfs, checks the
 * mount point, then gets the geometry from the boot sector, or from statvfs for the test type. The
 * device node is read at most once, early only when the type name alone cannot settle the kind.
 * The first failing step returns false with its cause in the error state, and what was filled in
 * before it stays in the output.
 */
#include "service/vault/volume_geometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/byte_order.h"

namespace qx::service {
namespace {

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool Unknown(const std::string& name, ErrorState* state) {
  setFormatted__cause(state, 25, "Unknown type of file system (%s).", name.c_str());
  return false;
}

// The volume's first byte on its disk: a partition's "start" (512-byte
// units); a file system on a whole device starts at 0.
uint64_t VolumeOffset(uint32_t major, uint32_t minor) {
  // A whole disk has no "start" attribute in sysfs, so the extraction fails and the offset is 0. A
  // partition starting at sector 2048 gives 1048576.
  std::ifstream start("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) + "/start");
  uint64_t sectors = 0;
  if (start >> sectors) return sectors * 512;
  return 0;
}

// The volume's size in bytes from sysfs ("size", 512-byte units); 0 when
// it cannot be read.
uint64_t VolumeBytes(uint32_t major, uint32_t minor) {
  std::ifstream size("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) + "/size");
  uint64_t sectors = 0;
  // A sector count whose byte size would overflow 64 bits is treated as unknown rather than
  // wrapped.
  if (size >> sectors && sectors <= UINT64_MAX / 512) return sectors * 512;
  return 0;
}

bool ReadBootSector(const std::string& device, uint8_t* bytes, ErrorState* state) {
  // O_NONBLOCK keeps the open from waiting, as it would on a FIFO without a writer.
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setErrno__cause(state, errno);
    return failFormatted__cause(state, 0, "The boot sector of %s cannot be read.", device.c_str());
  }
  const ssize_t got = ::pread(fd, bytes, kBootSectorBytes, 0);
  // Saved at once because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  // A short read fails too: a device smaller than kBootSectorBytes has no complete boot area.
  // pread sets errno only when it returns -1, so a short read reports EIO.
  if (got != static_cast<ssize_t>(kBootSectorBytes)) {
    setErrno__cause(state, got < 0 ? error : EIO);
    return failFormatted__cause(state, 0, "The boot sector of %s cannot be read.", device.c_str());
  }
  return true;
}

}  // namespace

std::optional<std::string> TestFolder() {
  const char* value = std::getenv(kTestExt4Variable);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  // The loop below stops at one character, so "/" survives while "/srv/t//" becomes "/srv/t".
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool TestTypeRequested(const std::string& mountPoint) {
  const std::optional<std::string> folder = TestFolder();
  // The added slash makes the prefix end at a path component: "/srv/t" covers "/srv/t/a" but not
  // "/srv/t2". The root needs its own test, since "/" plus a slash would match no ordinary mount
  // point.
  return folder && (*folder == "/" || mountPoint == *folder || mountPoint.rfind(*folder + "/", 0) == 0);
}

bool IdentifyFileSystem(const std::string& type, const uint8_t* bootSector, size_t bootSectorSize,
                        bool allowTestType, VolumeKind* kind, bool* testType, ErrorState* state) {
  *testType = false;
  if (type == "vfat" || type == "msdos") {
    *kind = VolumeKind::kFat;
    return true;
  }
  if (type == "ntfs3" || type == "ntfs") {
    *kind = VolumeKind::kNtfs;
    return true;
  }
  // "fuseblk" names any block-backed FUSE driver, so the eight-byte name at offset 3 decides. It
  // ends at byte 10, hence the minimum of 11 bytes.
  if (type == "fuseblk" && bootSector != nullptr && bootSectorSize >= 11 &&
      std::memcmp(bootSector + 3, "NTFS    ", 8) == 0) {
    *kind = VolumeKind::kNtfs;
    return true;
  }
  if (type == "ext4" && allowTestType) {
    *kind = VolumeKind::kNtfs;
    *testType = true;
    return true;
  }
  return Unknown(type, state);
}

bool ParseBootSector(const uint8_t* bytes, size_t size, VolumeKind kind, VolumeGeometry* geometry,
                     ErrorState* state) {
  const char* name = kind == VolumeKind::kFat ? "fat" : "ntfs";
  // The furthest field read below is the four bytes at offset 36, so 64 bytes cover every access.
  if (size < 64) return Unknown(name, state);
  const uint32_t sectorSize = LoadLe16(bytes + 11);
  if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096)
    return Unknown(name, state);
  const uint8_t factor = bytes[13];
  uint64_t clusterSize = 0;
  // Exactly 0x80 is a plain factor of 128 and takes the other branch. For 0xF8 the shift is 256 -
  // 248 = 8, and 512-byte sectors give 512 << 8 = 131072 bytes.
  if (kind == VolumeKind::kNtfs && factor > 0x80) {
    // Clusters above 64 KiB: the byte is minus the power of two of sectors
    // per cluster.
    const unsigned shift = 256u - factor;
    if (shift > 12) return Unknown(name, state);
    clusterSize = uint64_t{sectorSize} << shift;
  } else {
    if (!IsPowerOfTwo(factor)) return Unknown(name, state);
    clusterSize = uint64_t{sectorSize} * factor;
  }
  // The shift limit alone is not enough: 4096-byte sectors shifted by 12 would give 16 MiB, while
  // the largest cluster accepted is 2 MiB.
  if (clusterSize > (uint64_t{1} << 21)) return Unknown(name, state);
  geometry->sectorSize = sectorSize;
  geometry->clusterSize = static_cast<uint32_t>(clusterSize);
  geometry->fatDataOffset = 0;
  if (kind == VolumeKind::kFat) {
    const uint64_t reserved = LoadLe16(bytes + 14);
    const uint64_t fatCount = bytes[16];
    const uint64_t rootEntries = LoadLe16(bytes + 17);
    uint64_t sectorsPerFat = LoadLe16(bytes + 22);
    // FAT32 leaves the 16-bit count at 0 and keeps a 32-bit one at offset 36.
    if (sectorsPerFat == 0) sectorsPerFat = LoadLe32(bytes + 36);
    if (reserved == 0 || fatCount == 0 || sectorsPerFat == 0) return Unknown(name, state);
    // The root directory's 32-byte entries are rounded up to whole sectors. With 512-byte sectors,
    // 1 reserved, 2 FATs of 9 and 224 entries, that is 18 + 14 + 1 = 33 sectors, or 16896 bytes.
    // FAT32 has 0 root entries, which adds nothing.
    geometry->fatDataOffset =
        sectorSize * (fatCount * sectorsPerFat + (rootEntries * 32 + sectorSize - 1) / sectorSize + reserved);
  }
  return true;
}

bool OpenVaultVolume(const WatchedVolume& watched, bool allowTestType, bool console, VaultVolume* volume,
                     ErrorState* state) {
  volume->watched = watched;
  // A read-only volume does not fail here; the flag is only recorded for the caller.
  volume->readOnly = watched.readOnly;
  uint8_t boot[kBootSectorBytes] = {};
  const bool needsBoot = watched.fileSystemType == "fuseblk";
  if (needsBoot && !ReadBootSector(watched.devNode, boot, state)) return false;
  if (!IdentifyFileSystem(watched.fileSystemType, needsBoot ? boot : nullptr, sizeof boot, allowTestType,
                          &volume->kind, &volume->testType, state))
    return false;
  volume->volumeOffset = VolumeOffset(watched.major, watched.minor);
  volume->volumeBytes = VolumeBytes(watched.major, watched.minor);
  struct stat root;
  if (::lstat(watched.mountPoint.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    setErrno__cause(state, errno ? errno : ENOTDIR);
    return failFormatted__cause(state, 0, "The mount point %s cannot be read.", watched.mountPoint.c_str());
  }
  volume->rootDevice = root.st_dev;
  if (volume->testType) {
    // Runs of the test volume count file-system blocks.
    struct statvfs fs;
    if (::statvfs(watched.mountPoint.c_str(), &fs) != 0) {
      setErrno__cause(state, errno);
      return failFormatted__cause(state, 0, "The block size of %s cannot be read.",
                                  watched.mountPoint.c_str());
    }
    volume->geometry = {512, static_cast<uint32_t>(fs.f_bsize), 0};
  } else {
    // For "fuseblk" the buffer was already filled before the kind was identified.
    if (!needsBoot && !ReadBootSector(watched.devNode, boot, state)) return false;
    if (!ParseBootSector(boot, sizeof boot, volume->kind, &volume->geometry, state)) return false;
  }
  if (console) {
    std::fprintf(stderr, "cluster %d\n", static_cast<int>(volume->geometry.clusterSize));
    std::fprintf(stderr, "fat offset %d\n", static_cast<int>(volume->geometry.fatDataOffset));
  }
  return true;
}

}  // namespace qx::service
