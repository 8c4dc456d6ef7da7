// Scan sessions without a window, the way the headless driver runs the scan
// workers: the disk list with one attached image, the chosen partition (a
// numbered one, the file system at a byte offset, or the whole disk), a
// main-window state whose bridge this thread pumps while a session's worker
// runs on its own thread, and the keep-awake and clock of the program. The
// scans start and end as the window's do (scan_session.h).
//
// Not thread-safe: one thread opens it, runs the workers and reads the
// result.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/block_devices.h"
#include "scancontrol/scan/keep_awake.h"
#include "scancontrol/scan/scan_environment.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/service_client.h"

namespace qx {

class CDisk;
class CPart;
class CScannerRezult;

struct ScanSourceChoice {
  std::string image;               // image file or block device
  std::optional<uint64_t> offset;  // byte offset of the file system on the disk
  std::optional<uint64_t> part;    // partition number from 1, as the disk list numbers them
  // Without offset or number: the file system at the image's start (a bare
  // volume) rather than the whole disk, when there is one.
  bool preferVolumeAtStart = false;
};

class HeadlessScan {
 public:
  // With a service client, disks are opened through the protection service
  // first and the sequences have their protected-data step.
  explicit HeadlessScan(ServiceClient* service = nullptr);
  ~HeadlessScan();
  HeadlessScan(const HeadlessScan&) = delete;
  HeadlessScan& operator=(const HeadlessScan&) = delete;

  // Attaches the image and selects the chosen partition (the whole disk
  // when neither offset nor number is given). Empty on success, else why.
  std::string Open(const ScanSourceChoice& choice);
  // Lists this machine's disks and selects the partition mounted at
  // `mountPoint` (compared after resolving links). Empty on success, else
  // why.
  std::string OpenMounted(const std::string& mountPoint);

  // Loads the saved scan at `savedScan` and finds its disk as the program
  // does (by key, file-system offset and size): among `disk` when given,
  // else this machine's disks and the images scanned before. Then the
  // result is current and its partition selected. Empty on success, else
  // why (a saved scan of another disk, a complete one, one that cannot be
  // resumed).
  std::string OpenSavedDeepScan(const std::string& savedScan, const std::string& disk);
  // The load alone, of any saved scan: empty when it is current with its
  // partition selected, else why (`verb` says what could not be done with
  // a scan of another disk: "loaded", "resumed"). The result's
  // diskChangedSinceScan tells when its disk changed since the save.
  std::string OpenSavedScan(const std::string& savedScan, const std::string& disk, const std::string& verb);

  // Runs the all-methods sequence, or a new deep scan or a resume of the
  // current result, in a new scan session (ScanSession) and waits for its
  // worker; the session stays current with its result. False when nothing
  // could start.
  bool RunAllMethods();
  bool RunDeepScan(bool newScan);
  // The protected-data scan of the selected partition (needs a service).
  bool RunProtectedData();

  MainFrameState& Frame() { return frame_; }
  ScanEnvironment& Environment() { return env_; }
  CDriveRoute& Drives() { return drives_; }
  CPart* Partition() const { return frame_.SelectedPartition(); }
  CScannerRezult* Result() const;

 private:
  bool Await(bool started);

  MainFrameState frame_;
  std::unique_ptr<QueuedUiBridge> bridge_;
  std::unique_ptr<SleepInhibitor> inhibitor_;
  KeepAwake keepAwake_;
  ScanEnvironment env_;
  std::unique_ptr<platform::BlockDeviceEnumerator> enumerator_;  // this machine's disks
  CDriveRoute drives_;
  std::unique_ptr<ProtectedDataScan> protectedData_;
};

// Selects `partition` in `frame` the way the window does when the user
// picks it (its display name: the disk's name for the whole disk).
void SelectScanPartition(MainFrameState& frame, CPart& partition);

}  // namespace qx
