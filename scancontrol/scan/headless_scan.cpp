/*
 * Drives the scan workers with no main window: a frame state and a queued bridge take the window's
 * place. An open call comes first and puts a partition, or a saved scan's result, into the frame;
 * a run call then starts a scan over what the frame holds and waits for it. The open calls return
 * an empty string on success and otherwise the text to show, while the run calls tell only whether
 * a scan started.
 */
#include "scancontrol/scan/headless_scan.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/block_devices.h"
#include "platform/file/file.h"
#include "platform/text/text_codec.h"
#include "scancontrol/scan/deep_scan_thread.h"
#include "scancontrol/scan/protected_data_thread.h"
#include "scancontrol/scan/remembered_images.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/scan/worker_support.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/load_session.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/resume_check.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

void SelectScanPartition(MainFrameState& frame, CPart& partition) {
  frame.SelectPartition(&partition, NoticeName(partition), partition.size, &partition.fileSystem,
                        DiskHold(partition.disk));
}

// Members are initialised in the order the class declares them, not the order written here: frame_
// must precede bridge_ and env_, inhibitor_ must precede keepAwake_, and bridge_ and enumerator_
// must precede drives_.
HeadlessScan::HeadlessScan(ServiceClient* service)
    : bridge_(std::make_unique<QueuedUiBridge>(frame_)),
      inhibitor_(MakeLogindSleepInhibitor()),
      keepAwake_(*inhibitor_),
      env_(frame_, keepAwake_),
      enumerator_(platform::MakeSystemBlockDeviceEnumerator()),
      drives_(
          DriveRouteEnvironment{service, enumerator_.get(), "/proc/self/mountinfo", nullptr, bridge_.get()}) {
  frame_.SetBridge(bridge_.get());
  if (service) {
    protectedData_ = std::make_unique<ServiceProtectedData>(*service);
    env_.protectedData = protectedData_.get();
  }
  SetTheMainFrame(&frame_);
}

HeadlessScan::~HeadlessScan() {
  // The session first (its worker joined, then its result's files), then
  // the disks they were found on.
  frame_.EndSession();
  // The bridge stays attached until the session has ended, because a worker that is being joined
  // may still send or post notices through it.
  frame_.SetBridge(nullptr);
  bridge_->Close();
  SetTheMainFrame(nullptr);
}

CScannerRezult* HeadlessScan::Result() const { return frame_.CurrentResult(); }

namespace {

// Why `path` cannot be a scan source (a FIFO, a folder, a character
// device, a missing file), in the words every command uses; empty when it
// can be opened.
std::string SourceProblem(const std::string& path) {
  // Opened only as a probe and closed again; errno is read straight after the failure, before
  // another call can change it.
  const int fd = platform::OpenDeviceReadOnly(path);
  if (fd < 0) return platform::SourceOpenErrorText(path, errno);
  close(fd);
  return {};
}

}  // namespace

std::string HeadlessScan::Open(const ScanSourceChoice& choice) {
  if (choice.offset && choice.part) return "--offset and --part exclude each other";
  const std::string problem = SourceProblem(choice.image);
  if (!problem.empty()) return problem;
  if (!drives_.AddDiskImage(choice.image) || drives_.allDisks.empty())
    return choice.image + ": not a readable disk image";
  // The image just added is taken to be the last disk of the list.
  CDisk& disk = *drives_.allDisks.back();
  // A resume of this scan finds the image again by its key.
  RememberImage(DataFolderPath(), disk.devicePath);
  CPart* partition = disk.wholeDisk.get();
  if (choice.part) {
    const std::vector<CPart*> parts = disk.Partitions();
    // Partitions count from 1: with three of them, 1 to 3 are accepted, 3 picks parts[2], and 0 or
    // 4 is refused.
    if (*choice.part < 1 || *choice.part > parts.size())
      return "partition " + std::to_string(*choice.part) + " does not exist (1 to " +
             std::to_string(parts.size()) + ")";
    partition = parts[*choice.part - 1];
  } else if (choice.offset || choice.preferVolumeAtStart) {
    // preferVolumeAtStart alone looks at offset 0 and falls back to the whole disk when nothing is
    // there; an offset the caller gave must lead to a file system or the open fails.
    const uint64_t offset = choice.offset.value_or(0);
    CPart* found = nullptr;
    // There is no break, so of several partitions at the same offset the last one wins.
    for (CPart* part : disk.Partitions())
      if (part->fsOffset == offset && !part->HasNoFileSystem()) found = part;
    // A file system no table points at is added the way the search adds one.
    if (!found && choice.offset) found = disk.AddLostPartition(offset);
    if (!found && choice.offset)
      return "no file system at offset " + std::to_string(offset) + " of " + choice.image;
    if (found) partition = found;
  }
  if (!partition || !partition->fileSystem.FsInfo())
    return choice.image + ": no readable file system or disk";
  SelectScanPartition(frame_, *partition);
  frame_.SetUiMode(kModeProtection);
  return {};
}

