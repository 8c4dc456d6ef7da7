#include "scancontrol/scan/headless_scan.h"

#include "scancontrol/scan/all_methods_thread.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/scan_worker_thread.h"
#include "scancontrol/scan/worker_support.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

void SelectScanPartition(MainFrameState& frame, CPart& partition) {
  frame.SelectPartition(&partition, NoticeName(partition), partition.size, &partition.fileSystem);
}

HeadlessScan::HeadlessScan()
    : bridge_(std::make_unique<QueuedUiBridge>(frame_)),
      inhibitor_(MakeLogindSleepInhibitor()),
      keepAwake_(*inhibitor_),
      env_(frame_, keepAwake_),
      drives_(DriveRouteEnvironment{nullptr, nullptr, "/proc/self/mountinfo", nullptr, bridge_.get()}) {
  frame_.SetBridge(bridge_.get());
  SetTheMainFrame(&frame_);
}

HeadlessScan::~HeadlessScan() {
  frame_.SetBridge(nullptr);
  bridge_->Close();
  SetTheMainFrame(nullptr);
  // The result's files first, then the disks they were found on.
  frame_.TakeCurrentResult().reset();
}

CScannerRezult* HeadlessScan::Result() const { return frame_.CurrentResult(); }

std::string HeadlessScan::Open(const ScanSourceChoice& choice) {
  if (choice.offset && choice.part) return "--offset and --part exclude each other";
  if (!drives_.AddDiskImage(choice.image) || drives_.allDisks.empty())
    return choice.image + ": not a readable disk image";
  CDisk& disk = *drives_.allDisks.back();
  CPart* partition = disk.wholeDisk.get();
  if (choice.part) {
    const std::vector<CPart*> parts = disk.Partitions();
    if (*choice.part < 1 || *choice.part > parts.size())
      return "partition " + std::to_string(*choice.part) + " does not exist (1 to " +
             std::to_string(parts.size()) + ")";
    partition = parts[*choice.part - 1];
  } else if (choice.offset) {
    partition = nullptr;
    for (CPart* part : disk.Partitions())
      if (part->fsOffset == *choice.offset && !part->HasNoFileSystem()) partition = part;
    // A file system no table points at is added the way the search adds one.
    if (!partition) partition = disk.AddLostPartition(*choice.offset);
    if (!partition)
      return "no file system at offset " + std::to_string(*choice.offset) + " of " + choice.image;
  }
  if (!partition || !partition->fileSystem.FsInfo())
    return choice.image + ": no readable file system or disk";
  SelectScanPartition(frame_, *partition);
  frame_.SetUiMode(kModeProtection);
  return {};
}

void HeadlessScan::RunWorker(const std::function<void()>& work) {
  ScanWorkerThread worker;
  worker.Start(work);
  worker.WaitAndJoin(frame_);
}

void HeadlessScan::RunAllMethods() {
  RunWorker([this] { AllMethodsThread(env_); });
}

void HeadlessScan::RunDeepScan(bool newScan) {
  RunWorker([this, newScan] { DeepScanThread(env_, newScan); });
}

}  // namespace qx
