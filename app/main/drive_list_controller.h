// DriveListController: the start page's disk list and the work on it, for
// the main window that owns it. It owns
//   - the disk list itself (CDriveRoute, with the machine's enumerator when
//     the window makes its own) and is that list's DriveListEvents;
//   - the jobs on the list: a refresh (listing the devices and opening the
//     new disks) or the opening of an image, one at a time on a thread of
//     its own, their results applied on the GUI thread;
//   - the paths handed over (a second start, the file manager, the command
//     line) and the images chosen to attach, held until the list was first
//     read and nothing is open that a load would disturb;
//   - the device monitor (udev's descriptor, else a 2 s poll of the
//     kernel's partition list) and the 500 ms that take a burst together;
//   - the free-space reader and its 30 s timer, and the question for the
//     listed partitions' protection states (asked through the window's
//     ServiceStatus);
//   - the disk filter: which rows are shown, the count of hidden ones and
//     the filter link's text.
// The window makes the list's widgets (CListDrive, the filter link) and
// lays them out; the controller fills them.
//
//   DriveListController drives(window, seams);
//   drives.SetList(list);              // once the window made its widgets
//   drives.SetFilterLink(link);
//   drives.StartDeviceMonitor();
//   drives.BeginLoading();             // "Loading..." until FirstRefresh read the list
//
// Threads: everything here runs on the GUI thread, but for the job threads,
// which only run CDriveRoute::PrepareRefresh or OpenDiskImage (const, one
// at a time) into a holder made here and post it back through the window's
// bridge, and the free-space reader's worker (see FreeSpaceReader). Stop
// joins the job threads and lets the free-space reader go; the window calls
// it before it closes its bridge.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/disks/drive_list_events.h"
#include "storage/disks/drive_route.h"

class QSocketNotifier;
class QTimer;

namespace qx {

namespace platform {
class BlockDeviceEnumerator;
class DeviceMonitor;
}  // namespace platform

class CMainFrame;
class CListDrive;
class CXHTMLStatic;
class FreeSpaceReader;
struct MainFrameSeams;
struct VolumeProtectionConf;

class DriveListController : public QObject, public DriveListEvents {
  Q_OBJECT

 public:
  // `seams` are the window's own (they outlive this object); the list asks
  // the window's service client.
  DriveListController(CMainFrame& window, const MainFrameSeams& seams);
  ~DriveListController() override;
  DriveListController(const DriveListController&) = delete;
  DriveListController& operator=(const DriveListController&) = delete;

  CDriveRoute& Drives() { return *drives_; }
  // The window's widgets the controller fills (null until it made them).
  void SetList(CListDrive* list) { list_ = list; }
  void SetFilterLink(CXHTMLStatic* link) { filterLink_ = link; }
  CListDrive* List() const { return list_; }
  CXHTMLStatic* FilterLink() const { return filterLink_; }
  void StartDeviceMonitor();
  // Lets the free-space reader go (bounded: a hung mount is left), stops
  // the device monitor's timers and joins the job threads (the disks a
  // refresh or an attach opened are dropped with their holders).
  void Stop();

  // DriveListEvents.
  void OnScannedDiskRemoved(CPart* part) override;
  void OnDiskRemoved(CDisk* disk) override;
  void OnDiskImageAttached(CDisk* disk) override;
  // Reads the disk list again off this thread (after the job that runs, if
  // one does); refreshed follows once the list took what it read.
  void RefreshDriveList() override;
  void UpdateDiskFilterNotice() override;

  // A refresh or an image's opening runs or waits.
  bool DiskListBusy() const { return diskJob_ != DiskJob::kNone || refreshWanted_; }
  // The image is opened off this thread, as a handed-over one.
  void AttachDiskImageFile(const QString& path);
  // A handed-over path: disk images are attached, anything else is loaded
  // as a saved scan. Served in order, one at a time, once the list was
  // first read; they wait while a box, a dialog or a menu is open.
  void OnExplorerLoad(const QString& path);

  // Until the list was first read the start page says "Loading...";
  // FirstRefresh (once that was painted) reads it, once.
  void BeginLoading() { loading_ = true; }
  bool Loading() const { return loading_; }
  void FirstRefresh();

  // Reads the free space of the mounted partitions off this thread (statvfs
  // may hang on a dead network or FUSE mount; see FreeSpaceReader: one
  // question at a time, joined, never waited for long) and stores each
  // answer in its partition's freeBytes, clamped to its size; a failed read
  // counts as all free. Painting only reads what is stored. Runs after every
  // refresh of the disk list and every 30 s.
  void ReadFreeSpace();
  // Asks the service, off the GUI thread, for the protection state of every
  // protectable partition of the disk list; the answer is stored in each
  // partition (CPart::protectionConf), where the drive list's painting reads
  // it. Runs after every reading of the disk list (and when the window
  // finds the service started or stopped).
  void ReadProtectionStates();

