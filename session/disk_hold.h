// DiskHold: a counted claim on a disk by something that reads it outside
// the list's own bookkeeping: the selected partition, a scan session and its
// worker, a progress dialog's worker, a preview or hex read. A disk that
// leaves the list (unplugged, detached) while it is held is marked gone and
// kept; it is freed on the user-interface thread once its last hold went.
//
//   DiskHold hold(part->disk);          // on the user-interface thread
//   std::thread([hold] { ... read part ... });   // a copy goes with the worker
//
// The disk list and its disks live in the layer above, which this one must
// not know: a disk takes and gives back its claims itself (HoldableDisk;
// CDisk is the one kind), and the last release of a disk that left frees it.
//
// Threads: a hold on a disk that nothing holds yet is taken on the
// user-interface thread while the disk is in the list (only that thread
// removes disks); a copy of a hold, and the release, on any thread. The
// list must outlive every hold released off the user-interface thread (the
// window joins its workers before it frees the list); a hold released after
// the list ended frees its disk itself.
#pragma once

namespace qx {

class CDisk;
class DiskHold;

// What a disk offers the holds on it.
class HoldableDisk {
 public:
  // The disk this is.
  virtual CDisk* HeldDisk() = 0;

 protected:
  ~HoldableDisk() = default;

 private:
  friend class DiskHold;
  virtual void TakeClaim() = 0;
  // Gives a claim back; the last one of a disk that left the list frees it,
  // so the disk may be gone when this returns.
  virtual void GiveClaimBack() = 0;
  virtual bool LeftTheList() const = 0;
};

class DiskHold {
 public:
  DiskHold() = default;
  explicit DiskHold(HoldableDisk* disk);  // null: holds nothing
  ~DiskHold() { Reset(); }
  DiskHold(const DiskHold& other) : DiskHold(other.disk_) {}
  DiskHold& operator=(const DiskHold& other);
  DiskHold(DiskHold&& other) noexcept : disk_(other.disk_) { other.disk_ = nullptr; }
  DiskHold& operator=(DiskHold&& other) noexcept;

  CDisk* Disk() const { return disk_ ? disk_->HeldDisk() : nullptr; }
  // The disk left the list: its reads may fail, and it goes with the last hold.
  bool Gone() const;
  void Reset();

 private:
  HoldableDisk* disk_ = nullptr;
};

}  // namespace qx
