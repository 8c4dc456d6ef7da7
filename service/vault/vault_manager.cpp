/*
 * Keeps the list of vaults that volume events and requests share. An arriving volume is checked,
 * opened and listed before its vault starts. A removed volume only has its vault closed: the entry
 * goes later, when the vault's released callback erases it. CloseAll relies on the same path,
 * waiting until those callbacks have emptied the list. Start must run before the first vault is
 * added, since each vault is created from the environment it fills.
 */
#include "service/vault/vault_manager.h"

namespace qx::service {

VaultManager::VaultManager(platform::ChangeWatcherFactory makeWatcher) {
  environment_.makeWatcher = std::move(makeWatcher);
}

VaultManager::~VaultManager() = default;

bool VaultManager::Start(const ServicePartsEnvironment& environment, ErrorState*) {
  environment_.dispatcher = &environment.dispatcher;
  environment_.globalSwitch = &environment.globalSwitch;
  environment_.globalSwitchMutex = &globalSwitchMutex_;
  environment_.log = environment.log;
  environment_.console = environment.console;
  return true;
}

std::shared_ptr<Vault> VaultManager::AddVault(const VaultVolume& volume, ErrorState* state) {
  std::shared_ptr<Vault> vault = createVault__vault(environment_, volume, state);
  if (!vault) return nullptr;
  vault->SetReleasedCallback([this](Vault& released) { removeVault__vaults(released); });
  {
    // The lock ends with this block because removeVault__vaults takes the same non-recursive
    // mutex, on the failure path below and in the released callback.
    std::lock_guard lock(mutex_);
    vaults_.push_back(vault);
  }
  if (!openVault__vault(*vault, state)) {
    removeVault__vaults(*vault);
    return nullptr;
  }
  return vault;
}

bool VaultManager::VolumeArrived(const WatchedVolume& volume, ErrorState* state) {
  // A volume reported twice under one id counts as success and keeps its existing vault.
  if (findVault__vaults(volume.id)) return true;
  const bool allowTestType = environment_.console && TestTypeRequested(volume.mountPoint);
  // A console vaultd given a test folder belongs to one test: a volume
  // mounted elsewhere is another run's, and two vaultds over one store
  // lock each other out and lose its changes.
  if (environment_.console && !allowTestType) {
    if (const std::optional<std::string> folder = TestFolder()) {
      setFormatted__cause(state, 25, "Outside the test folder %s.", folder->c_str());
      return false;
    }
  }
  VaultVolume opened;
  if (!OpenVaultVolume(volume, allowTestType, environment_.console, &opened, state)) return false;
  return AddVault(opened, state) != nullptr;
}

void VaultManager::VolumeRemoved(const WatchedVolume& volume) {
  if (std::shared_ptr<Vault> vault = findVault__vaults(volume.id)) closeVault__vault(*vault);
}

void VaultManager::VolumeMountMoved(const WatchedVolume& volume) {
  if (std::shared_ptr<Vault> vault = findVault__vaults(volume.id)) vault->MoveMountPoint(volume.mountPoint);
}

std::shared_ptr<Vault> VaultManager::findVault__vaults(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& vault : vaults_)
    if (vault->id() == id) return vault;
  return nullptr;
}

void VaultManager::removeVault__vaults(const Vault& vault) {
  std::lock_guard lock(mutex_);
  // Matches by address, not id, so a second removal of the same vault erases nothing.
  std::erase_if(vaults_, [&vault](const std::shared_ptr<Vault>& held) { return held.get() == &vault; });
  if (vaults_.empty()) emptied_.notify_all();
}

void VaultManager::restartAll__vaults() {
  // Walks a copy of the list, so the lock is not held while vaults restart.
  for (const auto& vault : vaults()) restartVault__vault(*vault);
}

std::vector<std::shared_ptr<Vault>> VaultManager::vaults() const {
  std::lock_guard lock(mutex_);
  return vaults_;
}

bool VaultManager::CloseAll(std::chrono::steady_clock::time_point deadline) {
  for (const auto& vault : vaults()) closeVault__vault(*vault);
  std::unique_lock lock(mutex_);
  // Waiting gives up the lock so that callbacks can erase entries. An empty list returns true at
  // once; vaults left at the deadline give false.
  return emptied_.wait_until(lock, deadline, [this] { return vaults_.empty(); });
}

}  // namespace qx::service
