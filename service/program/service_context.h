// ServiceContext: the one state of the vaultd process, shared by service and
// console mode: the log binding, the parts it starts (dispatcher, vault
// manager, global switch, pipe listener, device watcher) and the run flag.
//
// Thread-safety: made and changed by the main thread; the run flag is atomic
// (the stop control clears it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "common/agency/agency.h"
#include "common/error/log_sink.h"
#include "service/devices/device_watcher.h"
#include "service/program/service_parts.h"
#include "service/settings/global_switch.h"

namespace qx::service {

struct ServiceContext {
  int argc = 0;
  char** argv = nullptr;

  // The log binding: the current sink and whether the context releases it
  // (the system log of service mode) when it binds another.
  LogSink* log = consoleSink__log();
  bool ownsLog = false;

  ServiceParts parts;
  std::unique_ptr<GlobalSwitch> globalSwitch;
  std::unique_ptr<Agency> dispatcher;  // null while the work is not started
  std::unique_ptr<DeviceWatcher> deviceWatcher;

  // The mount table and the resolver of volume ids the watcher uses; the
  // system's own when left null.
  std::unique_ptr<MountTableSource> mountTable;
  std::unique_ptr<VolumeIdentityResolver> volumeResolver;
  // Console mode's stream of notification lines; null in service mode.
  FILE* notificationStream = nullptr;

  std::atomic<int> runFlag{0};
  // signalfd of SIGINT and SIGTERM (blocked in every thread): the stop
  // request of both modes; -1 until the mode opens it.
  int stopSignalFd = -1;

  // How long the vaults get to drain and close, and how long the threads
  // then get to end; after that `onStopOverrun` runs (the process exits).
  std::chrono::milliseconds vaultCloseBound{5000};
  std::chrono::milliseconds threadStopBound{2000};
  std::function<void()> onStopOverrun;

  // Binds another sink, releasing the previous one when the context owns it.
  void BindLog(LogSink* sink, bool owns);
};

}  // namespace qx::service