std::string HeadlessScan::OpenMounted(const std::string& mountPoint) {
  std::error_code error;
  // Both sides are made canonical, so a symbolic link or a trailing slash in the given path still
  // matches the mount.
  const std::string wanted = std::filesystem::canonical(mountPoint, error).string();
  if (error) return mountPoint + ": " + error.message();
  if (!drives_.RefreshDisks() || !drives_.RefreshVolumes()) return "cannot list this machine's disks";
  for (const auto& disk : drives_.allDisks) {
    for (CPart* partition : disk->Partitions()) {
      if (partition->mountPath.empty()) continue;
      const std::string mounted = std::filesystem::canonical(partition->mountPath, error).string();
      // A mount path that cannot be resolved is passed over, and the search goes on with the next
      // partition.
      if (error || mounted != wanted) continue;
      if (!partition->fileSystem.FsInfo()) return mountPoint + ": no readable file system on its device";
      SelectScanPartition(frame_, *partition);
      frame_.SetUiMode(kModeProtection);
      return {};
    }
  }
  return mountPoint + ": no disk partition of this machine is mounted there";
}

// Loads the scan first and then checks that it can go on. A refusal after the load leaves the
// loaded result in the frame.
std::string HeadlessScan::OpenSavedDeepScan(const std::string& savedScan, const std::string& diskPath) {
  const std::string opened = OpenSavedScan(savedScan, diskPath, "resumed");
  if (!opened.empty()) return opened;
  CScannerRezult* result = frame_.CurrentResult();
  if (!result) return savedScan + ": not loaded";
  if (result->completed != 0) return savedScan + ": the scan was already complete";
  const CPart* partition = frame_.SelectedPartition();
  // With no partition selected the volume counts as 0 blocks in the check below.
  const uint64_t volumeBlocks = partition ? VolumeBlocks(*partition) : 0;
  if (!IsResumable(*result, volumeBlocks)) {
    const std::string problem = ResumeFieldsProblem(*result, volumeBlocks);
    return savedScan + ": not a deep scan that can be resumed" + (problem.empty() ? "" : " (" + problem + ")");
  }
  // Saved positions count blocks, so the block size must be the same: block 1000 is byte 4096000
  // with 4096-byte blocks but byte 512000 with 512-byte ones.
  if (CPart* part = frame_.SelectedPartition()) {
    const std::string problem = ResumeVolumeProblem(*result, *part);
    if (!problem.empty()) return savedScan + ": cannot be resumed: " + problem;
  }
  return {};
}

std::string HeadlessScan::OpenSavedScan(const std::string& savedScan, const std::string& diskPath,
                                        const std::string& verb) {
  if (!diskPath.empty()) {
    const std::string problem = SourceProblem(diskPath);
    if (!problem.empty()) return problem;
    if (!drives_.AddDiskImage(diskPath)) return diskPath + ": not a readable disk image";
    RememberImage(DataFolderPath(), drives_.allDisks.back()->devicePath);
  } else {
    // With no path given, the remembered images and this machine's disks are all listed before the
    // load, so that the saved scan's disk can be looked for among them. An image that cannot be
    // added does not stop the others.
    for (const std::string& image : RememberedImages(DataFolderPath())) drives_.AddDiskImage(image);
    drives_.RefreshDisks();
  }
  std::string loadError;
  switch (LoadSession(frame_, drives_, savedScan, &loadError)) {
    case LoadSessionOutcome::kLoaded:
      break;
    case LoadSessionOutcome::kRefused:
      return savedScan + ": no saved scan there";
    case LoadSessionOutcome::kUnreadable:
      return savedScan + ": not a readable saved scan";
    case LoadSessionOutcome::kOtherDisk:
    case LoadSessionOutcome::kDeclined:
      return savedScan + ": cannot be " + verb + ": " + loadError;
    case LoadSessionOutcome::kDiskOffline: {
      // The file is read a second time only to name the disk key in the message, with "?" when
      // that read gives no result. A text from the first load takes precedence over the key
      // message.
      SavedScanLoad load = LoadSavedScan(savedScan);
      const std::string key = load.result ? Utf16ToUtf8(load.result->diskKey) : std::string("?");
      if (!loadError.empty()) return savedScan + ": cannot be " + verb + ": " + loadError;
      return savedScan + ": saved for another disk (key " + key + "); " +
             (diskPath.empty() ? "no disk here and no image scanned before has it" : diskPath + " does not");
    }
  }
  // A load reported as done still counts as a failure when the frame holds no result.
  return frame_.CurrentResult() ? std::string() : savedScan + ": not loaded";
}

// Waits only when a worker was started. True says that the scan began and the wait is over, not
// that it ran to its end or found files.
bool HeadlessScan::Await(bool started) {
  if (started) WaitForScan(frame_);
  return started;
}

bool HeadlessScan::RunAllMethods() { return Await(StartAllMethods(env_)); }

// With newScan false the worker resumes the deep scanner saved in the loaded result, so
// OpenSavedDeepScan should have succeeded first.
bool HeadlessScan::RunDeepScan(bool newScan) { return Await(StartDeepScan(env_, newScan)); }

bool HeadlessScan::RunProtectedData() { return Await(StartProtectedData(env_)); }

}  // namespace qx
