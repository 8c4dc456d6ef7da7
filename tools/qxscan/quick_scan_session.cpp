#include "tools/qxscan/quick_scan_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/block_devices.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/scan/scan_session.h"
#include "session/walk_state.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/disks/partition_discovery.h"
#include "storage/fat/disk_reader.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/image/device_image.h"
#include "storage/image/tsk_error.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"

namespace qxscan {
namespace {

bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
    return false;
  value = std::stoull(text);
  return true;
}

// The byte offset of partition `number` (from 1) as discovery numbers them.
bool ResolvePartition(ScanSource& source) {
  qx::CDriveRoute disks;
  if (!disks.AddDiskImage(source.image)) {
    Fail(source.image + ": not a readable disk image");
    return false;
  }
  const std::vector<qx::CPart*> parts = disks.allDisks[0]->Partitions();
  if (source.partNumber > parts.size()) {
    Fail("partition " + std::to_string(source.partNumber) + " does not exist (1 to " +
         std::to_string(parts.size()) + ")");
    return false;
  }
  source.offset = parts[source.partNumber - 1]->fsOffset;
  return true;
}

// A saved scan is matched to its disk by the disk's key and to its
// partition by offset and size: both as the program's disk list has them
// (the partition's size can exceed its file system's), so that a quick scan
// saved here opens in the program. The partition, null when the source
// cannot be listed as a disk (the result then keeps no key).
qx::CPart* KeyAsTheDiskList(qx::CDriveRoute& disks, const ScanSource& source, qx::CScannerRezult& result) {
  if (!disks.AddDiskImage(source.image) || disks.allDisks.empty()) return nullptr;
  qx::CDisk& disk = *disks.allDisks.front();
  result.diskKey = qx::Utf8ToUtf16(disk.GetKey());
  for (qx::CPart* part : disk.Partitions())
    if (part->fsOffset == source.offset && part->size != 0) {
      result.fsSize = part->size;
      return part;
    }
  if (disk.wholeDisk && source.offset == 0) {
    result.fsSize = disk.wholeDisk->size;
    return disk.wholeDisk.get();
  }
  return nullptr;
}

}  // namespace

int TakeSourceOption(const std::vector<std::string>& args, size_t& i, ScanSource& source) {
  const std::string& arg = args[i];
  auto value = [&](uint64_t& into) { return i + 1 < args.size() && ParseNumber(args[++i], into); };
  if (arg == "--offset") {
    if (!value(source.offset)) return Fail("--offset needs a byte count"), -1;
    source.offsetGiven = true;
  } else if (arg == "--part") {
    if (!value(source.partNumber) || source.partNumber == 0)
      return Fail("--part needs a partition number from 1"), -1;
  } else if (arg == "--disk") {
    if (i + 1 >= args.size() || !source.image.empty()) return Fail("--disk needs one image"), -1;
    source.image = args[++i];
  } else if (arg == "--sector-size") {
    // A power of two from 512 to 65536: anything else is no sector size.
    if (!value(source.sectorSize) || source.sectorSize < 512 || source.sectorSize > 65536 ||
        (source.sectorSize & (source.sectorSize - 1)) != 0)
      return Fail("--sector-size needs a sector size in bytes: a power of two from 512 to 65536"), -1;
  } else if (arg == "--verbose") {
    source.verbose = true;
  } else if (!arg.empty() && arg[0] == '-') {
    return 0;
  } else if (source.image.empty()) {
    source.image = arg;
  } else {
    return Fail("only one image can be given"), -1;
  }
  return 1;
}

