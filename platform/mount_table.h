// The mounted file systems of this process's mount namespace, read from
// /proc/self/mountinfo. Volumes are matched to partitions by device numbers,
// which stay right when a disk is renamed, with the mount source as a
// fallback for file systems that report anonymous device numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

struct MountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;        // the folder of the file system mounted here ("/" for a whole mount)
  std::string mountPoint;  // escapes (\040 and the like) decoded
  std::string fileSystemType;
  std::string source;     // "/dev/sda1", "tmpfs", ...
  bool readOnly = false;  // the mount or the superblock is read-only
};

// Parses mountinfo text. Malformed lines are skipped: the file is the
// kernel's, but a truncated read must not stop the rest from being used.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Reads and parses a mountinfo file (default: this process's own); nullopt
// when it cannot be read, which is not the same as "nothing is mounted".
std::optional<std::vector<MountEntry>> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The mount of a block device (given by device numbers and /dev node) that
// shows its whole file system: the first entry with root "/", in table order.
// Bind mounts of a sub-folder are not the volume's mount point.
std::optional<MountEntry> FindVolumeMount(const std::vector<MountEntry>& table, uint32_t major,
                                          uint32_t minor, std::string_view devNode);

}  // namespace qx::platform
