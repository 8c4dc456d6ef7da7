// The parts the service program starts and stops besides its own: the vault
// manager and the pipe listener. They come from their own folders; the
// program knows them only through these interfaces, and PrepareServiceParts
// (service_parts.cpp) is the one place that makes them.
//
// Start order: dispatcher, vault manager, global switch, pipe listener,
// device watcher. Stop order: pipe listener, device watcher, vaults, threads.
#pragma once

#include <chrono>
#include <memory>

#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "service/devices/volume_events.h"

namespace qx {
class Agency;
}

namespace qx::service {

class GlobalSwitch;
class VaultManagerPart;

struct ServicePartsEnvironment {
  Agency& dispatcher;
  GlobalSwitch& globalSwitch;
  LogSink* log;
  VaultManagerPart* vaultManager;  // null when this build has none; the pipe listener's requests go to it
  bool console = false;            // console mode: trace lines go to standard error
};

class VaultManagerPart : public VolumeEvents {
 public:
  // Binds the manager to the dispatcher (empty vault list).
  virtual bool Start(const ServicePartsEnvironment& environment, ErrorState* state) = 0;
  // Closes every vault: each processes the deletions still queued in its
  // analyzer, then its other entries, and closes its store. Answers when all
  // are closed (true) or at `deadline` (false: what was left is logged).
  virtual bool CloseAll(std::chrono::steady_clock::time_point deadline) = 0;
};

class PipeListenerPart {
 public:
  virtual ~PipeListenerPart() = default;
  virtual bool Start(const ServicePartsEnvironment& environment, ErrorState* state) = 0;
  // Stops accepting and closes the connections; returns when they are closed.
  virtual void Stop() = 0;
};

struct ServiceParts {
  std::unique_ptr<VaultManagerPart> vaultManager;  // null: volumes are only logged
  std::unique_ptr<PipeListenerPart> pipeListener;  // null: no socket is served
};

// Makes (without starting) the parts this build has.
ServiceParts PrepareServiceParts();

}  // namespace qx::service
