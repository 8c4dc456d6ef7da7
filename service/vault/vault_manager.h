// VaultManager: the service's list of vaults, one per mounted volume that
// the vault monitors or may monitor. The device watcher tells it of volumes
// coming and going (VolumeEvents); requests find vaults by the volume's id,
// exactly as the device watcher reported it.
//
// Vaults are held by shared_ptr: a request or timer that found one keeps it
// alive after the vault left the list. The lock guards the list only; a
// found vault is used after it is released.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/watch/change_watcher.h"
#include "service/program/service_parts.h"
#include "service/vault/vault.h"

namespace qx::service {

class VaultManager final : public VaultManagerPart {
 public:
  explicit VaultManager(platform::ChangeWatcherFactory makeWatcher = platform::MakeInotifyWatcher);
  ~VaultManager() override;

  [[nodiscard]] bool Start(const ServicePartsEnvironment& environment, ErrorState* state) override;
  bool CloseAll(std::chrono::steady_clock::time_point deadline) override;

  [[nodiscard]] bool VolumeArrived(const WatchedVolume& volume, ErrorState* state) override;
  void VolumeRemoved(const WatchedVolume& volume) override;
  void VolumeMountMoved(const WatchedVolume& volume) override;

  // Adds a vault for an opened volume (tests build volumes themselves).
  [[nodiscard]] std::shared_ptr<Vault> AddVault(const VaultVolume& volume, ErrorState* state);
  std::shared_ptr<Vault> findVault__vaults(std::string_view id) const;
  void removeVault__vaults(const Vault& vault);
  void restartAll__vaults();
  std::vector<std::shared_ptr<Vault>> vaults() const;

  GlobalSwitch& globalSwitch() { return *environment_.globalSwitch; }
  std::mutex& globalSwitchMutex() { return globalSwitchMutex_; }
  LogSink* log() const { return environment_.log; }
  bool console() const { return environment_.console; }
  VaultEnvironment& environment() { return environment_; }

 private:
  VaultEnvironment environment_;
  std::mutex globalSwitchMutex_;
  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::vector<std::shared_ptr<Vault>> vaults_;
};

}  // namespace qx::service
