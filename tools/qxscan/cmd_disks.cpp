// qxscan disks [--image FILE]... [--sysfs DIR --dev DIR] [--mountinfo FILE]:
// the disks and partitions the engine sees, one row per partition (the whole
// disk first, as part "whole"), the disk's fields repeated on each row:
//
//   disk key device disk_size sector_size part offset size fs mount visible name status
//
// Without --image it lists the machine's block devices; with --image only
// the given disk images. `part` is the number (from 1) that `--part N` of
// the scanning commands takes.
//
// A device the program may not open (a normal user without the `disk`
// group, a device the container does not let through) is still listed, from
// what the system tells about it: its whole disk and the kernel's partitions
// with their mount points, part "-", visible "-", and status "unreadable:
// <reason>". Readable disks have status "ok"; the exit code stays 0 either
// way, since the list itself is right.
//
// --sysfs, --dev and --mountinfo point the listing at another sysfs root,
// device folder and mount table (a captured tree, or the tests' fake one).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_devices.h"
#include "platform/mount_table.h"
#include "platform/text/text_codec.h"
#include "storage/disks/drive_route.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

// Tabs and line breaks would split a row.
std::string Cell(const std::u16string& text) {
  std::string cell = qx::Utf16ToUtf8(text);
  for (char& c : cell)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return cell;
}

std::string Cell(const std::string& text) { return Cell(qx::Utf8ToUtf16(text)); }

std::string OrDash(const std::string& text) { return text.empty() ? "-" : Cell(text); }

struct Row {
  int disk = 0;
  std::string key, device;
  uint64_t diskSize = 0;
  uint32_t sectorSize = 0;
  std::string part;
  uint64_t offset = 0, size = 0;
  std::string fs, mount, visible, name, status;
};

void Print(const Row& row) {
  std::printf("%d\t%s\t%s\t%llu\t%u\t%s\t%llu\t%llu\t%s\t%s\t%s\t%s\t%s\n", row.disk, Cell(row.key).c_str(),
              Cell(row.device).c_str(), static_cast<unsigned long long>(row.diskSize), row.sectorSize,
              row.part.c_str(), static_cast<unsigned long long>(row.offset),
              static_cast<unsigned long long>(row.size), OrDash(row.fs).c_str(), OrDash(row.mount).c_str(),
              row.visible.c_str(), Cell(row.name).c_str(), Cell(row.status).c_str());
}

void PrintOpenedDisk(int index, const qx::CDisk& disk) {
  Row row;
  row.disk = index;
  row.key = disk.GetKey();
  row.device = disk.devicePath;
  row.diskSize = disk.geometry.diskSize;
  row.sectorSize = disk.geometry.bytesPerSector;
  row.status = "ok";
  auto printPart = [&](const std::string& part, const qx::CPart& partition, bool visible) {
    row.part = part;
    row.offset = partition.fsOffset;
    row.size = partition.size;
    row.fs = qx::Utf16ToUtf8(partition.fileSystemTypeName);
    row.mount = partition.mountPath;
    row.visible = visible ? "yes" : "no";
    row.name = qx::Utf16ToUtf8(partition.GetDisplayName());
    Print(row);
  };
  if (disk.wholeDisk) printPart("whole", *disk.wholeDisk, false);
  const std::vector<qx::CPart*> visible = disk.VisiblePartitions();
  int partNumber = 1;  // as --part N counts them
  for (const qx::CPart* part : disk.Partitions())
    printPart(std::to_string(partNumber++), *part,
              std::find(visible.begin(), visible.end(), part) != visible.end());
}

