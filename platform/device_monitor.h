// DeviceMonitor: notices that block devices came or went (a USB stick, a loop
// device, a new partition table), so that the window lists the disks again.
// Where udev runs, its monitor of the "block" subsystem gives a descriptor
// that becomes readable on each change; elsewhere (containers, minimal
// systems) the caller polls PartitionsChanged, which compares the kernel's
// /proc/partitions with its last reading.
//
//   DeviceMonitor monitor;
//   if (monitor.Fd() >= 0) watch the descriptor and call Drain() when readable;
//   else every 2 s: if (monitor.PartitionsChanged()) refresh.
//
// Not thread-safe: one thread uses a monitor.
#pragma once

#include <string>

struct udev;
struct udev_monitor;

namespace qx::platform {

class DeviceMonitor {
 public:
  // `partitionsPath` is read by PartitionsChanged; `useUdev` false never
  // opens the udev monitor (tests, and systems where the caller knows better).
  explicit DeviceMonitor(std::string partitionsPath = "/proc/partitions", bool useUdev = true);
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // The udev monitor's descriptor (non-blocking), or -1 when udev does not run.
  int Fd() const;
  // Reads every pending udev event; true when at least one concerned a block device.
  bool Drain();
  // True when the partitions file reads differently from the last call (the
  // first call only takes the reading). An unreadable file reads as empty.
  bool PartitionsChanged();

 private:
  std::string partitionsPath_;
  std::string lastPartitions_;
  bool havePartitions_ = false;
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
};

}  // namespace qx::platform
