// qxscan quick IMAGE [--offset BYTES] [--sector-size N] [--all] [--save FILE]
// qxscan quick --disk IMAGE --part N [...]
//
// --part N picks the Nth partition that discovery finds on the disk image
// (the numbering of `qxscan disks`) in place of an offset.
//
// Walks the file system at BYTES in IMAGE (a disk, a partition or an image
// file, opened read-only) the way the quick scan does, and prints one row per
// found file. Without --all the partition counts as mounted and only deleted
// files are listed; with it existing files are listed too.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/block_devices.h"
#include "storage/disks/drive_route.h"
#include "storage/engine/main_frame_state.h"
#include "storage/fat/fat32_collect.h"
#include "storage/engine/ui_bridge.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/fsscan/walk_state.h"
#include "storage/image/device_image.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/found_file_rows.h"

namespace qxscan {
namespace {

bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
  value = std::stoull(text);
  return true;
}

int SaveQuickScan(qx::CScannerRezult& scan, const std::string& path) {
  std::string error;
  if (!qx::SaveObjectToFile(scan, path, &error)) return Fail("cannot save " + path + ": " + error);
  return 0;
}

int RunQuick(const std::vector<std::string>& args) {
  std::string imagePath;
  uint64_t offset = 0, sectorSize = 0;
  bool all = false;
  std::string savePath;
  uint64_t partNumber = 0;
  bool offsetGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](uint64_t& into) {
      return i + 1 < args.size() && ParseNumber(args[++i], into);
    };
    if (arg == "--offset") {
      if (!value(offset)) return Fail("--offset needs a byte count");
      offsetGiven = true;
    } else if (arg == "--part") {
      if (!value(partNumber) || partNumber == 0) return Fail("--part needs a partition number from 1");
    } else if (arg == "--disk") {
      if (i + 1 >= args.size() || !imagePath.empty()) return Fail("--disk needs one image");
      imagePath = args[++i];
    } else if (arg == "--sector-size") {
      if (!value(sectorSize) || sectorSize > 65536) return Fail("--sector-size needs a size in bytes");
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "--save") {
      if (i + 1 >= args.size()) return Fail("--save needs a file name");
      savePath = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (imagePath.empty()) {
      imagePath = arg;
    } else {
      return Fail("quick takes one image");
    }
  }
  if (imagePath.empty()) return Fail("usage: qxscan quick IMAGE [--offset BYTES | --part N] [--all] [--save FILE]");
  if (partNumber) {
    if (offsetGiven) return Fail("--offset and --part exclude each other");
    qx::CDriveRoute disks;
    if (!disks.AddDiskImage(imagePath)) return Fail(imagePath + ": not a readable disk image");
    const std::vector<qx::CPart*> parts = disks.allDisks[0]->Partitions();
    if (partNumber > parts.size())
      return Fail("partition " + std::to_string(partNumber) + " does not exist (1 to " + std::to_string(parts.size()) +
                  ")");
    offset = parts[partNumber - 1]->fsOffset;
  }

  // The library allocates and frees a folder's records by the thousand; with
  // glibc's default trimming the heap shrinks and grows again with every
  // folder, and those system calls cost more than the walk itself.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);

  int fd = qx::platform::OpenDeviceReadOnly(imagePath);
  if (fd < 0) return Fail("cannot open " + imagePath + ": " + std::strerror(errno));
  TSK_IMG_INFO* image = qx::OpenDeviceImage(fd, static_cast<uint32_t>(sectorSize));
  if (!image) {
    close(fd);
    return Fail("cannot read " + imagePath + ": " + tsk_error_get());
  }
  TSK_FS_INFO* fsInfo = tsk_fs_open_img(image, static_cast<TSK_OFF_T>(offset), TSK_FS_TYPE_DETECT);
  if (!fsInfo) {
    std::string why = tsk_error_get() ? tsk_error_get() : "unknown";
    tsk_img_close(image);
    return Fail("no file system at offset " + std::to_string(offset) + " of " + imagePath + ": " + why);
  }

  int exitCode = 0;
  {
    // The walk posts its batches to a main window; here the window is the
    // engine state and this thread pumps its queue.
    qx::MainFrameState frame;
    qx::QueuedUiBridge bridge(frame);
    frame.SetBridge(&bridge);
    qx::SetTheMainFrame(&frame);
    auto result = std::make_unique<qx::CScannerRezult>();
    result->kind = 1;
    qx::CScannerRezult* scan = result.get();
    frame.SetCurrentResult(std::move(result));

    scan->fsOffset = offset;
    scan->fsSize = static_cast<uint64_t>(fsInfo->block_count) * fsInfo->block_size;
    qx::CAbstractFileSystem fs(fsInfo);
    fs.unmounted = all ? 1 : 0;
    qx::WalkStopRequested() = 0;
    if (fsInfo->ftype == TSK_FS_TYPE_FAT32) {
      // FAT32 is read with the program's own FAT code, which also finds the
      // files of deleted folders and the long names of deleted files.
      qx::FileArray found;
      qx::QuickScanFat32(image, offset, scan->fsSize, found, all);
      scan->AppendFiles(std::move(found));
    } else {
      std::unique_ptr<qx::WalkBatch> rest = fs.QuickScan();
      bridge.Pump();
      if (rest) qx::UiAppendFoundBatch(std::move(rest))(frame);
    }
    scan->completed = qx::WalkStopRequested().load() ? 0 : 1;

    PrintFoundFileHeader(stdout);
    for (const auto& file : scan->files) std::printf("%s\n", FoundFileRow(*file).c_str());
    if (std::fflush(stdout) != 0) exitCode = Fail("cannot write the listing");
    if (!savePath.empty() && exitCode == 0) exitCode = SaveQuickScan(*scan, savePath);

    frame.SetBridge(nullptr);
    qx::SetTheMainFrame(nullptr);
  }
  tsk_img_close(image);
  return exitCode;
}

const CommandRegistration registration({"quick", "IMAGE [--offset BYTES | --disk IMAGE --part N] [--sector-size N] [--all] [--save FILE]",
                                        "quick scan of the file system at an offset of an image or device", false,
                                        RunQuick});

}  // namespace
}  // namespace qxscan
