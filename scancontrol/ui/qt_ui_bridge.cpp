#include "scancontrol/ui/qt_ui_bridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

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
  queue_.SetWakeUp([this] { WakeUp(); });
}

// Workers are gone by now; a closed queue wakes nobody.
QtUiBridge::~QtUiBridge() { queue_.Close(); }

bool QtUiBridge::Post(UiCallback callback) { return queue_.Post(std::move(callback)); }

bool QtUiBridge::Send(UiCallback callback) {
  sending = true;
  const bool sent = queue_.Send(std::move(callback));
  sending = false;
  return sent;
}

void QtUiBridge::WakeUp() {
  if (sending) {
    // A sender waits: its callback runs at the next turn of the event loop.
    if (!urgentQueued_.exchange(true))
      QMetaObject::invokeMethod(
          anchor_.get(),
          [this] {
            urgentQueued_.store(false);
            RunQueued();
          },
          Qt::QueuedConnection);
    return;
  }
  // One pump in the event queue at a time: it runs everything queued until
  // then, and a callback queued after it started queues the next one.
  if (pumpQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(anchor_.get(), [this] { OnPostedPump(); }, Qt::QueuedConnection);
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
