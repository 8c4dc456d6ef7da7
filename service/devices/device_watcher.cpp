/*
 * Turns changes of the mount table into arrival, removal and mount-move reports, one at a time. A
 * waiting thread does no more than wake on the table's descriptor and post Rescan to the serial
 * queue. Rescan reads the whole table, compares it with volumes_ and passes each difference
 * through Report to the log, the console and the event receiver. Starting posts one Rescan as
 * well, so with volumes_ still empty the volumes already mounted come out as arrivals. Stopping
 * goes in a fixed order: closing flag, wake-up, join, then a marker task that shows the queue has
 * passed all earlier rescans.
 */
#include "service/devices/device_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

namespace qx::service {
namespace {

// The event types the console lines name, as the system's device
// notifications numbered them.
constexpr unsigned kArrivalEvent = 0x8000;
constexpr unsigned kRemoveCompleteEvent = 0x8004;
constexpr unsigned kCustomEvent = 0x8006;
constexpr int kVolumeInterfaceType = 5;

}  // namespace

// Starts nothing. A null log is replaced by the null sink here, so the other methods use log_
// without a check, while events_ and console_ stay null and are tested at each use.
DeviceWatcher::DeviceWatcher(Agency& dispatcher, VolumeEvents* events,
                             std::unique_ptr<MountTableSource> source,
                             std::unique_ptr<VolumeIdentityResolver> resolver, LogSink* log, FILE* console)
    : dispatcher_(dispatcher),
      events_(events),
      source_(std::move(source)),
      resolver_(std::move(resolver)),
      log_(log ? log : nullSink__log()),
      console_(console) {}

DeviceWatcher::~DeviceWatcher() {
  // Gives a running report two seconds. If an earlier stop already timed out, started_ is false
  // and this call returns at once, so the wait on drained_ below is what keeps the object alive
  // for the queued tasks.
  stopWatcher__devices(*this, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  // Queued tasks point at this object: a report that overran the stop's
  // deadline must still end before the watcher goes.
  if (drained_.valid()) drained_.wait();
  // Closed only after the stop has joined the waiting thread, which polls this descriptor.
  if (stopFd_ >= 0) ::close(stopFd_);
}

// The thread's loop. The descriptor and its events are asked for once, so the source must keep the
// same descriptor as long as the thread runs. The poll has no timeout; only a change or a write to
// stopFd_ wakes it.
void DeviceWatcher::WaitForChanges() {
  pollfd watched[2] = {{source_->ChangeDescriptor(), source_->ChangeEvents(), 0}, {stopFd_, POLLIN, 0}};
  while (!closing_.load(std::memory_order_acquire)) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Logged now: a service may run for weeks before its stop would say it.
      ErrorState state;
      setErrno__cause(&state, errno);
      setText__cause(&state,
                     "The mount table cannot be watched; volumes mounted from now on are not protected.");
      // Only the waiting ends here. Volumes already reported stay in volumes_, and a later stop
      // still joins the finished thread as usual.
      log_->spellCause(LogLevel::Error, state.cause);
      return;
    }
    // Looked at before the table, so a stop that coincides with a change posts no further rescan.
    if (watched[1].revents) return;
    if (watched[0].revents & (watched[0].events | POLLERR | POLLHUP | POLLNVAL)) {
      // An invalid descriptor would make every poll return at once, and the loop would spin.
      if (watched[0].revents & POLLNVAL) return;
      source_->Acknowledge();
      queue_->postTask([this] { Rescan(); });
    }
  }
}

// Works from the full table and not from the event, so a burst of events is harmless: the first
// rescan reports the differences, and those behind it find none unless the table changed again.
void DeviceWatcher::Rescan() {
  if (closing_.load(std::memory_order_acquire)) return;
  const std::optional<std::string> text = source_->Read();
  if (!text) {
    // An unreadable table says nothing about the volumes: keep them.
    ErrorState state;
    setErrno__cause(&state, errno);
    setText__cause(&state, "The mount table cannot be read.");
    log_->spellCause(LogLevel::Error, state.cause);
    return;
  }
  const VolumeMap now = VolumesOfMountTable(*text, *resolver_);
  // The differences are copies, so volumes_ can be changed inside the loop. It is updated after
  // each report; a stop between two reports therefore leaves it holding exactly what was reported.
  for (const VolumeChange& change : DiffVolumes(volumes_, now)) {
    if (closing_.load(std::memory_order_acquire)) return;
    Report(change);
    // Must be built like DeviceKey in the mount table source, because DiffVolumes matches volumes_
    // and the new map by this key.
    const uint64_t key = (static_cast<uint64_t>(change.volume.major) << 32) | change.volume.minor;
    if (change.kind == VolumeChange::Kind::kRemoved)
      volumes_.erase(key);
    else
      volumes_[key] = change.volume;
  }
}

