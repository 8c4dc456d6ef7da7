#include "scancontrol/ui/qt_ui_bridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace qx {

QtUiBridge::QtUiBridge(MainFrameState& frame) : queue_(frame), anchor_(std::make_unique<QObject>()) {
  queue_.SetWakeUp([this] { WakeUp(); });
}

// Workers are gone by now; a closed queue wakes nobody.
QtUiBridge::~QtUiBridge() { queue_.Close(); }

bool QtUiBridge::Post(UiCallback callback) { return queue_.Post(std::move(callback)); }

bool QtUiBridge::Send(UiCallback callback) { return queue_.Send(std::move(callback)); }

void QtUiBridge::WakeUp() {
  // One pump in the event queue at a time: it runs everything queued until
  // then, and a callback queued after it started queues the next one.
  if (pumpQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(anchor_.get(), [this] { RunQueued(); }, Qt::QueuedConnection);
}

void QtUiBridge::RunQueued() {
  pumpQueued_.store(false);
  ran_ += queue_.Pump();
  if (waiting_) waiting_->quit();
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
