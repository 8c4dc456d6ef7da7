// AnalyzerQueue: holds each changed path of a monitored volume for a while
// and merges its changes, so that a file written many times is recorded once
// after it settles and a file created and deleted within the window leaves
// nothing. It also carries the walk events (the initial walk through the
// configured folders, the walks of new folders) first in, first out.
//
// Merge rule of a delayed path: its first event makes it due 3000 ms later;
// each further event makes it due at that moment plus 3000 ms for every
// event so far, until the accumulated delay passes 30000 ms, after which it
// keeps its due time; a deletion after a deletion does not postpone it.
// A path already recorded that is saved and then deleted within the window
// is emitted as deleted (the record store ignores deletions of paths it never
// recorded, so temporary files still leave nothing).
//
// Time and the timer come through AnalyzerClock, so tests drive them. The
// owner calls OnTimer when the timer fires.
//
// Not thread-safe: every call runs on the owner's serial queue (the vault's).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace qx::service {

// Flag bits of an event.
inline constexpr uint32_t kEventKindMask = 0x0F;
inline constexpr uint32_t kEventMarker = 0;
inline constexpr uint32_t kEventUpdated = 1;
inline constexpr uint32_t kEventDeleted = 2;
inline constexpr uint32_t kEventItemSlot = 0x10;
inline constexpr uint32_t kEventSecondSlot = 0x20;
inline constexpr uint32_t kEventDelayed = 0x40;
inline constexpr uint32_t kEventWalk = 0x80;
inline constexpr uint32_t kEventClassMask = 0xC0;
inline constexpr uint32_t kEventEndMarker = 0xB0;
inline constexpr uint32_t kEventInitialWalk = 0x91;

inline constexpr uint64_t kAnalyzerDelayMillis = 3000;
inline constexpr uint64_t kAnalyzerDelayCapMillis = 30000;
inline constexpr uint64_t kAnalyzerWalkSliceMillis = 500;
inline constexpr uint64_t kAnalyzerWalkPauseMillis = 200;
inline constexpr uint64_t kAnalyzerIdleWakeMillis = 20000;
inline constexpr uint64_t kAnalyzerSoonMillis = 1000;

// One event: a volume-relative path with '/' separators and no leading '/'
// ("Users/a.txt"; empty for the end marker).
struct AnalyzerEvent {
  uint32_t flags = 0;
  std::string path;
  uint32_t extra = 0;
  bool operator==(const AnalyzerEvent&) const = default;
};

class AnalyzerClock {
 public:
  virtual ~AnalyzerClock() = default;
  // Milliseconds on a clock that never steps back.
  virtual uint64_t NowMillis() = 0;
  // (Re)sets the one timer to fire at `dueMillis`.
  virtual void SetTimer(uint64_t dueMillis) = 0;
  virtual void CancelTimer() = 0;
};

struct AnalyzerEntry {
  std::string path;
  uint32_t extra = 0;
  uint32_t eventClass = 0;  // 0 none yet, kEventDelayed or kEventWalk
  uint64_t dueMillis = 0;
  uint64_t sequence = 0;  // keeps equal due times in arrival order
  uint64_t accumulatedDelay = 0;
  uint8_t itemSlot = 0;  // 0 nothing, 1 updated, 2 deleted, 3 deleted then updated
  uint8_t secondSlot = 0;
  bool inWalk = false;
};

class AnalyzerQueue {
 public:
  using Handler = std::function<void(const AnalyzerEvent&)>;

  AnalyzerQueue() = default;
  AnalyzerQueue(const AnalyzerQueue&) = delete;
  AnalyzerQueue& operator=(const AnalyzerQueue&) = delete;

  // Binds the clock and the handler that receives emitted events.
  friend bool initAnalyzer__analyzer(AnalyzerQueue& queue, AnalyzerClock* clock, Handler handler);
  // Running from now on: the timer is set 20000 ms ahead.
  friend bool startAnalyzer__analyzer(AnalyzerQueue& queue);
  friend bool addEvent__analyzer(AnalyzerQueue& queue, const AnalyzerEvent& event);
  friend void cancelAnalyzer__analyzer(AnalyzerQueue& queue);
  // Forgets every entry.
  friend void clearAnalyzer__analyzer(AnalyzerQueue& queue);
  friend void releaseAnalyzer__analyzer(AnalyzerQueue& queue);

  // The timer fired: emits what is due, then a slice of the walk.
  void OnTimer();
  // Emits every delayed entry now, deletions first (a closing vault records
  // the deletions it holds before it goes). Walk entries stay.
  void FlushDelayed();

  bool walking() const { return !walk_.empty(); }
  size_t size() const { return entries_.size(); }
  bool running() const { return running_; }

 private:
  using HeapKey = std::pair<uint64_t, uint64_t>;  // due time, sequence

  void Emit(AnalyzerEntry& entry);
  void Unlink(AnalyzerEntry& entry);
  void Forget(AnalyzerEntry& entry);
  void SetDue(AnalyzerEntry& entry, uint64_t dueMillis);
  void SetTimerTo(uint64_t dueMillis);

  AnalyzerClock* clock_ = nullptr;
  Handler handler_;
  bool running_ = false;
  uint64_t timerDue_ = 0;
  uint64_t nextSequence_ = 0;
  std::unordered_map<std::string, std::unique_ptr<AnalyzerEntry>> entries_;
  std::list<AnalyzerEntry*> walk_;
  std::set<std::pair<HeapKey, AnalyzerEntry*>> heap_;
};

bool initAnalyzer__analyzer(AnalyzerQueue& queue, AnalyzerClock* clock, AnalyzerQueue::Handler handler);
bool startAnalyzer__analyzer(AnalyzerQueue& queue);
bool addEvent__analyzer(AnalyzerQueue& queue, const AnalyzerEvent& event);
void cancelAnalyzer__analyzer(AnalyzerQueue& queue);
void clearAnalyzer__analyzer(AnalyzerQueue& queue);
void releaseAnalyzer__analyzer(AnalyzerQueue& queue);

}  // namespace qx::service
