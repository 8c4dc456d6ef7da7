#include "scancontrol/ui/qt_ui_bridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace qx {

namespace {

// Set while this thread is inside Send: its wake-up is urgent.
thread_local bool sending = false;

}  // namespace

QtUiBridge::QtUiBridge(MainFrameState& frame) : queue_(frame), anchor_(std::make_unique<QObject>()) {
  since_.start();
  throttle_ = new QTimer(anchor_.get());
  throttle_->setSingleShot(true);
  QObject::connect(throttle_, &QTimer::timeout, anchor_.get(), [this] { RunQueued(); });
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, anchor_.get());
    QObject::connect(wakeNotifier_, &QSocketNotifier::activated, anchor_.get(), [this] { OnWoken(); });
  } else {
    std::fprintf(stderr, "QtUiBridge: no eventfd (errno %d); workers wake the GUI thread by queued calls\n", errno);
  }
  queue_.SetWakeUp([this] { WakeUp(); });
}

// Workers are gone by now; a closed queue wakes nobody.
QtUiBridge::~QtUiBridge() {
  queue_.Close();
  delete wakeNotifier_;  // before its descriptor goes
  wakeNotifier_ = nullptr;
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool QtUiBridge::Post(UiCallback callback) { return queue_.Post(std::move(callback)); }

bool QtUiBridge::Send(UiCallback callback) {
  sending = true;
  const bool sent = queue_.Send(std::move(callback));
  sending = false;
  return sent;
}

void QtUiBridge::WakeUp() {
  // A sender waits: its callback runs at the next turn of the event loop.
  // Posted callbacks: one wake-up at a time, whose pump runs everything
  // queued until then; a callback queued after it started wakes again.
  std::atomic<bool>& flag = sending ? urgentQueued_ : pumpQueued_;
  if (flag.exchange(true)) return;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    // Full (2^64 - 2 wake-ups unread) or interrupted: the loop is woken
    // already, or is woken by the next write.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return;
  }
  QMetaObject::invokeMethod(anchor_.get(), [this] { OnWoken(); }, Qt::QueuedConnection);
}

void QtUiBridge::OnWoken() {
  if (wakeFd_ >= 0) {
    uint64_t count = 0;
    // Read before the flags are looked at: a wake-up written after this
    // read makes the descriptor readable again, and the loop comes back.
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  if (urgentQueued_.exchange(false)) {
    RunQueued();
    return;
  }
  if (pumpQueued_.load()) OnPostedPump();
}

void QtUiBridge::OnPostedPump() {
  // Posted notices (progress, found-file batches) are handled at most every
  // kPostedPumpEveryMs: a worker that reports a million times then stores
  // its latest values instead of queuing a pump each, and the event loop
  // stays free for painting and input.
  const qint64 since = since_.elapsed();
  if (since < kPostedPumpEveryMs) {
    if (!throttle_->isActive()) throttle_->start(static_cast<int>(kPostedPumpEveryMs - since));
    if (waiting_ && queue_.Pending() > 0) waiting_->quit();  // work has come
    return;
  }
  RunQueued();
}

void QtUiBridge::RunQueued() {
  throttle_->stop();
  pumpQueued_.store(false);
  const size_t ran = queue_.PumpFor(std::chrono::milliseconds(kPostedPumpBudgetMs));
  // The pause before the next pump counts from this one's end: a callback
  // that ran long (a batch of files) is not followed at once by another
  // pump while timers and painting wait.
  since_.restart();
  ran_ += ran;
  // Work left over (a worker that posts faster than its callbacks run)
  // waits for the next turn, so the window paints and takes input between.
  if (queue_.Pending() > 0 && !pumpQueued_.exchange(true)) throttle_->start(kPostedPumpEveryMs);
  if (waiting_ && ran > 0) waiting_->quit();
}

size_t QtUiBridge::Pump() {
  const size_t before = ran_;
  QCoreApplication::processEvents();
  ran_ += queue_.Pump();
  return ran_ - before;
}

void QtUiBridge::WaitForWork(std::chrono::milliseconds timeout) {
  if (queue_.Pending() > 0) return;
  QEventLoop loop;
  QPointer<QEventLoop> outer = waiting_;
  waiting_ = &loop;
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  waiting_ = outer;
}

}  // namespace qx
