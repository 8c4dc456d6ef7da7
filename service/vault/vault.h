// Vault: the service's object for one mounted volume. It keeps the volume's
// preferences ("pref.plist") and record store, and runs the state machine
// that decides whether the volume is monitored: only a writable NTFS or FAT
// volume whose own "isActive" and the global switch are both on is watched
// and recorded.
//
// States: 0 idle, 1 activating (store opened and counted), 2 monitoring
// (watcher and analyzer run), 3 stopping, 4 restarting, 5 closed. Stopping
// and restarting are passing states here: the watcher closes synchronously,
// so only the statistics pass of an activation is ever pending.
//
// Everything after creation runs on the vault's serial queue: watcher
// batches, analyzer timers, statistics results, restarts, the close, and the
// request tasks of the vault (postWork__vault), one at a time in order. A
// request task still queued when the vault closes is called with run =
// false, so its caller can answer it ("Execution is cancelled.").
//
// Linux has no query-remove and any open descriptor keeps a volume from
// unmounting: after 2 s without work the vault closes its store files (and
// the pinned hidden folder) and opens them again, in the same mode, at its
// next event or request. Watches do not hold a mount.
//
// Held by shared_ptr: the manager's list, a request that found the vault and
// each queued task keep it alive.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "platform/extents/extent_reader.h"
#include "platform/watch/change_watcher.h"
#include "service/settings/global_switch.h"
#include "service/settings/volume_prefs.h"
#include "service/store/record_store.h"
#include "service/store/statistics_pass.h"
#include "service/timer/timer.h"
#include "service/vault/analyzer.h"
#include "service/vault/record_events.h"
#include "service/vault/store_health.h"
#include "service/vault/taken_runs.h"
#include "service/vault/volume_geometry.h"

namespace qx::service {

enum class VaultState : int {
  kIdle = 0,
  kActivating = 1,
  kMonitoring = 2,
  kStopping = 3,
  kRestarting = 4,
  kClosed = 5
};

inline constexpr const char* kOpenOnlyText = "Vault can't open mdata database on %s (in open_only mode).";
inline constexpr const char* kNotActivatedText =
    "Pellisk can't be activated on disk %s. Database is not opened.";
inline constexpr const char* kCorruptedText = "Pellisk database is corrupted, try to recreate.";
inline constexpr const char* kCannotOpenText = "Pellisk database can not be opened/created.";
inline constexpr const char* kMonitoringFailedText = "Can't start fs event monitoring.";
inline constexpr const char* kCountedInPlaceText =
    "The records of %s cannot be counted on a thread of their own; they are counted on the vault's queue.";
inline constexpr const char* kWatchLimitText =
    "Some folders of %s cannot be watched (watch limit reached; raise fs.inotify.max_user_watches).";
inline constexpr const char* kOverflowText =
    "Change events of %s were lost; its protected folders are scanned again.";
inline constexpr const char* kUncleanEndText =
    "The protection of %s ended without closing its records; its protected folders are scanned again.";

// What every vault shares.
struct VaultEnvironment {
  Agency* dispatcher = nullptr;
  GlobalSwitch* globalSwitch = nullptr;  // read on the vaults' queues, written by requests
  std::mutex* globalSwitchMutex = nullptr;
  LogSink* log = nullptr;
  bool console = false;
  platform::ChangeWatcherFactory makeWatcher;
  std::chrono::milliseconds idleClose{2000};
  // How often events whose recording failed are tried again while the store
  // keeps failing.
  std::chrono::milliseconds retryInterval{10000};
  platform::FileSystem* fileSystem = nullptr;      // the store's; the system's when null
  platform::ExtentReader* extentReader = nullptr;  // the kernel's when null
};

// What "retrieveInfo" reports.
struct VaultInfo {
  bool isOpened = false;
  uint32_t liveFiles = 0;
  uint32_t liveFolders = 0;
  uint32_t deadFiles = 0;
  bool isAnalyzing = false;
  int64_t modificationTime = 0;
  bool isActive = false;
  // The store does not take writes (see StoreHealth).
  StoreHealth::Snapshot health;
};

class Vault : public std::enable_shared_from_this<Vault> {
 public:
  // Runs on the vault's queue with run = false when the vault closed first.
  using WorkTask = std::function<void(bool run)>;

  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Opening by path: loads the preferences. Not yet started.
  [[nodiscard]] static std::shared_ptr<Vault> Create(const VaultEnvironment& environment,
                                                     const VaultVolume& volume, ErrorState* state);

  const VaultVolume& volume() const { return volume_; }
  const std::string& id() const { return volume_.watched.id; }
  VaultState state() const { return state_.load(); }

  // Called when the vault reached closed and released everything.
  void SetReleasedCallback(std::function<void(Vault&)> released) { released_ = std::move(released); }

