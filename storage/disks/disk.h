// CDisk: one physical disk or one attached disk-image file. It opens its
// device once (read-only, through the protection service first), wraps it in
// an image of The Sleuth Kit and discovers its partitions.
//
// Thread-safety: the partition arrays are guarded by a lock, because a
// lost-partition search or a deep scan adds partitions on its worker thread
// while the user-interface thread lists them; read them through Partitions()
// and VisiblePartitions(), which copy under the lock. Partitions are never
// removed before the disk is deleted, so the copied pointers stay valid. All
// other fields are set before the disk is shown and are then read-only, but
// for the volume fields of its partitions (user-interface thread).
//
// Lifetime: the list owns its disks. Whatever reads a disk outside the
// list's own bookkeeping holds it (DiskHold); a disk removed while held is
// marked gone and freed once its last hold went (see CDriveRoute::RemoveDisk).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/disk_hold.h"
#include "storage/archive/serializable.h"
#include "storage/disks/part.h"
#include "storage/disks/service_client.h"
#include "storage/disks/tsk_handles.h"

namespace qx {

class CDriveRoute;

struct DiskGeometry {
  uint64_t diskSize = 0;
  uint32_t bytesPerSector = 512;
};

// The kernel's identity of a physical disk at the time it was opened: a disk
// that disappears and another that later gets the same /dev name differ in
// it (numbers, id, size, or the kernel's disk sequence number, which also
// changes when a card is swapped in a reader), so a swapped disk is never
// taken for the old one.
struct DiskIdentity {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string stableId;
  uint64_t sizeBytes = 0;
  uint64_t diskSequence = 0;
  bool operator==(const DiskIdentity&) const = default;
};

class CDisk : public CAbstract, public HoldableDisk {
  QX_DECLARE_SERIAL(CDisk)

 public:
  CDisk();
  ~CDisk() override;
  CDisk(const CDisk&) = delete;
  CDisk& operator=(const CDisk&) = delete;

  uintptr_t treeItem = 0;
  int32_t deviceNumber = -1;         // -1 for a disk image
  std::unique_ptr<CPart> wholeDisk;  // the whole disk over a raw file system; in neither array
  std::u16string friendlyName;
  std::string diskId;  // the disk's serial or other stable id; an image's path hash
  bool isImage = false;
  DiskGeometry geometry;
  std::string devicePath;  // the /dev node, or the image file's absolute path
  TskImagePtr image;
  DiskIdentity identity;  // physical disks only
  bool removable = false;

  // Opens `devicePath` and discovers the partitions. False (with a log
  // record) when the device cannot be opened or read.
  bool OpenDevice();
  // Why the disk broker did not open the device at the last OpenDevice
  // (empty when it was not asked or opened it).
  std::string brokerRefusal;

  // "<diskId>-<disk size>": names the disk in saved scans.
  std::string GetKey() const;
  // The key a disk of that id and size gets (for listing disks that could
  // not be opened).
  static std::string KeyFor(const std::string& diskId, uint64_t diskSize);
  // Free bytes of the mounted, non-lost partitions; the disk size when none is mounted.
  uint64_t GetFreeSpace();
  // Adds the file system at `byteOffset` as a lost partition after the
  // checks (not a duplicate, not optical, not small, root not empty); null
  // when refused. Any thread.
  CPart* AddLostPartition(uint64_t byteOffset);
  CPart* GetLastPartition() const;

  std::vector<CPart*> Partitions() const;
  std::vector<CPart*> VisiblePartitions() const;
  bool HasVisiblePartition() const;

  // Over the opened `image`: the whole-disk partition and the discovered
  // partitions. False when not even a raw file system opens.
  bool OpenWholeDiskAndDiscover();

  // The service and the disk list the disk belongs to (set by the list).
  void AttachTo(CDriveRoute* route, ServiceClient* service);
  ServiceClient& Service() const { return service_ ? *service_ : NoService(); }

  // The disk left the list while something held it (any thread).
  bool Gone() const { return (claims_.load(std::memory_order_acquire) & kGone) != 0; }

  CDisk* HeldDisk() override { return this; }

 private:
  friend class CDriveRoute;
  // The claims of the holds on the disk (DiskHold; disk_claims.cpp).
  void TakeClaim() override;
  void GiveClaimBack() override;
  bool LeftTheList() const override { return Gone(); }
  // `claims_`: the number of holds, with kGone set once the disk left the
  // list. A gone disk with no hold left is freed.
  static constexpr uint32_t kGone = 0x80000000u;
  std::atomic<uint32_t> claims_{0};

  void AppendPartition(std::unique_ptr<CPart> part);
  // The opened descriptor is the device the enumeration saw (same numbers).
  bool IsTheListedDevice(int fd) const;

  // Null once the list ended while the disk was still held.
  std::atomic<CDriveRoute*> route_{nullptr};
  ServiceClient* service_ = nullptr;
  mutable std::mutex partitionsMutex_;
  std::vector<std::unique_ptr<CPart>> partitions_;
  std::vector<CPart*> visiblePartitions_;
};

}  // namespace qx
