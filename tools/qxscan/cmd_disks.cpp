// qxscan disks [--image FILE]...: the disks and partitions the engine sees,
// one row per partition (the whole disk first, as part "whole"), the disk's
// fields repeated on each row:
//
//   disk key device disk_size sector_size part offset size fs mount visible name
//
// Without --image it lists the machine's block devices (those it cannot
// open are named on stderr, with the reason, and the exit stays 0); with
// --image it lists only the given disk images. `part` is the number (from 1)
// that `--part N` of the scanning commands takes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/block_devices.h"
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

std::string Cell(std::string text) { return Cell(qx::Utf8ToUtf16(text)); }

void PrintPartition(int diskIndex, const qx::CDisk& disk, const std::string& part, const qx::CPart& partition,
                    bool visible) {
  std::printf("%d\t%s\t%s\t%llu\t%u\t%s\t%llu\t%llu\t%s\t%s\t%s\t%s\n", diskIndex,
              Cell(disk.GetKey()).c_str(), Cell(disk.devicePath).c_str(),
              static_cast<unsigned long long>(disk.geometry.diskSize), disk.geometry.bytesPerSector,
              part.c_str(), static_cast<unsigned long long>(partition.fsOffset),
              static_cast<unsigned long long>(partition.size), Cell(partition.fileSystemTypeName).c_str(),
              partition.mountPath.empty() ? "-" : Cell(partition.mountPath).c_str(), visible ? "yes" : "no",
              Cell(partition.GetDisplayName()).c_str());
}

int RunDisks(const std::vector<std::string>& args) {
  std::vector<std::string> images;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--image" && i + 1 < args.size()) {
      images.push_back(args[++i]);
    } else {
      return Fail("usage: qxscan disks [--image FILE]...");
    }
  }
  std::unique_ptr<qx::platform::BlockDeviceEnumerator> enumerator;
  if (images.empty()) enumerator = qx::platform::MakeSystemBlockDeviceEnumerator();
  qx::CDriveRoute route({.enumerator = enumerator.get()});
  for (const std::string& image : images)
    if (!route.AddDiskImage(image)) return Fail(image + ": not a readable disk image");
  if (images.empty()) {
    route.RefreshDisks();
    route.RefreshVolumes();
    for (const qx::DeviceProblem& problem : route.LastRefreshProblems())
      std::fprintf(stderr, "qxscan: %s cannot be read: %s\n", problem.devicePath.c_str(),
                   problem.reason.c_str());
  }

  std::printf("disk\tkey\tdevice\tdisk_size\tsector_size\tpart\toffset\tsize\tfs\tmount\tvisible\tname\n");
  int diskIndex = 0;
  for (const auto& disk : route.allDisks) {
    if (disk->wholeDisk) PrintPartition(diskIndex, *disk, "whole", *disk->wholeDisk, false);
    const std::vector<qx::CPart*> visible = disk->VisiblePartitions();
    int partNumber = 1;  // as --part N counts them
    for (const qx::CPart* part : disk->Partitions()) {
      const bool shown = std::find(visible.begin(), visible.end(), part) != visible.end();
      PrintPartition(diskIndex, *disk, std::to_string(partNumber++), *part, shown);
    }
    ++diskIndex;
  }
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

const CommandRegistration registration({"disks", "[--image FILE]...",
                                        "list the disks (or the given images) with their partitions", false,
                                        RunDisks});

}  // namespace
}  // namespace qxscan