  // The following run on the vault's queue only (request tasks, tests).
  RecordStore& store() { return store_; }
  VolumePrefs& prefs() { return *prefs_; }
  // The store counts as open while the vault closed its files for idleness;
  // this reopens them (why not, in `why` when given).
  [[nodiscard]] bool EnsureStoreOpen(ErrorState* why = nullptr);
  bool StoreWanted() const { return storeWanted_; }
  VaultInfo Info();
  // What holds the volume's blocks now (see TakenRuns): the live records'
  // runs and the runs of the store's own files.
  [[nodiscard]] bool CollectTakenRuns(TakenRuns* taken, ErrorState* state);
  [[nodiscard]] bool PlaceConf(const Value* conf, ErrorState* state);
  // "removeVault": store closed, hidden folder removed, monitoring stopped.
  [[nodiscard]] bool RemoveFiles(ErrorState* state);
  AnalyzerQueue& analyzer() { return analyzer_; }
  // Runs `task` on the vault's queue.
  bool Post(std::function<void()> task);

  // The mount point changed: files are reached through `mountPoint` now.
  void MoveMountPoint(const std::string& mountPoint);

 private:
  friend bool openVault__vault(Vault& vault, ErrorState* state);
  friend void closeVault__vault(Vault& vault);
  friend void restartVault__vault(Vault& vault);
  friend void postWork__vault(Vault& vault, WorkTask task);

  class Clock;
  class Failures;

  Vault(const VaultEnvironment& environment, const VaultVolume& volume);
  bool MonitoringCondition() const;
  [[nodiscard]] bool OpenStore(bool recover, ErrorState* state);
  void Activate();
  void StatisticsEnd(StatisticsResult& result);
  void StartMonitoring();
  void StopMonitoring();
  void RestartProcedure();
  void CloseProcedure();
  void TransitionEnded();
  void MaybeRelease();
  void OnBatch(uint64_t generation, platform::ChangeBatch& batch);
  void OnAnalyzerEvent(const AnalyzerEvent& event);
  void Rescan();
  void MarkInUse();
  void ClearInUse();
  // Store writes (StoreFailureSink): a failed one keeps its event to be
  // handled again (every retryInterval while failing, at once when a write
  // succeeds again).
  void OnStoreFailed(const AnalyzerEvent& retry, const std::string& what, const ErrorState& state);
  void OnStoreWritten();
  void ArmRetry();
  void RetryFailed();
  void NotePrefsFailure(const char* what, const ErrorState& state);
  void TouchIdle();
  void IdleClose();
  RecordContext Context();
  platform::FileSystem& Files() const;
  void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  VaultEnvironment environment_;
  VaultVolume volume_;
  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<RunnerPoster> poster_;
  std::atomic<VaultState> state_{VaultState::kIdle};
  std::unique_ptr<VolumePrefs> prefs_;
  std::shared_ptr<const VolumeSettings> settings_;
  RecordStore store_;
  bool storeWanted_ = false;  // open, or closed only for idleness
  bool storeRecovered_ = false;
  // This process set the store's in-use mark (see RecordStore).
  bool inUseMarked_ = false;
  StatisticsPass statistics_;
  int pending_ = 0;
  bool restartKept_ = false;
  bool released_flag_ = false;
  std::unique_ptr<platform::ChangeWatcher> watcher_;
  uint64_t watchGeneration_ = 0;
  bool watchLimitLogged_ = false;
  std::unique_ptr<Clock> clock_;
  AnalyzerQueue analyzer_;
  Timer idleTimer_;
  std::function<void(Vault&)> released_;
  std::unique_ptr<Failures> failures_;
  StoreHealth health_;
  bool openFailed_ = false;  // the failing streak began with an opening
  // Events whose recording failed, by path and slot; beyond kMaxRetries, or
  // for a failed sweep, a rescan stands for them.
  std::map<std::pair<std::string, uint32_t>, AnalyzerEvent> retry_;
  bool rescanNeeded_ = false;
  bool retryArmed_ = false;
  Timer retryTimer_;
};

inline constexpr size_t kMaxRetries = 65536;

// Creates and opens a vault (the manager links it).
[[nodiscard]] std::shared_ptr<Vault> createVault__vault(const VaultEnvironment& environment,
                                                        const VaultVolume& volume, ErrorState* state);
// Opens the store without recovery and posts the first task (activation).
[[nodiscard]] bool openVault__vault(Vault& vault, ErrorState* state);
void closeVault__vault(Vault& vault);
void restartVault__vault(Vault& vault);
void postWork__vault(Vault& vault, Vault::WorkTask task);
inline bool isMonitoring__vault(const Vault& vault) { return vault.state() == VaultState::kMonitoring; }
inline bool isIdle__vault(const Vault& vault) { return vault.state() == VaultState::kIdle; }

}  // namespace qx::service
