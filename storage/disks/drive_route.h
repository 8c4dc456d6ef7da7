// CDriveRoute: the one list of disks the window shows: the machine's
// physical disks (found through the platform's block-device enumerator) and
// the disk images the user attached.
//
// Thread-safety: everything here runs on the user-interface thread (the
// thread that made the list) but for CDisk::AddLostPartition, which any
// thread may call (its notice reaches the window through the UiBridge), the
// release of a DiskHold, and PrepareRefresh and OpenDiskImage, which one
// worker at a time may run while the list lives.
//
// A disk leaves the list through RemoveDisk; one that something still holds
// (DiskHold) is kept, marked gone, until its last hold went.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/block_devices.h"
#include "session/disk_hold.h"
#include "session/ui_bridge.h"
#include "storage/archive/serializable.h"
#include "storage/disks/device_broker.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_list_events.h"
#include "storage/disks/service_client.h"

namespace qx {

// What the list works with; every pointer may be null (no physical disks,
// no window) and must outlive the list.
struct DriveRouteEnvironment {
  ServiceClient* service = nullptr;  // null: the no-service client
  const platform::BlockDeviceEnumerator* enumerator = nullptr;
  std::string mountInfoPath = "/proc/self/mountinfo";
  DriveListEvents* events = nullptr;
  UiBridge* bridge = nullptr;  // how a worker's notice reaches the window
  // Asked for the disks a direct open refuses for lack of rights; null: none.
  DeviceBroker* broker = nullptr;
};

// A device the last refresh saw but could not open (no permission, no
// media), so the window can say why a disk is missing and show what the
// system tells about it.
struct DeviceProblem {
  std::string devicePath;
  std::string reason;
  platform::BlockDiskInfo device;
  int error = 0;                // errno of the open, 0 when it is not known
  std::string brokerRefusal;    // why the disk broker did not open it; empty when not asked
  // Refused for lack of rights (and the broker, when asked, did not help).
  bool NeedsPermission() const;
};

class CDriveRoute : public CAbstract {
 public:
  explicit CDriveRoute(DriveRouteEnvironment environment = {});
  ~CDriveRoute() override;
  CDriveRoute(const CDriveRoute&) = delete;
  CDriveRoute& operator=(const CDriveRoute&) = delete;

  std::vector<std::unique_ptr<CDisk>> allDisks;
  std::vector<CDisk*> visibleDisks;  // disks with at least one visible partition, in the order added

  // Drops disks that went away and adds and opens new physical disks. False,
  // with nothing dropped, when the devices cannot be listed.
  bool RefreshDisks();

  // RefreshDisks in two steps, so that the slow one (listing the devices and
  // opening the new disks) can run on a worker thread while the
  // user-interface thread goes on; the list itself changes only in
  // ApplyRefresh, on the user-interface thread. No other refresh may run
  // between KnownDisks and ApplyRefresh.
  struct KnownDisk {
    std::string devicePath;
    DiskIdentity identity;
    bool isImage = false;
  };
  struct RefreshPlan {
    bool listed = true;                           // false: the devices could not be listed
    std::vector<platform::BlockDiskInfo> present;  // every device listed
    std::vector<std::unique_ptr<CDisk>> opened;   // the new disks, opened
    std::vector<DeviceProblem> problems;          // the new disks that could not be opened
    std::vector<std::string> goneImages;          // attached images whose file cannot be opened now
  };
  std::vector<KnownDisk> KnownDisks() const;
  RefreshPlan PrepareRefresh(const std::vector<KnownDisk>& known) const;
  // False, with nothing dropped, when the devices could not be listed.
  bool ApplyRefresh(RefreshPlan plan);
  // Gives mounted partitions their device node, mount point, display name
  // and read-only state; clears them on partitions no longer mounted. False,
  // with nothing changed, when the mount table or the devices cannot be read.
  bool RefreshVolumes();
  // Takes the disk out of both lists. Nothing holds it: it is freed now.
  // Held: it is marked gone, the reads of its file systems are cancelled,
  // and it is freed on this thread once its last hold went.
  void RemoveDisk(CDisk* disk);
  // Disks removed but still held (not freed yet).
  size_t GoneDiskCount() const { return gone_.size(); }
  // Attaches a disk-image file; true also when it is attached already. A
  // whole disk's device node given as the path is keyed by its stable id, as
  // the disk list keys it. The same as OpenDiskImage, then
  // AddOpenedDiskImage.
  bool AddDiskImage(const std::string& path);
  // Whether the file at `path` (any spelling) is attached.
  bool HasDiskImage(const std::string& path) const;
  // The slow part of an attach: the image opened as a disk of this list (its
  // partitions discovered, their file systems opened) without adding it.
  // Changes nothing of the list, so a worker thread may run it while the
  // list lives and the user-interface thread goes on. Null when the image
  // cannot be opened (logged).
  std::unique_ptr<CDisk> OpenDiskImage(const std::string& path) const;
  // Adds a disk OpenDiskImage made (user-interface thread); true also when
  // its image was attached meanwhile (the made disk is dropped), false for
  // null.
  bool AddOpenedDiskImage(std::unique_ptr<CDisk> disk);

  const std::vector<DeviceProblem>& LastRefreshProblems() const { return problems_; }
  DeviceBroker* Broker() const { return environment_.broker; }
  // The window's listener, or null.
  DriveListEvents* Events() const { return environment_.events; }

  // Called by a disk after a lost partition was added to it, on any thread.
  void OnLostPartitionAdded(CDisk* disk);
  // Called by the last hold of a gone disk as it goes, on any thread: the
  // disk is freed on the user-interface thread, through the bridge (never
  // under the caller, which may still use the disk further up its stack).
  void OnGoneDiskUnheld();

 private:
  // The stable id the disk list gives the whole disk at `path`, a device
  // node; none for a file, a partition's node or an unlisted device.
  std::optional<std::string> ListedDiskId(const std::string& path) const;
  void NoteVisibleOnUiThread(CDisk* disk);
  CDisk* FindDisk(const CDisk* disk) const;
  ServiceClient& Service() const { return environment_.service ? *environment_.service : NoService(); }

  void FreeUnheldGoneDisks();

  DriveRouteEnvironment environment_;
  std::thread::id uiThread_;
  std::vector<DeviceProblem> problems_;
  std::vector<std::unique_ptr<CDisk>> gone_;  // removed while held
};

// The path an attached image is known by, and whose MD5 its disk key holds:
// absolute and link-free, so that the same file reached by two spellings is
// one image, and two files whose names differ only in case are two.
std::string ImagePathOf(const std::string& path);

}  // namespace qx