  // Both disk-filter links: hides small and reserved partitions when none is
  // hidden, else shows every disk and partition again.
  void OnDiskFilter();
  // After a lost-partition search of `disk`: its lost partitions get their
  // rows under the disk's row, opened and scrolled to. A lost partition the
  // filter hides (most are small) brings every row back as "show them"
  // does: the user asked for what was lost, and a box saying it was added
  // to a list that hides it would send them looking for nothing.
  void RevealLostPartitions(CDisk* disk);
  int HiddenItemCount() const { return hiddenCount_; }
  // Some partition is hidden or could be.
  bool PartitionsHidden() const { return partitionsHidden_; }

 signals:
  // The disk list was read again and its rows updated.
  void refreshed();
  // The free space of the mounted partitions was stored.
  void freeSpaceRead();
  // The protection states of the listed partitions were stored.
  void protectionStatesRead();

 private:
  // The slow work on the disk list runs off the GUI thread, one job at a
  // time: a refresh (listing the devices and opening the new disks, which
  // asks the service, the devices and the udisks2 broker, each of which may
  // take seconds) or the opening of an image. Two jobs never run at once,
  // so the list's enumerator, service and broker are never used from two
  // threads; the list itself changes only on this thread, where each job's
  // result is applied.
  enum class DiskJob { kNone, kRefresh, kAttach };
  // A path handed over or an image chosen to attach; an image is opened by
  // an attach job.
  struct HeldLoad {
    QString path;
    bool attachOnly = false;  // an image chosen to attach, never loaded as a saved scan
  };
  // A job thread not yet joined. It says when its work has ended and is
  // joined once it has (or at Stop): a thread that has handed its result
  // over may still wait for a processor to finish (it runs at background
  // priority), and the GUI thread must not wait for it.
  struct DiskJobThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  static constexpr int kHeldLoadsRetryMs = 100;

  void StartNextDiskJob();
  // False, logged, when no thread can be started for it: the job is not
  // run and none counts as running.
  bool StartDiskJob(DiskJob kind, std::function<void()> work);
  void StartRefreshJob();
  void StartAttachJob(const QString& path, const std::string& given);
  void ApplyRefreshJob(CDriveRoute::RefreshPlan& plan);
  void ApplyAttachJob(std::unique_ptr<CDisk>& disk, const QString& path);
  // What follows a refresh of the disks: the list filled, the volumes and
  // free space read, the notices updated, refreshed emitted.
  void AfterDisksRead();
  // Opens the next held path, when the disk list was read and no image is
  // being opened.
  void OpenHeldLoads();
  // Whether a handed-over path must wait (a modal box or dialog, a menu, a
  // held session), and the poll that serves it once nothing is open.
  bool HandOverMustWait() const;
  void RetryHeldLoadsLater();
  void ApplyProtectionStates(const std::map<std::string, std::optional<VolumeProtectionConf>>& states);
  bool Shown(const CPart* part) const;
  void FillDriveList();
  int CountHidden(bool* wouldHide) const;

  CMainFrame& window_;
  const MainFrameSeams& seams_;
  std::unique_ptr<platform::BlockDeviceEnumerator> ownDisks_;
  std::unique_ptr<CDriveRoute> drives_;
  CListDrive* list_ = nullptr;
  CXHTMLStatic* filterLink_ = nullptr;

  bool filterRemoved_ = false;  // the user asked to see every disk and partition
  bool partitionsHidden_ = false;
  int hiddenCount_ = 0;
  bool expandedRoot_ = false;  // the system's disk was opened once

  // Device changes: udev's descriptor or a 2 s poll, taken together for 500 ms.
  std::unique_ptr<platform::DeviceMonitor> deviceMonitor_;
  QSocketNotifier* deviceNotifier_ = nullptr;
  QTimer* devicePoll_ = nullptr;
  QTimer* deviceSettle_ = nullptr;
  QTimer* freeSpaceTimer_ = nullptr;
  std::unique_ptr<FreeSpaceReader> freeSpace_;

  bool loading_ = false;
  bool refreshQueued_ = false;
  DiskJob diskJob_ = DiskJob::kNone;
  bool refreshWanted_ = false;  // a refresh asked for while a job ran follows it
  std::vector<DiskJobThread> diskJobThreads_;
  // Served in order one at a time once the disk list was first read (a
  // saved scan is matched to a listed disk); `waitingForIdle_` while the
  // next one waits for a task over the disks to end.
  QList<HeldLoad> heldLoads_;
  bool waitingForIdle_ = false;
  QTimer* heldLoadsRetry_ = nullptr;
};

}  // namespace qx
