/*
 * Reads a mountinfo file, reduces its text to one entry per block device and compares two such
 * results. OpenMountInfo supplies the text and the descriptor to poll; VolumesOfMountTable parses
 * the text and asks the resolver which device numbers belong to block devices. DiffVolumes then
 * turns the old and new maps into an ordered list of changes. Both maps use the key made by
 * DeviceKey, and the comparison depends on that.
 */
#include "service/devices/mount_table_source.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/block_devices.h"
#include "platform/mount_table.h"
#include "platform/volume_id.h"

namespace qx::service {
namespace {

class MountInfoFile final : public MountTableSource {
 public:
  // Takes ownership of fd, which must be open; the destructor closes it.
  explicit MountInfoFile(int fd) : fd_(fd) {}
  ~MountInfoFile() override { ::close(fd_); }

  std::optional<std::string> Read() override {
    // The kernel builds the text anew from offset 0; the same descriptor
    // keeps the change events that poll reports.
    if (::lseek(fd_, 0, SEEK_SET) < 0) return std::nullopt;
    std::string text;
    // One read yields at most 16384 bytes, so a table of 40000 bytes takes at least three reads
    // and a last one returning 0. An error midway drops the text gathered so far, since a partial
    // table would make mounted volumes look removed.
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) return text;
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  int ChangeDescriptor() const override { return fd_; }
  // POLLIN is always set on this file; a change raises POLLPRI (and POLLERR).
  short ChangeEvents() const override { return POLLPRI; }

 private:
  int fd_;
};

// Keeps one udev property source for all lookups; FindBlockDeviceByNumber only borrows it.
class SystemResolver final : public VolumeIdentityResolver {
 public:
  SystemResolver() : properties_(platform::MakeUdevPropertySource()) {}
  std::optional<BlockVolumeIdentity> Resolve(uint32_t major, uint32_t minor) const override {
    // Anonymous device numbers (major 0) belong to tmpfs, proc, overlay and
    // the like: never a block device.
    if (major == 0) return std::nullopt;
    const auto device = platform::FindBlockDeviceByNumber(major, minor, "/sys", "/dev", properties_.get());
    if (!device) return std::nullopt;
    return BlockVolumeIdentity{platform::VolumeInterfacePath(device->fsUuid, device->devNode),
                               device->devNode};
  }

 private:
  std::unique_ptr<platform::DevicePropertySource> properties_;
};

// Major in the upper half, minor in the lower: 259 and 3 give 0x0000010300000003. Maps with this
// key are therefore sorted by major, then minor.
uint64_t DeviceKey(uint32_t major, uint32_t minor) { return (static_cast<uint64_t>(major) << 32) | minor; }

}  // namespace

std::unique_ptr<MountTableSource> OpenMountInfo(ErrorState* state, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setErrno__cause(state, errno);
    setFormatted__cause(state, 0, "Cannot open the mount table %s.", path.c_str());
    return nullptr;
  }
  return std::make_unique<MountInfoFile>(fd);
}

std::unique_ptr<VolumeIdentityResolver> MakeSystemVolumeIdentityResolver() {
  return std::make_unique<SystemResolver>();
}

VolumeMap VolumesOfMountTable(std::string_view text, const VolumeIdentityResolver& resolver) {
  // Keeps everything up to the last newline: "a\nb\nc" becomes "a\nb\n", and a text with no
  // newline becomes empty and gives no volumes.
  const size_t lastNewline = text.rfind('\n');
  text = lastNewline == std::string_view::npos ? std::string_view() : text.substr(0, lastNewline + 1);
  const std::vector<platform::MountEntry> table = platform::ParseMountInfo(text);

  VolumeMap volumes;
  // Remembers devices that failed to resolve too, so a device mounted in many places is looked up
  // once.
  std::map<uint64_t, bool> tried;
  for (const platform::MountEntry& entry : table) {
    const uint64_t key = DeviceKey(entry.major, entry.minor);
    if (tried.count(key)) continue;
    tried[key] = true;
    const auto identity = resolver.Resolve(entry.major, entry.minor);
    if (!identity) continue;
    // Searches the whole table, not just this entry: the first entry of a device may be a bind
    // mount of a sub-folder, with its "/" mount further down.
    const auto mount = platform::FindVolumeMount(table, entry.major, entry.minor, {});
    if (!mount) continue;  // only sub-folders of it are mounted: no access path
    WatchedVolume volume;
    volume.id = identity->id;
    volume.devNode = identity->devNode;
    volume.major = entry.major;
    volume.minor = entry.minor;
    volume.mountPoint = mount->mountPoint;
    volume.fileSystemType = mount->fileSystemType;
    volume.source = mount->source;
    volume.readOnly = mount->readOnly;
    volumes.emplace(key, std::move(volume));
  }
  return volumes;
}

std::vector<VolumeChange> DiffVolumes(const VolumeMap& before, const VolumeMap& after) {
  std::vector<VolumeChange> removals, others;
  for (const auto& [key, old] : before) {
    const auto now = after.find(key);
    // The same numbers may hold another file system by now. If 8:1 had id A and now has id B, this
    // loop records the removal of A and the next one the arrival of B.
    if (now == after.end() || now->second.id != old.id || now->second.fileSystemType != old.fileSystemType)
      removals.push_back({VolumeChange::Kind::kRemoved, old});
  }
  for (const auto& [key, volume] : after) {
    const auto old = before.find(key);
    if (old == before.end() || old->second.id != volume.id ||
        old->second.fileSystemType != volume.fileSystemType)
      others.push_back({VolumeChange::Kind::kArrived, volume});
    else if (old->second.mountPoint != volume.mountPoint)
      others.push_back({VolumeChange::Kind::kMountMoved, volume});
  }
  // The order matters to the watcher: for a replaced volume both changes have the same key, and a
  // removal applied last would erase the volume just stored.
  removals.insert(removals.end(), others.begin(), others.end());
  return removals;
}

}  // namespace qx::service