void DeviceWatcher::Report(const VolumeChange& change) {
  if (console_) PrintNotification(change);
  switch (change.kind) {
    case VolumeChange::Kind::kArrived:
      volumeArrived__devices(*this, change.volume);
      break;
    case VolumeChange::Kind::kRemoved:
      volumeRemoved__devices(*this, change.volume);
      break;
    // The volume itself is unchanged, so the receiver gets neither a removal nor an arrival, just
    // the new mount point.
    case VolumeChange::Kind::kMountMoved:
      writeLine__log(log_, LogLevel::Info, "Disk %s is reached through %s now.", change.volume.id.c_str(),
                     change.volume.mountPoint.c_str());
      if (events_) events_->VolumeMountMoved(change.volume);
      break;
  }
}

void DeviceWatcher::PrintNotification(const VolumeChange& change) {
  // The starting values serve kMountMoved; the other two kinds replace them below.
  unsigned type = kCustomEvent;
  const char* kind = "  custom event\n";
  if (change.kind == VolumeChange::Kind::kArrived) {
    type = kArrivalEvent;
    kind = "  arrival\n";
  } else if (change.kind == VolumeChange::Kind::kRemoved) {
    type = kRemoveCompleteEvent;
    kind = "  remove complete\n";
  }
  char head[64];
  // With type 0x8000 this gives "Device notification 00008000 5" and a newline, 31 characters,
  // well within the buffer.
  std::snprintf(head, sizeof head, "Device notification %08x %d\n", type, kVolumeInterfaceType);
  const WatchedVolume& volume = change.volume;
  const std::string lines = std::string(head) + kind + "  " + volume.id + "\n  " + volume.devNode + " on " +
                            volume.mountPoint + " type " + volume.fileSystemType + "\n  INTERFACE VOLUME\n";
  // The block is written in one call and flushed, so it shows up at once even on a buffered
  // stream.
  std::fwrite(lines.data(), 1, lines.size(), console_);
  std::fflush(console_);
}

// Until started_ is set near the end, each failure returns with no thread and no task left behind,
// and stopping is then a no-op. A second start while running changes nothing and returns true.
bool startWatcher__devices(DeviceWatcher& watcher, ErrorState* state) {
  if (watcher.started_) return true;
  if (!watcher.source_ || !watcher.resolver_) {
    setText__cause(state, kErrorMisuse, "The device watcher has no mount table.");
    return false;
  }
  watcher.queue_ = SerialQueue::create(watcher.dispatcher_);
  watcher.stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watcher.stopFd_ < 0) {
    setErrno__cause(state, errno);
    return false;
  }
  // The first reading decides whether the watcher can work at all.
  const std::optional<std::string> text = watcher.source_->Read();
  if (!text) {
    setErrno__cause(state, errno);
    setText__cause(state, "The mount table cannot be read.");
    return false;
  }
  // Must come before the thread starts: after an earlier stop the flag is still true, and the loop
  // would end immediately.
  watcher.closing_.store(false, std::memory_order_release);
  try {
    watcher.waiter_ = std::thread([&watcher] { watcher.WaitForChanges(); });
  } catch (const std::system_error& error) {
    setErrno__cause(state, error.code().value());
    return false;
  }
  watcher.started_ = true;
  // Changes seen by the thread queue behind this first report.
  watcher.queue_->postTask([&watcher] { watcher.Rescan(); });
  return true;
}

bool stopWatcher__devices(DeviceWatcher& watcher, std::chrono::steady_clock::time_point deadline) {
  if (!watcher.started_) return true;
  watcher.started_ = false;
  watcher.closing_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (::write(watcher.stopFd_, &one, sizeof one) < 0) {
    // The thread also looks at the closing flag after each change event.
  }
  // Once joined, the thread can post no more rescans, so the marker task posted next is behind all
  // of them.
  if (watcher.waiter_.joinable()) watcher.waiter_.join();

  // The report that runs now (a vault being opened) finishes first; the
  // rescans queued behind it see the closing flag and do nothing.
  auto done = std::make_shared<std::promise<void>>();
  // The task shares ownership of the promise, so it can still fulfil it after this function gave
  // up at the deadline. The future is kept in drained_ so that the destructor can wait on it
  // again.
  watcher.drained_ = done->get_future().share();
  watcher.queue_->postTask([done] { done->set_value(); });
  if (watcher.drained_.wait_until(deadline) != std::future_status::ready) {
    writeLine__log(watcher.log_, LogLevel::Error, "The device watcher did not stop in time.");
    return false;
  }
  return true;
}

void volumeArrived__devices(DeviceWatcher& watcher, const WatchedVolume& volume) {
  writeLine__log(watcher.log_, LogLevel::Info, kDiskAppearedText, volume.id.c_str());
  if (!watcher.events_) return;
  // Filled by the receiver when it returns false; the "not monitored" text is then put over that
  // cause and logged as a warning.
  ErrorState state;
  if (watcher.events_->VolumeArrived(volume, &state)) return;
  setFormatted__cause(&state, 0, kDiskNotMonitoredText, volume.id.c_str());
  watcher.log_->spellCause(LogLevel::Warning, state.cause);
}

void volumeRemoved__devices(DeviceWatcher& watcher, const WatchedVolume& volume) {
  writeLine__log(watcher.log_, LogLevel::Info, kDiskDisappearedText, volume.id.c_str());
  if (watcher.events_) watcher.events_->VolumeRemoved(volume);
}

}  // namespace qx::service
