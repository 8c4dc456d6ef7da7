// DeviceWatcher: keeps the vaults equal to the mounted volumes. At start it
// reports every mounted block-device file system as arrived; afterwards each
// change of the mount table is read again and compared, and the differences
// go to the vault manager (VolumeEvents) one at a time through the watcher's
// serial queue. In console mode each change is also printed to a stream.
//
// A thread of its own waits for the table's change events (and for the stop
// descriptor); reading, comparing and reporting run on the dispatcher's pool.
//
// Thread-safety: start and stop from one thread (the service's start and
// stop); the rest runs on the watcher's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "service/devices/mount_table_source.h"
#include "service/devices/volume_events.h"

namespace qx::service {

// Texts of the log records (the volume's id in place of %s).
inline constexpr const char* kDiskAppearedText = "Disk %s appeared.";
inline constexpr const char* kDiskDisappearedText = "Disk %s disappeared.";
inline constexpr const char* kDiskNotMonitoredText = "Disk %s is not monitored.";
// Logged by a vault that closes because its file system was unmounted.
inline constexpr const char* kDiskUnmountedText = "Disk %s unmounted.";

class DeviceWatcher {
 public:
  // `events` may be null (changes are then only logged); `console` is the
  // stream of console mode's notification lines, null in service mode.
  DeviceWatcher(Agency& dispatcher, VolumeEvents* events, std::unique_ptr<MountTableSource> source,
                std::unique_ptr<VolumeIdentityResolver> resolver, LogSink* log, FILE* console = nullptr);
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

 private:
  friend bool startWatcher__devices(DeviceWatcher& watcher, ErrorState* state);
  friend bool stopWatcher__devices(DeviceWatcher& watcher, std::chrono::steady_clock::time_point deadline);
  friend void volumeArrived__devices(DeviceWatcher& watcher, const WatchedVolume& volume);
  friend void volumeRemoved__devices(DeviceWatcher& watcher, const WatchedVolume& volume);

  void WaitForChanges();
  void Rescan();
  void Report(const VolumeChange& change);
  void PrintNotification(const VolumeChange& change);

  Agency& dispatcher_;
  VolumeEvents* events_;
  std::unique_ptr<MountTableSource> source_;
  std::unique_ptr<VolumeIdentityResolver> resolver_;
  LogSink* log_;
  FILE* console_;

  std::shared_ptr<SerialQueue> queue_;
  std::atomic<bool> closing_{false};
  bool started_ = false;
  int stopFd_ = -1;  // eventfd that ends the waiting thread
  std::thread waiter_;
  std::shared_future<void> drained_;  // set once the queue got past the stop
  VolumeMap volumes_;                 // as last reported; touched only on the queue
};

// Starts the watcher: the first reading of the table is reported as
// arrivals. False (state filled) when it cannot start; nothing then runs.
bool startWatcher__devices(DeviceWatcher& watcher, ErrorState* state);
// Ends the waiting thread, drops changes not yet reported and waits until the
// queue's current report is done (at most until `deadline`). False when the
// deadline passed.
bool stopWatcher__devices(DeviceWatcher& watcher, std::chrono::steady_clock::time_point deadline);

// Logs the arrival and hands it to the vault manager; a volume the manager
// does not monitor is logged at warning over the cause.
void volumeArrived__devices(DeviceWatcher& watcher, const WatchedVolume& volume);
// Logs the removal and hands it to the vault manager.
void volumeRemoved__devices(DeviceWatcher& watcher, const WatchedVolume& volume);

}  // namespace qx::service
