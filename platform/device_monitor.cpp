#include "platform/device_monitor.h"

#include <libudev.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qx::platform {

DeviceMonitor::DeviceMonitor(std::string partitionsPath, bool useUdev) : partitionsPath_(std::move(partitionsPath)) {
  // Without udevd nothing is sent on the udev netlink group: the monitor
  // would open and stay silent, so the caller polls instead.
  if (!useUdev || access("/run/udev/control", F_OK) != 0) return;
  udev_ = udev_new();
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) >= 0 &&
      udev_monitor_enable_receiving(monitor_) >= 0)
    return;
  if (monitor_) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
}

DeviceMonitor::~DeviceMonitor() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

int DeviceMonitor::Fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

bool DeviceMonitor::Drain() {
  if (!monitor_) return false;
  bool changed = false;
  // The descriptor is non-blocking: receive_device answers null once drained.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    changed = true;
    udev_device_unref(device);
  }
  return changed;
}

bool DeviceMonitor::PartitionsChanged() {
  std::ifstream file(partitionsPath_);
  std::ostringstream content;
  if (file) content << file.rdbuf();
  std::string now = content.str();
  const bool changed = havePartitions_ && now != lastPartitions_;
  lastPartitions_ = std::move(now);
  havePartitions_ = true;
  return changed;
}

}  // namespace qx::platform
