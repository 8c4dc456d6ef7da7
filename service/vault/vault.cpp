/*
 * Runs the life of one protected volume: it opens the record store, watches the volume and turns
 * changes into recorded updates and deletions. Activate has the store's records counted,
 * StatisticsEnd leads on to StartMonitoring, and from then on watcher batches pass through OnBatch
 * into the analyzer, which hands its events to OnAnalyzerEvent for recording. The store and the
 * retry list are used without a lock, so callbacks and requests are posted to the vault's serial
 * queue. A store write that fails is kept for a timed retry or turned into a rescan. MaybeRelease
 * finishes the closing once no count is pending.
 */
#include "service/vault/vault.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "service/devices/device_watcher.h"
#include "service/store/remove_tree.h"
#include "service/vault/filter.h"

namespace qx::service {

// The analyzer's time and timer: a monotonic clock, and one service timer
// whose firing runs on the vault's queue.
class Vault::Clock final : public AnalyzerClock {
 public:
  Clock(std::weak_ptr<Vault> owner, Agency& dispatcher, TimerPoster& poster) : owner_(std::move(owner)) {
    initTimer__timer(timer_, dispatcher, &poster);
    prepareTimer__timer(timer_);
  }
  ~Clock() override { releaseTimer__timer(timer_); }

  uint64_t NowMillis() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SetTimer(uint64_t dueMillis) override {
    const uint64_t now = NowMillis();
    std::weak_ptr<Vault> owner = owner_;
    // A due time already past gives a delay of 0 instead of wrapping below zero: due 900 at now
    // 1000 fires at once, due 1500 waits 500 ms.
    setTimerAfter__timer(timer_, dueMillis > now ? dueMillis - now : 0, [owner](bool ok) {
      if (!ok) return;  // cancelled
      if (auto vault = owner.lock()) vault->analyzer_.OnTimer();
    });
  }
  void CancelTimer() override { cancelTimer__timer(timer_); }
  void Release() { releaseTimer__timer(timer_); }

 private:
  std::weak_ptr<Vault> owner_;
  Timer timer_;
};

// The vault's ear for the store's writes during record operations.
class Vault::Failures final : public StoreFailureSink {
 public:
  explicit Failures(Vault& vault) : vault_(vault) {}
  void StoreFailed(const AnalyzerEvent& retry, const std::string& what, const ErrorState& state) override {
    vault_.OnStoreFailed(retry, what, state);
  }
  void StoreWritten() override { vault_.OnStoreWritten(); }

