#include "scancontrol/ui/up_dialog.h"

#include <optional>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/text/ui_strings.h"
#include "platform/thread/background_priority.h"
#include "scancontrol/ui/qt_ui_bridge.h"
#include "scancontrol/ui/ui_log.h"
#include "session/main_frame_state.h"
#include "storage/text/format_string.h"
#include "uikit/base/teardown.h"

namespace qx {

namespace {

constexpr char16_t kTerminationInitiated[] = u"Termination Initiated..";
constexpr char16_t kTerminationComplete[] = u"Termination Complete ..Shutting Down !!";
constexpr uint32_t kTextWorkerFailed = 20010;  // "%s stopped with an error: %s. ..."
// After this long a worker that ignores its terminating flag is logged.
constexpr int kLateWorkerLogMs = 2 * CUPDialog::kStopWaitMs;

// The template's controls, in dialog units.
const QRect kDialogUnits(0, 0, 304, 70);
const QRect kStatusUnits(7, 5, 293, 17);
const QRect kProgressUnits(7, 25, 293, 14);
const QRect kCancelUnits(251, 50, 50, 14);

// MulDiv: the product divided, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// GUI thread only.
int runningDialogs = 0;
struct IdleWaiter {
  QPointer<QObject> context;
  std::function<void()> then;
};
std::vector<IdleWaiter>& IdleWaiters() {
  static std::vector<IdleWaiter> waiters;
  return waiters;
}

void RunIdleWaiters() {
  std::vector<IdleWaiter> waiters;
  waiters.swap(IdleWaiters());
  for (IdleWaiter& waiter : waiters)
    if (waiter.context) QMetaObject::invokeMethod(waiter.context, std::move(waiter.then), Qt::QueuedConnection);
}

// Runs the event loop for a short while: a wait that keeps the window alive.
// While the application quits (SIGTERM) every loop ends at once; the wait
// then sleeps instead, leaving the processor to the worker it waits for.
void HandleEventsBriefly() {
  QEventLoop loop;
  QTimer::singleShot(10, &loop, &QEventLoop::quit);
  if (loop.exec() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

CUPDialog::CUPDialog(QWidget* parent, UPWorkerFunction worker, void* parameter, const std::u16string& title,
                     bool cancelAllowed, MainFrameState* frame)
    : QDialog(parent), frame_(frame ? frame : TheMainFrame()), cancelAllowed_(cancelAllowed) {
  ownContext_.worker = worker;
  ownContext_.parameter = parameter;
  Build(title);
}

CUPDialog::CUPDialog(QWidget* parent, UPWorkerContext& context, const std::u16string& title,
                     bool cancelAllowed, MainFrameState* frame)
    : QDialog(parent), frame_(frame ? frame : TheMainFrame()), context_(&context), cancelAllowed_(cancelAllowed) {
  Build(title);
}

CUPDialog::~CUPDialog() {
  StopWorker();
  DisconnectChildrenFrom(*this);
}

QRect CUPDialog::DialogUnitsToPixels(const QRect& units) {
  return QRect(MulDiv(units.x(), kBaseUnitX, 4), MulDiv(units.y(), kBaseUnitY, 8),
               MulDiv(units.width(), kBaseUnitX, 4), MulDiv(units.height(), kBaseUnitY, 8));
}

void CUPDialog::Build(const std::u16string& title) {
  title_ = title.substr(0, kTitleLength);
  // A plain dialog frame: a caption with the close command, nothing to
  // minimise or maximise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(DialogUnitsToPixels(kDialogUnits).size());
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setGeometry(DialogUnitsToPixels(kStatusUnits));
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setWordWrap(true);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress"));
  bar_->setGeometry(DialogUnitsToPixels(kProgressUnits));
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setGeometry(DialogUnitsToPixels(kCancelUnits));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { DialogProc(WM_PROGRESS_TERMINATE, 0, nullptr); });
  secondText_ = new QTimer(this);
  secondText_->setSingleShot(true);
  connect(secondText_, &QTimer::timeout, this, [this] {
    if (!workerGone_.load()) status_->setText(QString::fromStdU16String(kTerminationComplete));
  });
  // The worker's end arrives as a queued call; should that call fail to be
  // made (no memory), this finds the worker gone all the same.
  workerWatch_ = new QTimer(this);
  workerWatch_->setInterval(kWorkerWatchMs);
  connect(workerWatch_, &QTimer::timeout, this, [this] {
    if (workerGone_.load(std::memory_order_acquire)) OnWorkerGone();
  });
  lateLog_ = new QTimer(this);
  lateLog_->setSingleShot(true);
  connect(lateLog_, &QTimer::timeout, this, [this] {
    if (!workerGone_.load())
      UiLog(QStringLiteral("Progress dialog \"%1\": the worker still runs %2 ms after the cancel; waiting for it")
                .arg(QString::fromStdU16String(title_))
                .arg(sinceCancel_.elapsed()));
  });
}

int CUPDialog::RunningCount() { return runningDialogs; }

void CUPDialog::WhenIdle(QObject* context, std::function<void()> then) {
  if (context == nullptr || !then) return;
  IdleWaiters().push_back({context, std::move(then)});
  if (runningDialogs == 0) RunIdleWaiters();
}

void CUPDialog::LeaveRunning() {
  if (--runningDialogs == 0) RunIdleWaiters();
}

int CUPDialog::Run(const std::u16string& title, UPWorkerContext& context, bool cancelEnabled) {
  StopWorker();
  context_ = &context;
  title_ = title.substr(0, kTitleLength);
  cancelAllowed_ = cancelEnabled;
  return RunModal();
}

int CUPDialog::RunModal() {
  StopWorker();
  ending_ = false;
  failureShown_ = false;
  cancel_->setText(QStringLiteral("Cancel"));
  endResult_.reset();
  workerGone_ = false;
  threadResult_ = 0;
  secondText_->stop();
  lateLog_->stop();

  // The messages travel over the main window's Qt bridge, which every event
  // loop serves (this dialog's among them); any other bridge is pumped only
  // by its own owner, so the dialog then brings its own.
  UiBridge* bridge = frame_ ? frame_->Bridge() : nullptr;
  if (dynamic_cast<QtUiBridge*>(bridge) == nullptr) {
    if (!ownBridge_) {
      if (!frame_) ownFrame_ = std::make_unique<MainFrameState>();
      ownBridge_ = std::make_unique<QtUiBridge>(frame_ ? *frame_ : *ownFrame_);
    }
    bridge = ownBridge_.get();
  }
  // The worker may use the current session's result (a recovery, a save):
  // the session is held until the worker is joined, and what the worker
  // posts is bound to it. It reads the selected partition (a recovery, a
  // partition search): that disk is held as long, so a disk that leaves
  // meanwhile is freed only after the worker.
  std::optional<MainFrameState::SessionHold> hold;
  DiskHold disk;
  if (frame_) {
    hold.emplace(*frame_);
    disk = frame_->SelectedDisk();
    context_->sessionGeneration = frame_->SessionGeneration();
    context_->frame = frame_;
  }
  context_->dialog.store(this, std::memory_order_release);
  context_->DeliverThrough(bridge);

  DialogProc(WM_INITDIALOG, 0, nullptr);
  if (!StartWorker()) {
    context_->StopDelivery();
    context_->dialog.store(nullptr, std::memory_order_release);
    return UPWorkerNotStarted;
  }
  const int result = exec();
  // exec ends only once the worker is gone (Finish), except when the
  // dialog was torn down from outside: then wait for the worker here.
  StopWorker();
  context_->StopDelivery();
  context_->dialog.store(nullptr, std::memory_order_release);
  return result;
}

bool CUPDialog::StartWorker() {
  ++runningDialogs;
  counted_ = true;
  try {
    thread_ = std::thread(&CUPDialog::WorkerThreadProc, this);
  } catch (const std::system_error& error) {
    UiLog(QStringLiteral("Progress dialog: no worker thread: %1").arg(QString::fromLocal8Bit(error.what())));
    counted_ = false;
    LeaveRunning();
    return false;
  }
  workerWatch_->start();
  return true;
}

void CUPDialog::WorkerThreadProc(CUPDialog* dialog) {
  if (dialog == nullptr) return;
  // The dialog and the window behind it paint on the same processors.
  LowerThisThreadToBackground();
  // RunUPWorker catches what the worker throws; this catches what is left
  // (no memory for the queued call): nothing may escape the thread.
  try {
    dialog->threadResult_ = RunUPWorker(*dialog->context_);
  } catch (...) {
    dialog->threadResult_ = UPWorkerFailed;
  }
  dialog->workerGone_.store(true, std::memory_order_release);
  // The dialog waits for this thread before it is destroyed, so it is
  // still there; the call is dropped if it is gone by the time it runs.
  // Without it the dialog's watch finds the worker gone.
  try {
    QMetaObject::invokeMethod(dialog, [dialog] { dialog->OnWorkerGone(); }, Qt::QueuedConnection);
  } catch (...) {
  }
}

void CUPDialog::OnWorkerGone() {
  if (stopping_ || !thread_.joinable()) return;  // StopWorker joins it
  thread_.join();
  workerWatch_->stop();
  if (counted_) {
    counted_ = false;
    LeaveRunning();
  }
  if (context_->IsTerminating()) {
    Finish(UPWorkerTerminated);
  } else if (!context_->workerError.empty()) {
    ShowWorkerFailure();
  } else if (endResult_) {
    Finish(*endResult_);
  } else {
    // No end was told (a context without a worker): the dialog must not
    // stay up for good.
    Finish(threadResult_ == UPWorkerSucceeded ? UPWorkerSucceeded : UPWorkerFailed);
  }
}

void CUPDialog::ShowWorkerFailure() {
  // The dialog stays until the user has read why: its button closes it.
  // The worker's last messages, still queued, must not cover the reason.
  failureShown_ = true;
  context_->StopDelivery();
  secondText_->stop();
  lateLog_->stop();
  const std::u16string why = QString::fromUtf8(context_->workerError.c_str()).toStdU16String();
  const std::u16string text = FormatString(LoadUiString(kTextWorkerFailed), title_, why);
  UiLog(QString::fromStdU16String(text));
  status_->setText(QString::fromStdU16String(text));
  cancel_->setText(QStringLiteral("Close"));
  DialogProc(WM_PROGRESS_ENABLE_CANCEL, 0, nullptr);
  cancel_->setFocus();
}

void CUPDialog::Finish(int result) {
  if (ending_) return;
  ending_ = true;
  secondText_->stop();
  lateLog_->stop();
  done(result);
}

void CUPDialog::StopWorker() {
  if (!thread_.joinable()) return;
  context_->terminating.store(true, std::memory_order_release);
  stopping_ = true;
  QElapsedTimer waited;
  waited.start();
  bool logged = false;
  while (!workerGone_.load(std::memory_order_acquire)) {
    HandleEventsBriefly();
    if (!logged && waited.elapsed() >= kStopWaitMs) {
      UiLog(QStringLiteral("Progress dialog \"%1\": waiting for its worker to return")
                .arg(QString::fromStdU16String(title_)));
      logged = true;
    }
  }
  thread_.join();
  workerWatch_->stop();
  stopping_ = false;
  if (counted_) {
    counted_ = false;
    LeaveRunning();
  }
  if (context_ == &ownContext_) {
    ownContext_.running = false;
    ownContext_.terminating = false;
  }
  context_->StopDelivery();
  context_->dialog.store(nullptr, std::memory_order_release);
}

void CUPDialog::Terminate() {
  if (failureShown_) return Finish(UPWorkerFailed);  // the failure was read: Close
  if (ending_ || context_->IsTerminating()) return;
  context_->terminating.store(true, std::memory_order_release);
  status_->setText(QString::fromStdU16String(kTerminationInitiated));
  DialogProc(WM_PROGRESS_DISABLE_CANCEL, 0, nullptr);
  if (workerGone_.load(std::memory_order_acquire)) {
    if (!thread_.joinable()) Finish(UPWorkerTerminated);
    return;  // OnWorkerGone, queued, ends the dialog
  }
  sinceCancel_.start();
  secondText_->start(kStopWaitMs);
  lateLog_->start(kLateWorkerLogMs);
}

bool CUPDialog::DialogProc(int message, intptr_t wParam, const std::u16string* text) {
  bool handled = true;
  switch (message) {
    case WM_INITDIALOG:
      status_->clear();
      bar_->setRange(0, 100);
      bar_->setValue(0);
      setWindowTitle(QString::fromStdU16String(title_));
      cancelEnabled_ = true;
      cancel_->setEnabled(true);
      if (!cancelAllowed_) DialogProc(WM_PROGRESS_DISABLE_CANCEL, 0, nullptr);
      break;
    case WM_PROGRESS_DISABLE_CANCEL:
      cancelEnabled_ = false;
      cancel_->setEnabled(false);
      break;
    case WM_PROGRESS_ENABLE_CANCEL:
      cancelEnabled_ = true;
      cancel_->setEnabled(true);
      break;
    case WM_PROGRESS_END:
      endResult_ = static_cast<int>(wParam);
      if (workerGone_.load() && !thread_.joinable() && !failureShown_) Finish(*endResult_);
      break;
    case WM_PROGRESS_SET_POS:
      if (bar_->maximum() > 0) bar_->setValue(std::clamp(static_cast<int>(wParam), 0, 100));
      break;
    case WM_PROGRESS_SET_TEXT:
      status_->setText(text ? QString::fromStdU16String(*text) : QString());
      break;
    case WM_PROGRESS_TERMINATE:
      Terminate();
      break;
    case WM_PROGRESS_MARQUEE:
      bar_->setRange(0, 0);
      break;
    default:
      handled = false;
  }
  OnMessage(message, wParam, text, handled);
  return handled;
}

intptr_t CUPDialog::OnMessage(int /*message*/, intptr_t /*wParam*/, const void* /*lParam*/, bool& /*handled*/) {
  return 0;
}

// The worker's messages; none is shown once the user has cancelled.
void CUPDialog::SetPos(int percent) {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_SET_POS, percent, nullptr);
}
void CUPDialog::SetText(const std::u16string& text) {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_SET_TEXT, 0, &text);
}
void CUPDialog::EnableCancel() {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_ENABLE_CANCEL, 0, nullptr);
}
void CUPDialog::DisableCancel() {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_DISABLE_CANCEL, 0, nullptr);
}
void CUPDialog::Marquee() {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_MARQUEE, 0, nullptr);
}
void CUPDialog::End(int dialogResult) {
  if (!context_->IsTerminating()) DialogProc(WM_PROGRESS_END, dialogResult, nullptr);
}

// Escape, and the window's close button: Cancel while it is enabled,
// otherwise nothing.
// Centred on the owner's window as it stands now (the window manager may
// have moved it since the dialog was made).
void CUPDialog::showEvent(QShowEvent* event) {
  if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
    QRect frame = frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

void CUPDialog::reject() {
  if (cancelEnabled_ && !ending_) DialogProc(WM_PROGRESS_TERMINATE, 0, nullptr);
}

void CUPDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

}  // namespace qx