// What the system tells about a disk that could not be opened.
void PrintUnreadableDisk(int index, const qx::DeviceProblem& problem,
                         const std::vector<qx::platform::MountEntry>& mounts) {
  const qx::platform::BlockDiskInfo& info = problem.device;
  Row row;
  row.disk = index;
  row.key = qx::CDisk::KeyFor(info.stableId, info.sizeBytes);
  row.device = problem.devicePath;
  row.diskSize = info.sizeBytes;
  row.sectorSize = info.logicalSectorSize;
  row.visible = "-";
  row.status = "unreadable: " + problem.reason;
  auto printVolume = [&](const std::string& part, uint64_t offset, uint64_t size, const std::string& fsType,
                         uint32_t major, uint32_t minor, const std::string& devNode,
                         const std::string& name) {
    const auto mount = qx::platform::FindVolumeMount(mounts, major, minor, devNode);
    row.part = part;
    row.offset = offset;
    row.size = size;
    row.fs = !fsType.empty() ? fsType : mount ? mount->fileSystemType : "";
    row.mount = mount ? mount->mountPoint : "";
    row.name = name;
    Print(row);
  };
  printVolume("whole", 0, info.sizeBytes, info.fsType, info.major, info.minor, info.devNode,
              info.friendlyName);
  for (const auto& partition : info.partitions)
    printVolume("-", partition.startBytes, partition.sizeBytes, partition.fsType, partition.major,
                partition.minor, partition.devNode,
                partition.fsLabel.empty() ? partition.devNode : partition.fsLabel);
}

int RunDisks(const std::vector<std::string>& args) {
  std::vector<std::string> images;
  std::string sysfsRoot, devRoot, mountInfo = "/proc/self/mountinfo";
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--image" && hasValue) {
      if (args[i + 1].empty()) return Fail("--image needs a file name");
      images.push_back(args[++i]);
    } else if (args[i] == "--sysfs" && hasValue) {
      sysfsRoot = args[++i];
    } else if (args[i] == "--dev" && hasValue) {
      devRoot = args[++i];
    } else if (args[i] == "--mountinfo" && hasValue) {
      mountInfo = args[++i];
    } else {
      return FailUsage("disks");
    }
  }
  if (sysfsRoot.empty() != devRoot.empty()) return Fail("--sysfs and --dev go together");
  if (!images.empty() && !sysfsRoot.empty()) return Fail("--image lists images only; leave out --sysfs");

  std::unique_ptr<qx::platform::BlockDeviceEnumerator> enumerator;
  if (images.empty() && sysfsRoot.empty()) enumerator = qx::platform::MakeSystemBlockDeviceEnumerator();
  if (!sysfsRoot.empty())  // a tree of another machine has no udev database here
    enumerator = std::make_unique<qx::platform::SysfsBlockDeviceEnumerator>(sysfsRoot, devRoot, nullptr);
  qx::CDriveRoute route({.enumerator = enumerator.get(), .mountInfoPath = mountInfo});
  for (const std::string& image : images)
    if (!route.AddDiskImage(image)) return Fail(image + ": not a readable disk image");
  std::vector<qx::platform::MountEntry> mounts;
  if (enumerator) {
    if (!route.RefreshDisks()) return Fail("cannot list the block devices");
    if (!route.RefreshVolumes())
      std::fprintf(stderr, "qxscan: cannot read the mount table %s\n", mountInfo.c_str());
    mounts = qx::platform::ReadMountTable(mountInfo).value_or(std::vector<qx::platform::MountEntry>());
  }

  std::printf(
      "disk\tkey\tdevice\tdisk_size\tsector_size\tpart\toffset\tsize\tfs\tmount\tvisible\tname\tstatus\n");
  int diskIndex = 0;
  for (const auto& disk : route.allDisks) PrintOpenedDisk(diskIndex++, *disk);
  for (const qx::DeviceProblem& problem : route.LastRefreshProblems())
    PrintUnreadableDisk(diskIndex++, problem, mounts);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

const CommandRegistration registration({"disks",
                                        "[--image FILE]... [--sysfs DIR --dev DIR] [--mountinfo FILE]",
                                        "list the disks (or the given images) with their partitions", false,
                                        RunDisks});

}  // namespace
}  // namespace qxscan