 private:
  Vault& vault_;
};

Vault::Vault(const VaultEnvironment& environment, const VaultVolume& volume)
    : environment_(environment),
      volume_(volume),
      store_(environment.fileSystem ? *environment.fileSystem : platform::PosixFileSystem(), environment.log),
      failures_(std::make_unique<Failures>(*this)) {
  health_.Bind(environment.log, volume.root());
}

platform::FileSystem& Vault::Files() const {
  return environment_.fileSystem ? *environment_.fileSystem : platform::PosixFileSystem();
}

// The count uses the store, so it is stopped and waited for before anything else goes. The
// analyzer is released before the clock because it was given a raw pointer to it.
Vault::~Vault() {
  statistics_.Stop();
  statistics_.Wait();
  if (watcher_) watcher_->Close();
  releaseAnalyzer__analyzer(analyzer_);
  clock_.reset();
  releaseTimer__timer(idleTimer_);
  releaseTimer__timer(retryTimer_);
}

void Vault::Log(LogLevel level, const char* format, ...) {
  if (environment_.log == nullptr) return;
  va_list args;
  va_start(args, format);
  environment_.log->writeFormatted(level, format, args);
  va_end(args);
}

// Builds the parts in the order they depend on each other: the queue, the poster that runs timer
// callbacks on it, then the clock and the timers that use the poster. Preferences that cannot be
// loaded give a null result with the cause in `state`.
std::shared_ptr<Vault> Vault::Create(const VaultEnvironment& environment, const VaultVolume& volume,
                                     ErrorState* state) {
  std::shared_ptr<Vault> vault(new Vault(environment, volume));
  vault->queue_ = SerialQueue::create(*environment.dispatcher);
  vault->poster_ = std::make_unique<RunnerPoster>(*vault->queue_);
  vault->prefs_ = std::make_unique<VolumePrefs>(volume.root(), vault->Files(), environment.log);
  if (!vault->prefs_->Load(state)) return nullptr;
  vault->clock_ = std::make_unique<Clock>(vault, *environment.dispatcher, *vault->poster_);
  initTimer__timer(vault->idleTimer_, *environment.dispatcher, vault->poster_.get(), environment.log);
  prepareTimer__timer(vault->idleTimer_);
  initTimer__timer(vault->retryTimer_, *environment.dispatcher, vault->poster_.get(), environment.log);
  prepareTimer__timer(vault->retryTimer_);
  std::weak_ptr<Vault> weak = vault;
  // The vault holds the analyzer and the analyzer holds this callback, so a strong pointer would
  // form a cycle. An event that comes after the vault is gone is dropped.
  initAnalyzer__analyzer(vault->analyzer_, vault->clock_.get(), [weak](const AnalyzerEvent& event) {
    if (auto self = weak.lock()) self->OnAnalyzerEvent(event);
  });
  return vault;
}

bool Vault::Post(std::function<void()> task) { return queue_->postTask(std::move(task)); }

bool Vault::MonitoringCondition() const {
  if (volume_.readOnly || settings_ == nullptr || settings_->is_active == 0) return false;
  if (environment_.globalSwitch == nullptr) return true;
  std::unique_lock<std::mutex> lock;
  if (environment_.globalSwitchMutex) lock = std::unique_lock(*environment_.globalSwitchMutex);
  return environment_.globalSwitch->is_active();
}

bool Vault::OpenStore(bool recover, ErrorState* state) {
  StoreParameters parameters;
  parameters.unit = volume_.layout().unit();
  parameters.volume_offset = volume_.volumeOffset;
  parameters.read_only = volume_.readOnly;
  struct statvfs space;
  // The growth step follows from the volume's whole size: 1000000 blocks of 4096 bytes count as
  // 4096000000 bytes. If the call fails, the step keeps its default.
  if (::statvfs(volume_.root().c_str(), &space) == 0)
    parameters.grow_step = GrowStepFor(static_cast<uint64_t>(space.f_blocks) * space.f_frsize);
  // A mount point that no longer shows the volume is a plain folder of
  // another file system: nothing may be made there.
  struct stat root;
  if (!Files().LinkStatus(volume_.root(), &root).ok() || root.st_dev != volume_.rootDevice) {
    setErrno__cause(state, ENODEV);
    return failFormatted__cause(state, 0, "%s is no longer mounted.", volume_.root().c_str());
  }
  // A read-only volume is opened without recovery even when recovery is asked for. storeRecovered_
  // keeps what was asked for, so that EnsureStoreOpen reopens in the same way.
  if (!store_.Open(prefs_->hidden_folder(), parameters, recover && !volume_.readOnly, state)) return false;
  storeWanted_ = true;
  storeRecovered_ = recover;
  if (openFailed_) {
    openFailed_ = false;
    health_.Succeeded();
  }
  return true;
}

// storeWanted_ stays true while the files are closed for idleness, and then they are reopened
// here; when it is false nothing is opened and `why` is left as it was. Code that uses store_
// after a pause has to come through here first.
bool Vault::EnsureStoreOpen(ErrorState* why) {
  if (!storeWanted_) return false;
  if (store_.is_open()) return true;
  ErrorState state;
  if (OpenStore(storeRecovered_, &state)) return true;
  // Nothing can be recorded until it opens: a store failure like any other,
  // said once for the streak.
  health_.Failed("opening the record store again", state);
  if (why != nullptr) moveState__cause(why, &state);
  return false;
}

void Vault::OnStoreFailed(const AnalyzerEvent& retry, const std::string& what, const ErrorState& state) {
  health_.Failed(what, state);
  // An event without flags stands for no single item, and a full list takes no more events; in
  // both cases a rescan of the volume replaces the single retry.
  if (retry.flags == 0 || retry_.size() >= kMaxRetries) {
    rescanNeeded_ = true;
  } else {
    // Keyed by path and slot, so a later failure replaces the earlier one: if an update of a path
    // fails and then its deletion does in the same slot, just the deletion is tried again.
    retry_[{retry.path, retry.flags & (kEventItemSlot | kEventSecondSlot)}] = retry;
  }
  ArmRetry();
}

void Vault::OnStoreWritten() {
  // A streak that began with a failed opening is ended by OpenStore, not here. The retry below is
  // posted and not called directly, because this runs inside a record operation that is still
  // using the store, and RetryFailed may close and reopen it.
  if (!health_.failing() || openFailed_) return;
  health_.Succeeded();
  // What failed meanwhile is recorded now, after the write that worked.
  if (!retry_.empty() || rescanNeeded_) Post([self = shared_from_this()] { self->RetryFailed(); });
}

void Vault::ArmRetry() {
  if (retryArmed_ || state_ == VaultState::kClosed) return;
  retryArmed_ = true;
  std::weak_ptr<Vault> weak = weak_from_this();
  setTimerAfter__timer(retryTimer_, static_cast<uint64_t>(environment_.retryInterval.count()),
                       [weak](bool ok) {
                         if (!ok) return;
                         if (auto vault = weak.lock()) {
                           vault->retryArmed_ = false;
                           vault->RetryFailed();
                         }
                       });
}

void Vault::RetryFailed() {
  if (state_ == VaultState::kClosed || (retry_.empty() && !rescanNeeded_)) return;
  // Only a monitoring vault records; one that stopped keeps the events
  // until it monitors again.
  if (state_ != VaultState::kMonitoring) {
    ArmRetry();
    return;
  }
  if (health_.failing() && !openFailed_ && store_.is_open()) {
    // A commit that failed half way leaves the store's files waiting for
    // the journal's replay: they are opened anew (which replays it), and
    // the counts are taken again from what the files hold.
    store_.Close();
    if (EnsureStoreOpen()) {
      std::atomic<bool> stop{false};
      RecordStore::Statistics counted;
      ErrorState counting;
      if (!store_.ComputeStatistics(stop, &counted, &counting))
        health_.Failed("counting the records again", counting);
    }
  }
  if (!EnsureStoreOpen()) {
    ArmRetry();
    return;
  }
  // The list and the rescan flag are taken out first, because an event or a rescan that fails
  // again puts itself back there. clear() gives the moved-from map a definite empty state. The
  // events go back through the analyzer, not straight to the store.
  auto pending = std::move(retry_);
  retry_.clear();
  const bool rescan = std::exchange(rescanNeeded_, false);
  for (auto& [key, event] : pending) addEvent__analyzer(analyzer_, event);
  if (rescan) Rescan();
}

bool Vault::CollectTakenRuns(TakenRuns* taken, ErrorState* state) {
  return service::CollectTakenRuns(
      store_, Files(),
      environment_.extentReader ? *environment_.extentReader : platform::KernelExtentReader(),
      volume_.layout(), taken, state);
}

void Vault::NotePrefsFailure(const char* what, const ErrorState& state) {
  Log(LogLevel::Warning, "The preferences of %s: %s failed.", id().c_str(), what);
  if (environment_.log) environment_.log->spellCause(LogLevel::Warning, state.cause);
}

void Vault::TouchIdle() {
  if (state_ == VaultState::kClosed) return;
  std::weak_ptr<Vault> weak = weak_from_this();
  setTimerAfter__timer(idleTimer_, static_cast<uint64_t>(environment_.idleClose.count()), [weak](bool ok) {
    if (!ok) return;
    if (auto vault = weak.lock()) vault->IdleClose();
  });
}

// During activation or a count, closing would take the store's files away from the work in
// progress, so the idle time is started again instead.
void Vault::IdleClose() {
  if (state_ == VaultState::kClosed) return;
  if (state_ == VaultState::kActivating || statistics_.running()) {
    TouchIdle();
    return;
  }
  // The files go; the store still counts as open and comes back at the next
  // event or request.
  if (store_.is_open()) store_.Close();
}

// Holds references and a raw settings pointer, so a context is made anew for each use and must not
// be kept: settings_ is replaced when a walk ends or the vault is activated again.
RecordContext Vault::Context() {
  return RecordContext{
      store_,
      volume_,
      settings_.get(),
      analyzer_,
      environment_.log,
      environment_.console,
      Files(),
      environment_.extentReader ? *environment_.extentReader : platform::KernelExtentReader(),
      failures_.get()};
}

// Opens the store if that has not been done, then has its records counted before monitoring
// starts. pending_ goes up before the count, and StatisticsEnd lowers it on both paths, whether
// the count has its own thread or runs in place. Without an open store StartMonitoring follows at
// once and makes its own attempt if monitoring is wanted.
void Vault::Activate() {
  state_ = VaultState::kActivating;
  settings_ = prefs_->RetrieveSettings();
  if (!storeWanted_) {
    ErrorState state;
    // Opened with recovery only when the volume is to be monitored; a
    // failure then means nothing can be recorded: said once for the streak
    // and shown (monitoring tries again).
    if (!OpenStore(MonitoringCondition(), &state) && MonitoringCondition()) {
      setFormatted__cause(&state, 25, kNotActivatedText, id().c_str());
      openFailed_ = true;
      health_.Failed("opening the record store", state);
    }
  }
  if (storeWanted_ && EnsureStoreOpen()) {
    ++pending_;
    std::weak_ptr<Vault> weak = weak_from_this();
    ErrorState state;
    if (statistics_.Start(
            store_, queue_.get(),
            [weak](StatisticsResult& result) {
              if (auto vault = weak.lock()) vault->StatisticsEnd(result);
            },
            &state))
      return;
    // The count is what finds damaged databases: without a thread of its
    // own (the process is out of threads or memory) it runs here, on the
    // vault's queue, holding events and requests back meanwhile.
    Log(LogLevel::Error, kCountedInPlaceText, volume_.root().c_str());
    if (environment_.log) environment_.log->spellCause(LogLevel::Error, state.cause);
    std::atomic<bool> stop{false};
    StatisticsResult result;
    result.failed = !store_.ComputeStatistics(stop, &result.statistics, &result.cause);
    StatisticsEnd(result);
    return;
  }
  StartMonitoring();
}

void Vault::StatisticsEnd(StatisticsResult& result) {
  --pending_;
  if (state_ == VaultState::kClosed) {
    MaybeRelease();
    return;
  }
  // A failed count with `corrupt` set means damage, and that value tells Recreate what to replace.
  // A count that was stopped on request is not reported as a failure.
  if (result.failed && result.statistics.corrupt != 0) {
    Log(LogLevel::Warning, "%s", kCorruptedText);
    ErrorState state;
    if (!store_.Recreate(result.statistics.corrupt, &state)) {
      // The store is closed now: the streak ends when it opens again.
      openFailed_ = true;
      health_.Failed("setting the damaged record store aside", state);
    }
  } else if (result.failed && !result.stopped) {
    // Not damage (that is marked) but a store that cannot be read: the
    // counts shown are stale, and recording will most likely fail too.
    health_.Failed("counting the records", result.cause);
  }
  // When the mount point moves during a count, the vault is activated again and pending_ can reach
  // 2; the first result then leaves it at 1 and the last one starts monitoring.
  if (pending_ == 0) StartMonitoring();
}

// Ends in one of two settled states: monitoring, or idle when monitoring is not wanted or the
// store or watcher fails. TransitionEnded is called only after the state is settled, so that a
// restart kept meanwhile can run.
void Vault::StartMonitoring() {
  if (!MonitoringCondition()) {
    state_ = VaultState::kIdle;
    TransitionEnded();
    TouchIdle();
    return;
  }
  state_ = VaultState::kMonitoring;
  watchLimitLogged_ = false;
  ErrorState state;
  bool ok = storeWanted_ ? EnsureStoreOpen(&state) : OpenStore(true, &state);
  if (!ok) {
    setText__cause(&state, kCannotOpenText);
    openFailed_ = true;
    health_.Failed("opening the record store", state);
  }
  if (ok && store_.created_anew()) {
    // The walk runs again after a restart until it has ended once.
    ErrorState placed;
    if (!prefs_->PlaceUpdated(0, &placed)) NotePrefsFailure("clearing \"isUpdated\"", placed);
    settings_ = prefs_->RetrieveSettings();
  }
  if (ok) {
    // The watcher is opened before the walk is queued, so a change made while the walk runs still
    // arrives as an event.
    watcher_ = environment_.makeWatcher ? environment_.makeWatcher() : platform::MakeInotifyWatcher();
    // Each watcher gets its own number. Batches still queued when StopMonitoring raises the number
    // carry the old one, and OnBatch drops them.
    const uint64_t generation = ++watchGeneration_;
    std::weak_ptr<Vault> weak = weak_from_this();
    std::shared_ptr<SerialQueue> queue = queue_;
    const platform::IoStatus opened = watcher_->Open(
        volume_.root(), settings_->folders, [weak, queue, generation](platform::ChangeBatch&& batch) {
          auto shared = std::make_shared<platform::ChangeBatch>(std::move(batch));
          queue->postTask([weak, generation, shared] {
            if (auto vault = weak.lock()) vault->OnBatch(generation, *shared);
          });
        });
    if (!opened.ok()) {
      setErrno__cause(&state, opened.error());
      setText__cause(&state, opened.message());
      ok = false;
    }
  }
  if (ok) {
    startAnalyzer__analyzer(analyzer_);
    RecordContext context = Context();
    startInitialWalk__metadb(context);
    MarkInUse();
  } else {
    setText__cause(&state, kMonitoringFailedText);
    if (environment_.log) environment_.log->spellCause(LogLevel::Warning, state.cause);
    StopMonitoring();
  }
  TransitionEnded();
  TouchIdle();
}

void Vault::StopMonitoring() {
  if (watcher_) {
    watcher_->Close();
    watcher_.reset();
  }
  ++watchGeneration_;
  cancelAnalyzer__analyzer(analyzer_);
  if (state_ != VaultState::kClosed) state_ = VaultState::kIdle;
}

// Several restarts asked for during one activation become one. The flag is cleared before the call
// because the restart may meet another transition and set it again.
void Vault::TransitionEnded() {
  if (!restartKept_) return;
  if (state_ != VaultState::kIdle && state_ != VaultState::kMonitoring) return;
  restartKept_ = false;
  RestartProcedure();
}

void Vault::RestartProcedure() {
  switch (state_.load()) {
    case VaultState::kIdle:
      Activate();
      break;
    case VaultState::kMonitoring:
      state_ = VaultState::kRestarting;
      StopMonitoring();
      Activate();
      break;
    case VaultState::kActivating:
    case VaultState::kStopping:
    case VaultState::kRestarting:
      restartKept_ = true;
      break;
    case VaultState::kClosed:
      break;
  }
}

// The in-use mark is cleared before MaybeRelease, which closes the store and ends its reopening.
// While a count is still pending MaybeRelease does nothing, and StatisticsEnd calls it again when
// the result arrives.
void Vault::CloseProcedure() {
  if (state_ == VaultState::kClosed) return;
  if (state_ == VaultState::kActivating) statistics_.Stop();
  if (state_ == VaultState::kMonitoring) {
    // The deletions still waiting in the analyzer are recorded before the
    // vault goes.
    analyzer_.FlushDelayed();
    StopMonitoring();
  }
  ClearInUse();
  state_ = VaultState::kClosed;
  MaybeRelease();
}

void Vault::MarkInUse() {
  if (inUseMarked_) return;
  bool wasSet = false;
  ErrorState state;
  if (!store_.SetInUseMark(&wasSet, &state)) {
    Log(LogLevel::Warning, "The record store of %s cannot be marked in use.", id().c_str());
    if (environment_.log) environment_.log->spellCause(LogLevel::Warning, state.cause);
    return;
  }
  inUseMarked_ = true;
  if (!wasSet) return;
  // The last process was killed or crashed while it held changes it had not
  // recorded yet (the analyzer keeps them for seconds): what vanished since
  // is recorded as deleted, and the folders are walked for the rest.
  Log(LogLevel::Warning, kUncleanEndText, volume_.root().c_str());
  Rescan();
}

void Vault::ClearInUse() {
  // An unfinished walk keeps the mark: the next start walks again.
  if (!inUseMarked_ || analyzer_.walking() || !EnsureStoreOpen()) return;
  ErrorState state;
  if (store_.ClearInUseMark(&state)) {
    inUseMarked_ = false;
    return;
  }
  Log(LogLevel::Warning, "The in-use mark of %s cannot be cleared.", id().c_str());
  if (environment_.log) environment_.log->spellCause(LogLevel::Warning, state.cause);
}

// Releases once, and only when the vault is closed and no count is pending. The owner's callback
// comes last, when the timers and the store are already released.
void Vault::MaybeRelease() {
  if (state_ != VaultState::kClosed || pending_ != 0 || released_flag_) return;
  released_flag_ = true;
  clearAnalyzer__analyzer(analyzer_);
  if (clock_) clock_->Release();
  releaseTimer__timer(idleTimer_);
  releaseTimer__timer(retryTimer_);
  store_.Close();
  storeWanted_ = false;
  if (released_) released_(*this);
}

void Vault::OnBatch(uint64_t generation, platform::ChangeBatch& batch) {
  if (generation != watchGeneration_ || state_ != VaultState::kMonitoring) return;
  if (!batch.unwatched.empty() && !watchLimitLogged_) {
    watchLimitLogged_ = true;
    Log(LogLevel::Error, kWatchLimitText, volume_.root().c_str());
  }
  const bool protecting = settings_ != nullptr && settings_->is_active != 0;
  for (const platform::ChangeRecord& record : batch.records) {
    // Without this test the store's own writes in the hidden folder would come back as events and
    // cause further writes.
    if (!protecting || isHiddenFolder__filter("/" + record.path)) continue;
    // A rename arrives as two halves: the old name counts as a deletion, and an action other than
    // these two, such as the new name, counts as an update.
    const bool deleted = record.action == platform::ChangeAction::kRemoved ||
                         record.action == platform::ChangeAction::kRenamedOld;
    addEvent__analyzer(analyzer_, {(deleted ? kEventDeleted : kEventUpdated) | kEventItemSlot | kEventDelayed,
                                   record.path, 0});
  }
  if (batch.overflow) {
    Log(LogLevel::Warning, kOverflowText, volume_.root().c_str());
    Rescan();
  }
  if (batch.ended) {
    // An end with an error leaves the vault idle, from where a restart can bring it back; an
    // unmount closes it, and a closed vault ignores restarts.
    if (batch.error != 0) {
      Log(LogLevel::Warning, "Watching %s failed: %s", volume_.root().c_str(), std::strerror(batch.error));
      StopMonitoring();
    } else {
      // Unmounted: nothing can be recorded there any more.
      Log(LogLevel::Info, kDiskUnmountedText, id().c_str());
      StopMonitoring();
      state_ = VaultState::kClosed;
      MaybeRelease();
      return;
    }
  }
  TouchIdle();
}

// The sweep finds recorded items that are gone, and the folder walks find what is there now;
// together they stand in for events that were lost. If a wanted store cannot be opened, the
// failure is passed on so that the work is tried again later.
void Vault::Rescan() {
  ErrorState opening;
  if (!EnsureStoreOpen(&opening)) {
    if (storeWanted_) OnStoreFailed({}, "opening the record store for a rescan", opening);
    return;
  }
  RecordContext context = Context();
  // A sweep that cannot read the store has reported it (and is done again).
  ErrorState swept;
  SweepVanished(context, &swept);
  queueFolderWalks__metadb(context);
}

// The marker that ends a walk saves "isUpdated", so that the initial walk is not repeated at the
// next start. An update is checked against the disk as it is now, since the item may have changed
// after the event; a deletion goes to the store without a look at the disk or the filter.
void Vault::OnAnalyzerEvent(const AnalyzerEvent& event) {
  const uint32_t kind = event.flags & kEventKindMask;
  if (kind == kEventMarker) {
    if ((event.flags & kEventClassMask) == kEventWalk) {
      // Unsaved, the walk runs once more at the next start: said, not fatal.
      ErrorState placed;
      if (!prefs_->PlaceUpdated(1, &placed)) NotePrefsFailure("setting \"isUpdated\"", placed);
      settings_ = prefs_->RetrieveSettings();
      if (environment_.console) std::fprintf(stderr, "Analyzer ends\n");
    }
    return;
  }
  if (!(event.flags & kEventItemSlot)) return;
  ErrorState opening;
  if (!EnsureStoreOpen(&opening)) {
    if (storeWanted_) OnStoreFailed(event, "opening the record store", opening);
    return;
  }
  RecordContext context = Context();
  // Each operation has said what failed: a store failure to the vault's
  // sink (logged, shown, done again), unreadable runs in the log.
  ErrorState state;
  if (kind == kEventUpdated) {
    struct stat st;
    const std::string full = FullPath(volume_, event.path);
    // Gone already (its deletion follows), a link or a special file: nothing.
    if (!Files().LinkStatus(full, &st).ok() || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return;
    // Another file system is mounted at this path: its blocks are not this volume's, so its runs
    // would mean nothing in this store.
    if (static_cast<uint64_t>(st.st_dev) != volume_.rootDevice) return;
    FilterResult verdict;
    filterPath__filter(verdict, settings_.get(), S_ISDIR(st.st_mode), "/" + event.path);
    if (verdict.verdict != 0) (void)insertEntry__metadb(context, event, st, &state);
  } else if (kind == kEventDeleted) {
    (void)removeEntry__metadb(context, event, &state);
  }
  TouchIdle();
}

// isOpened stays true while the files are closed for idleness, and asking opens them again. If
// that fails, the record counts keep their defaults while the other fields are still filled in.
VaultInfo Vault::Info() {
  VaultInfo info;
  info.health = health_.snapshot();
  info.isOpened = storeWanted_;
  if (!info.isOpened) return info;
  if (EnsureStoreOpen()) {
    info.liveFiles = store_.live_files();
    info.liveFolders = store_.live_folders();
    info.deadFiles = store_.dead_records();
  }
  info.isAnalyzing = analyzer_.walking();
  // A read for the answer only: without it the time stays 0.
  ErrorState noTime;
  if (!retrieveLiveHandle__metadb(Files(), store_, &info.modificationTime, &noTime) && environment_.log &&
      environment_.log->isEnabled(LogLevel::Debug))
    environment_.log->spellCause(LogLevel::Debug, noTime.cause);
  info.isActive = settings_ != nullptr && settings_->is_active != 0;
  TouchIdle();
  return info;
}

bool Vault::PlaceConf(const Value* conf, ErrorState* state) { return prefs_->PlaceConf(conf, state); }

// storeWanted_ is cleared before the folder goes, so a later event cannot reopen the store through
// EnsureStoreOpen. inUseMarked_ is reset only when the folder is really gone, so that a new store
// gets a mark of its own.
bool Vault::RemoveFiles(ErrorState* state) {
  const bool wasMonitoring = state_ == VaultState::kMonitoring;
  store_.Close();
  storeWanted_ = false;
  const bool removed = RemoveFolderTree(Files(), prefs_->hidden_folder(), state);
  if (removed) inUseMarked_ = false;
  if (wasMonitoring) StopMonitoring();
  return removed;
}

// The store is closed first because its path lies under the old mount point. rootDevice has to be
// refreshed before Activate, since OpenStore compares it with the mount point's device and refuses
// a mismatch. Preferences that cannot be loaded are logged, and activation goes on.
void Vault::MoveMountPoint(const std::string& mountPoint) {
  Post([self = shared_from_this(), mountPoint] {
    if (self->state_ == VaultState::kClosed) return;
    self->StopMonitoring();
    self->store_.Close();
    self->storeWanted_ = false;
    self->volume_.watched.mountPoint = mountPoint;
    struct stat root;
    if (self->Files().LinkStatus(mountPoint, &root).ok()) self->volume_.rootDevice = root.st_dev;
    self->prefs_ = std::make_unique<VolumePrefs>(mountPoint, self->Files(), self->environment_.log);
    ErrorState loaded;
    if (!self->prefs_->Load(&loaded)) self->NotePrefsFailure("loading", loaded);
    self->health_.Bind(self->environment_.log, mountPoint);
    self->Activate();
  });
}

std::shared_ptr<Vault> createVault__vault(const VaultEnvironment& environment, const VaultVolume& volume,
                                          ErrorState* state) {
  return Vault::Create(environment, volume, state);
}

// A failed first opening is logged but not returned: storeWanted_ is then still false, so Activate
// tries again. The result tells only whether the activation was queued. The state and pending_ are
// set before that task is posted, so Activate does not run ahead of them.
bool openVault__vault(Vault& vault, ErrorState* state) {
  (void)state;
  ErrorState openOnly;
  if (!vault.OpenStore(false, &openOnly)) {
    writeLine__log(vault.environment_.log, LogLevel::Info, kOpenOnlyText, vault.id().c_str());
    if (vault.environment_.log) vault.environment_.log->spellCause(LogLevel::Info, openOnly.cause);
  }
  vault.state_ = VaultState::kIdle;
  vault.pending_ = 0;
  return vault.Post([self = vault.shared_from_this()] { self->Activate(); });
}

void closeVault__vault(Vault& vault) {
  vault.Post([self = vault.shared_from_this()] { self->CloseProcedure(); });
}

void restartVault__vault(Vault& vault) {
  vault.Post([self = vault.shared_from_this()] { self->RestartProcedure(); });
}

// A task that was queued is called once either way: false tells it that the vault is closed, true
// that it may work with the vault on its queue. The idle time starts again afterwards, so a long
// task does not use it up.
void postWork__vault(Vault& vault, Vault::WorkTask task) {
  vault.Post([self = vault.shared_from_this(), task = std::move(task)] {
    if (self->state_ == VaultState::kClosed) {
      task(false);
      return;
    }
    task(true);
    self->TouchIdle();
  });
}

}  // namespace qx::service
