#include "app/main/off_thread_wait.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace qx {
namespace {

// How often the GUI thread looks whether the work has returned: the work
// never reaches the GUI thread itself, so that one left behind touches
// nothing of it.
constexpr int kLookEveryMs = 10;

}  // namespace

OffThreadOutcome WaitOffGuiThread(QWidget* owner, const QString& text, std::function<void()> work,
                                  const ThreadStarter& starter, QString* why) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  std::string reason;
  const bool started = StartThread(
      &thread,
      [work = std::move(work), returned] {
        work();
        returned->store(true, std::memory_order_release);
      },
      &reason, starter);
  if (!started) {
    if (why) *why = QString::fromStdString(reason);
    return OffThreadOutcome::kNoThread;
  }
  QEventLoop loop;
  bool cancelled = false;
  QPointer<QProgressDialog> dialog = new QProgressDialog(text, QObject::tr("Cancel"), 0, 0, owner);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumDuration(0);
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  dialog->hide();
  // Its button, Escape and its close box.
  auto cancel = [&] {
    cancelled = true;
    loop.quit();
  };
  QObject::connect(dialog, &QProgressDialog::canceled, &loop, cancel);
  QObject::connect(dialog, &QDialog::rejected, &loop, cancel);
  QTimer show;
  show.setSingleShot(true);
  QObject::connect(&show, &QTimer::timeout, &loop, [&] {
    if (dialog) dialog->show();
  });
  show.start(kShowAfterMs);
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (returned->load(std::memory_order_acquire)) loop.quit();
  });
  look.start(kLookEveryMs);
  if (!returned->load(std::memory_order_acquire)) loop.exec();
  show.stop();
  look.stop();
  delete dialog.data();
  if (cancelled && !returned->load(std::memory_order_acquire)) {
    // Stuck in the kernel, as like as not: left to end on its own.
    thread.detach();
    return OffThreadOutcome::kCancelled;
  }
  thread.join();
  return OffThreadOutcome::kReturned;
}

}  // namespace qx