std::unique_ptr<QuickScanSession> QuickScanSession::Open(const ScanSource& given) {
  ScanSource source = given;
  if (source.partNumber) {
    if (source.offsetGiven) return Fail("--offset and --part exclude each other"), nullptr;
    if (!ResolvePartition(source)) return nullptr;
  }

  PrepareHeapForManyFiles();

  int fd = qx::platform::OpenDeviceReadOnly(source.image);
  if (fd < 0) return Fail(qx::platform::SourceOpenErrorText(source.image, errno)), nullptr;
  std::unique_ptr<QuickScanSession> session(new QuickScanSession());
  session->image_ = qx::OpenDeviceImage(fd, static_cast<uint32_t>(source.sectorSize));
  if (!session->image_) {
    close(fd);
    return Fail("cannot read " + source.image + ": " + qx::TskErrorText()), nullptr;
  }
  // Only the kinds the program reads are tried, each by its own opener: The
  // Sleuth Kit's own probe also tries kinds that read the whole disk before
  // they give up (YAFFS2 on a multi-terabyte disk with no file system at
  // that offset).
  TSK_FS_INFO* fsInfo = qx::OpenFileSystemAt(session->image_, source.offset).release();
  if (!fsInfo) {
    std::string text = "no file system at offset " + std::to_string(source.offset) + " of " + source.image +
                       ": none of NTFS, FAT, exFAT, UFS, ext2/3/4, ISO 9660 or HFS+ starts there";
    // A whole disk starts with its partition table: say how to pick one.
    if (!source.offsetGiven && !given.partNumber)
      text += "; on a partitioned disk pick a partition with --disk " + source.image +
              " --part N (qxscan disks --image " + source.image + " numbers them)";
    return Fail(text), nullptr;
  }
  const uint64_t fsSize = static_cast<uint64_t>(fsInfo->block_count) * fsInfo->block_size;
  if (fsInfo->ftype == TSK_FS_TYPE_FAT32) {
    // The own FAT32 scan names clusters by sectors of the image: a sector
    // size the volume's geometry does not divide would show other bytes.
    qx::TskDiskReader reader(session->image_, source.offset, fsSize);
    const std::string problem =
        qx::Fat32SectorSizeProblem(reader, {source.offset, fsSize, session->image_->sector_size});
    if (!problem.empty()) {
      tsk_fs_close(fsInfo);
      return Fail("cannot scan " + source.image + ": " + problem), nullptr;
    }
  }
  session->offset_ = source.offset;
  session->fs_ = std::make_unique<qx::CAbstractFileSystem>(fsInfo);
  session->fs_->traceWalk = source.verbose;

  // The walk posts its batches to a main window; here the window is the
  // engine state and this thread pumps its queue.
  session->bridge_ = std::make_unique<qx::QueuedUiBridge>(session->frame_);
  session->frame_.SetBridge(session->bridge_.get());
  qx::SetTheMainFrame(&session->frame_);
  auto result = std::make_unique<qx::CScannerRezult>();
  result->kind = qx::ScanKindQuick;
  result->fsOffset = source.offset;
  result->fsSize = fsSize;
  session->fsBytes_ = fsSize;
  session->partition_ = KeyAsTheDiskList(session->disks_, source, *result);
  session->frame_.SetCurrentResult(std::move(result));
  return session;
}

QuickScanSession::QuickScanSession()
    : inhibitor_(qx::MakeLogindSleepInhibitor()), keepAwake_(*inhibitor_), env_(frame_, keepAwake_) {}

QuickScanSession::~QuickScanSession() {
  // The session (its worker joined, then the found files), then the file
  // system, then its image.
  frame_.EndSession();
  frame_.SetBridge(nullptr);
  qx::SetTheMainFrame(nullptr);
  bridge_.reset();
  fs_.reset();
  if (image_) tsk_img_close(image_);
}

bool QuickScanSession::SelectAsTheWindow() {
  if (!partition_ || !partition_->fileSystem.FsInfo()) return false;
  qx::SelectScanPartition(frame_, *partition_);
  return true;
}

void QuickScanSession::Run(bool all) {
  // A new session goes on with the result made at the opening.
  std::unique_ptr<qx::CScannerRezult> result = qx::AsScannerRezult(frame_.TakeCurrentResult());
  if (!result) return;
  auto session = std::make_unique<qx::ScanSession>(frame_.NewSessionGeneration(), std::move(result));
  qx::ScanSession* started = session.get();
  if (!frame_.InstallSession(std::move(session))) return;
  if (started->Start(env_, nullptr, [this, all](qx::ScanJob& job) { Walk(job, all); }))
    qx::WaitForScan(frame_);
}

void QuickScanSession::Walk(qx::ScanJob& job, bool all) {
  qx::CScannerRezult& scan = *job.result;
  TSK_FS_INFO* fsInfo = fs_->FsInfo();
  fs_->unmounted = all ? 1 : 0;
  qx::WalkStopRequested() = 0;
  if (fsInfo->ftype == TSK_FS_TYPE_FAT32) {
    // FAT32 is read with the program's own FAT code, which also finds the
    // files of deleted folders and the long names of deleted files.
    qx::FileArray found;
    qx::QuickScanFat32(image_, offset_, fsBytes_, found, all);
    scan.AppendFiles(std::move(found));
  } else if (std::unique_ptr<qx::WalkBatch> rest = fs_->QuickScan(job.Walks())) {
    // The walk posted its earlier batches; the rest follows them.
    bridge_->Post(qx::UiAppendFoundBatch(std::move(rest)));
  }
  scan.completed = qx::WalkStopRequested().load() ? 0 : 1;
}

}  // namespace qxscan
