// The disk list's rows, filter, device monitor, free space and protection
// states. The jobs on the list and the held hand-overs are in
// drive_list_jobs.cpp.
#include "app/main/drive_list_controller.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/main/free_space_reader.h"
#include "app/main/list_drive.h"
#include "app/main/main_frame.h"
#include "app/main/service_status.h"
#include "common/text/ui_strings.h"
#include "platform/block_devices.h"
#include "platform/device_monitor.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/ui/known_images.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/text/format_string.h"
#include "uikit/html/html_static.h"

namespace qx {

DriveListController::DriveListController(CMainFrame& window, const MainFrameSeams& seams)
    : window_(window), seams_(seams) {
  DriveRouteEnvironment environment;
  environment.service = window.Service();
  environment.events = this;
  environment.bridge = &window.Bridge();
  environment.mountInfoPath = seams.mountInfoPath;
  environment.enumerator = seams.disks;
  environment.broker = seams.broker;
  if (!environment.enumerator && seams.machineDisks) {
    ownDisks_ = platform::MakeSystemBlockDeviceEnumerator();
    environment.enumerator = ownDisks_.get();
  }
  drives_ = std::make_unique<CDriveRoute>(environment);
}

DriveListController::~DriveListController() {
  Stop();
  // The list goes before its enumerator.
  drives_.reset();
}

void DriveListController::Stop() {
  // A reader stuck on a dead mount is waited for a bounded time only, and
  // must be gone (or left) before the bridge it answers through.
  freeSpace_.reset();
  // The disks being opened by a refresh or a hand-over are dropped with
  // their plan.
  for (DiskJobThread& job : diskJobThreads_)
    if (job.thread.joinable()) job.thread.join();
  diskJobThreads_.clear();
  if (devicePoll_) devicePoll_->stop();
  if (deviceSettle_) deviceSettle_->stop();
  delete deviceNotifier_;
  deviceNotifier_ = nullptr;
}

void DriveListController::StartDeviceMonitor() {
  deviceMonitor_ = std::make_unique<platform::DeviceMonitor>(seams_.partitionsPath, seams_.deviceUdev);
  deviceSettle_ = new QTimer(this);
  deviceSettle_->setSingleShot(true);
  deviceSettle_->setInterval(500);
  connect(deviceSettle_, &QTimer::timeout, this, [this] { RefreshDriveList(); });
  // A burst of changes (a disk and its partitions) starts one refresh 500 ms
  // after the first.
  auto changed = [this] {
    if (!deviceSettle_->isActive()) deviceSettle_->start();
  };
  if (deviceMonitor_->Fd() >= 0) {
    deviceNotifier_ = new QSocketNotifier(deviceMonitor_->Fd(), QSocketNotifier::Read, this);
    connect(deviceNotifier_, &QSocketNotifier::activated, this, [this, changed] {
      if (deviceMonitor_->Drain()) changed();
    });
  } else {
    deviceMonitor_->PartitionsChanged();  // the first reading
    devicePoll_ = new QTimer(this);
    devicePoll_->setInterval(2000);
    // A reading already takes 2 s of changes together: the list is read
    // again at once, so a disk that went is gone within the 2 s.
    connect(devicePoll_, &QTimer::timeout, this, [this] {
      if (deviceMonitor_->PartitionsChanged()) RefreshDriveList();
    });
    devicePoll_->start();
  }
}

void DriveListController::OnScannedDiskRemoved(CPart* part) { qx::OnScannedDiskRemoved(window_.State(), part); }

void DriveListController::OnDiskRemoved(CDisk* disk) {
  // The preview lets go of the disk it reads: its requests are dropped and
  // a decode in flight gives up. Nothing waits for a read in flight (on a
  // failing disk it may take minutes): its reader holds the disk, which
  // stays, gone, until that read has come back. Another disk's removal
  // leaves the preview alone.
  const CDisk* previewed = window_.State().SelectedDisk().Disk();
  if (seams_.preview && previewed == disk) seams_.preview->Hide();
  if (list_) list_->RemoveDisk(disk);
  window_.RedrawDriveList();
}

void DriveListController::OnDiskImageAttached(CDisk* disk) {
  // Noted where it is, so that a saved scan of it can find it again.
  if (disk && disk->isImage) RememberAttachedImage(disk->devicePath);
  FillDriveList();
  UpdateDiskFilterNotice();
}

bool DriveListController::Shown(const CPart* part) const { return filterRemoved_ || part->IsVisible(); }

void DriveListController::FillDriveList() {
  if (!list_) return;
  for (const auto& owned : drives_->allDisks) {
    CDisk* disk = owned.get();
    const std::vector<CPart*> parts = disk->Partitions();
    std::vector<CPart*> shown;
    for (CPart* part : parts)
      if (Shown(part)) shown.push_back(part);
    // A disk without partitions of its own is shown (its whole-disk row); one
    // whose every partition is filtered goes with them.
    const bool diskShown = filterRemoved_ || !shown.empty() || parts.empty();
    if (!diskShown) continue;
    if (!disk->treeItem) list_->AddDisk(disk);
    for (CPart* part : shown)
      if (!part->treeItem) list_->AddPartition(disk, part);
  }
}

int DriveListController::CountHidden(bool* wouldHide) const {
  // Hidden partitions, plus hidden disks that have no partition of their own
  // (a disk hidden with its partitions is counted through them).
  int hidden = 0;
  bool filterable = false;
  for (const auto& owned : drives_->allDisks) {
    const std::vector<CPart*> parts = owned->Partitions();
    for (CPart* part : parts) {
      if (!part->IsVisible()) filterable = true;
      if (!Shown(part)) ++hidden;
    }
  }
  if (wouldHide) *wouldHide = filterable;
  return hidden;
}

void DriveListController::AfterDisksRead() {
  FillDriveList();
  drives_->RefreshVolumes();
  ReadFreeSpace();
  ReadProtectionStates();
  if (!expandedRoot_ && list_) {
    // Once per run: the disk that holds the system's root opens.
    for (const auto& owned : drives_->allDisks)
      for (CPart* part : owned->Partitions())
        if (part->mountPath == "/" && owned->treeItem) {
          list_->setExpanded(list_->IndexOf(owned.get()), true);
          expandedRoot_ = true;
        }
  }
  UpdateDiskFilterNotice();
  if (list_) {
    list_->setFocus();
    list_->viewport()->update();
  }
  emit refreshed();
}

void DriveListController::ReadFreeSpace() {
  if (!freeSpaceTimer_) {
    freeSpaceTimer_ = new QTimer(this);
    freeSpaceTimer_->setInterval(30000);
    connect(freeSpaceTimer_, &QTimer::timeout, this, [this] { ReadFreeSpace(); });
    freeSpaceTimer_->start();
  }
  std::vector<std::string> mounts;
  for (const auto& disk : drives_->allDisks)
    for (CPart* part : disk->Partitions())
      if (!part->mountPath.empty() && !part->HasNoFileSystem()) mounts.push_back(part->mountPath);
  if (mounts.empty()) return;
  if (!freeSpace_) {
    freeSpace_ = std::make_unique<FreeSpaceReader>(
        window_.Bridge(),
        [this](const FreeSpaceReader::Answers& answers) {
          // The partitions are found again by mount point: the disk list may
          // have changed while the reader ran.
          for (const auto& disk : drives_->allDisks)
            for (CPart* part : disk->Partitions())
              for (const auto& [mount, free] : answers)
                if (part->mountPath == mount) part->freeBytes = free ? std::min(*free, part->size) : part->size;
          if (list_) list_->viewport()->update();
          emit freeSpaceRead();
        },
        seams_.volumeFreeBytes);
  }
  freeSpace_->Ask(std::move(mounts));
}

void DriveListController::ReadProtectionStates() {
  ServiceStatus* questions = window_.ServiceQuestions();
  if (!questions) return;
  std::vector<std::string> volumes;
  for (const auto& disk : drives_->allDisks)
    for (CPart* part : disk->Partitions())
      if (part->CanBeProtected() &&
          std::find(volumes.begin(), volumes.end(), part->volumeInterfacePath) == volumes.end())
        volumes.push_back(part->volumeInterfacePath);
  if (volumes.empty()) return;
  questions->AskProtection(std::move(volumes), [this](const ServiceStatus::ProtectionStates& states) {
    ApplyProtectionStates(states);
  });
}

void DriveListController::ApplyProtectionStates(
    const std::map<std::string, std::optional<VolumeProtectionConf>>& states) {
  // The partitions are found again by volume: the disk list may have changed
  // while the question ran. A volume the service could not be asked about
  // shows no protection.
  for (const auto& disk : drives_->allDisks)
    for (CPart* part : disk->Partitions()) {
      const auto state = states.find(part->volumeInterfacePath);
      if (state != states.end()) part->protectionConf = state->second;
    }
  if (list_) list_->viewport()->update();
  emit protectionStatesRead();
}

void DriveListController::OnDiskFilter() {
  MainFrameState& state = window_.State();
  const int hidden = CountHidden(nullptr);
  filterRemoved_ = hidden > 0;
  if (list_) {
    list_->Clear();
    for (const auto& owned : drives_->allDisks) {
      owned->treeItem = 0;
      for (CPart* part : owned->Partitions()) part->treeItem = 0;
    }
  }
  FillDriveList();
  if (list_) list_->expandAll();
  // A selected partition that the filter hides is no longer selected.
  if (CPart* selected = state.SelectedPartition(); selected && !Shown(selected) &&
                                                   !(selected->disk && selected->disk->wholeDisk.get() == selected))
    state.SelectPartition(nullptr, {}, 0, nullptr);
  UpdateDiskFilterNotice();
  state.SetUiMode(state.SelectedPartition() ? kModeRefresh : kModeNoDrive);
}

void DriveListController::RevealLostPartitions(CDisk* disk) {
  if (!disk) return;
  std::vector<CPart*> lost;
  for (CPart* part : disk->Partitions())
    if (part->IsLostPartition()) lost.push_back(part);
  if (lost.empty()) return;
  if (std::any_of(lost.begin(), lost.end(), [this](const CPart* part) { return !Shown(part); }))
    OnDiskFilter();  // something is hidden, so this shows every row
  else
    FillDriveList();
  if (!list_) return;
  const QModelIndex diskRow = list_->IndexOf(disk);
  if (diskRow.isValid()) list_->setExpanded(diskRow, true);
  const QModelIndex lastFound = list_->IndexOf(lost.back());
  if (lastFound.isValid()) list_->scrollTo(lastFound);
  list_->viewport()->update();
  UpdateDiskFilterNotice();
}

void DriveListController::UpdateDiskFilterNotice() {
  MainFrameState& state = window_.State();
  bool filterable = false;
  hiddenCount_ = CountHidden(&filterable);
  partitionsHidden_ = hiddenCount_ > 0 || filterable;
  if (!filterLink_) return;
  const int mode = state.Mode();
  if (mode <= kModeProtection) {
    filterLink_->setVisible(partitionsHidden_ && !state.protectionScreen);
    QString text;
    if (hiddenCount_ == 0) {
      text = QString::fromStdU16String(LoadUiString(10885));
      text.replace(QStringLiteral("<a>"),
                   QStringLiteral("<U><font color=\"#0000FF\"><a href=\"app:WM_APPLY_DISK_FILTER\">"));
    } else {
      text = QString::fromStdU16String(FormatString(LoadUiString(10873), int64_t(hiddenCount_)));
      text.replace(QStringLiteral("<a>"),
                   QStringLiteral("<U><font color=\"#0000FF\"><a href=\"app:WM_REMOVE_DISK_FILTER\">"));
    }
    text.replace(QStringLiteral("</a>"), QStringLiteral("</a></font></U>"));
    if (text != filterLink_->HtmlText()) {
      filterLink_->SetHtmlText(text);
      filterLink_->update();
      window_.UpdateWindowRegion();
    }
  }
  if (mode == kModeNoDrive || state.protectionScreen) state.SetUiMode(kModeRefresh);
}

}  // namespace qx
