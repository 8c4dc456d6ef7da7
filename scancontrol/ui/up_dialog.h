// CUPDialog: the modal progress dialog. It runs one worker function on a
// thread of its own (RunUPWorker) while the GUI thread keeps handling
// events behind a small window: a status line, a progress bar and Cancel.
//
//   CUPDialog dialog(owner, SaveSessionWorker, &request, LoadUiString(11293), false);
//   if (dialog.RunModal() == UPWorkerSucceeded) ...
//
// The worker reaches the dialog only through its UPWorkerContext (SetText,
// SetProgress, EnableCancel, ...), whose messages travel over the main
// window's QtUiBridge (UPWorkerContext::DeliverThrough) and are handled on
// the GUI thread by DialogProc. The position and the text are coalesced, so
// a worker that reports a million times never floods the event queue.
//
// No thread is ever killed: Cancel sets the context's terminating flag and
// shows "Termination Initiated..", after 2000 ms "Termination Complete
// ..Shutting Down !!", and the dialog ends with UPWorkerTerminated only once
// the worker has returned (a log record notes a worker still running 4000
// ms after the cancel). StopWorker and the destructor wait the same way,
// handling events, so no caller goes on while its worker still writes.
//
// A worker that throws has failed (RunUPWorker catches and logs it): the
// dialog stays up with "<title> stopped with an error: <why>" and a Close
// button, and ends with UPWorkerFailed once the user closed it.
//
// GUI thread only (the worker function runs on the dialog's thread).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "session/progress_context.h"
#include "session/progress_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qx {

class MainFrameState;
class QtUiBridge;
class UiBridge;

class CUPDialog : public QDialog, public ProgressDialog, public ProgressSink {
 public:
  // The dialog's messages; the sink's calls and the dialog's own commands
  // become these and go through DialogProc.
  enum Message : int {
    WM_INITDIALOG = 0x110,
    WM_PROGRESS_DISABLE_CANCEL = 0x8D2,
    WM_PROGRESS_ENABLE_CANCEL = 0x8D3,
    WM_PROGRESS_END = 0x8D4,
    WM_PROGRESS_SET_POS = 0x8D5,
    WM_PROGRESS_SET_TEXT = 0x8D6,
    WM_PROGRESS_TERMINATE = 0x8D7,
    WM_PROGRESS_MARQUEE = 0x8D8,
  };
  static constexpr int kTemplateId = 145;
  static constexpr int kStatusId = 1026;
  static constexpr int kProgressId = 1018;
  static constexpr int kCancelId = 2;
  static constexpr int kStopWaitMs = 2000;
  static constexpr int kTitleLength = 255;
  // How often the dialog looks whether its worker is gone, besides the
  // worker's own word.
  static constexpr int kWorkerWatchMs = 200;
  // The template's dialog units become pixels with these base units (the
  // averages of an 8-point dialog font at 96 dpi).
  static constexpr int kBaseUnitX = 6;
  static constexpr int kBaseUnitY = 13;

  // `frame` (TheMainFrame() when null) gives the bridge the messages
  // travel over; without a Qt bridge there the dialog uses one of its own.
  CUPDialog(QWidget* parent, UPWorkerFunction worker, void* parameter, const std::u16string& title,
            bool cancelAllowed, MainFrameState* frame = nullptr);
  // Runs a context the caller prepared (its worker and parameter set).
  CUPDialog(QWidget* parent, UPWorkerContext& context, const std::u16string& title, bool cancelAllowed,
            MainFrameState* frame = nullptr);
  ~CUPDialog() override;

  // Stops a previous worker, shows the modal dialog, runs the worker and
  // answers the UPDialogResult once the worker has returned.
  int RunModal();
  // Asks the worker to end and waits for it, handling events; then clears
  // the run's flags. Nothing when no worker was started.
  void StopWorker();
  // The worker thread's procedure.
  static void WorkerThreadProc(CUPDialog* dialog);

  // ProgressDialog: runs `context` under this dialog.
  int Run(const std::u16string& title, UPWorkerContext& context, bool cancelEnabled) override;

  // ProgressSink (called on the GUI thread through the bridge).
  void SetPos(int percent) override;
  void SetText(const std::u16string& text) override;
  void EnableCancel() override;
  void DisableCancel() override;
  void Marquee() override;
  void End(int dialogResult) override;

  // Dialogs whose worker has not been joined yet, in the whole program.
  static int RunningCount();
  // Runs `then` on the GUI thread once no dialog's worker runs (queued;
  // at once when none runs now). Dropped when `context` is destroyed first.
  static void WhenIdle(QObject* context, std::function<void()> then);

  QLabel* StatusLine() const { return status_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  UPWorkerContext& Context() const { return *context_; }
  bool CancelEnabled() const { return cancelEnabled_; }

  // Dialog units of the template to pixels, rounded as MapDialogRect does.
  static QRect DialogUnitsToPixels(const QRect& units);

 protected:
  // The dialog's handling of one message; true when handled. Every message
  // then goes to OnMessage.
  bool DialogProc(int message, intptr_t wParam, const std::u16string* text);
  // A hook for every message after the dialog's own handling.
  virtual intptr_t OnMessage(int message, intptr_t wParam, const void* lParam, bool& handled);

  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Build(const std::u16string& title);
  bool StartWorker();
  void OnWorkerGone();
  // A worker that threw: the status line says why (RunUPWorker logged it)
  // and the button, now "Close", ends the dialog with UPWorkerFailed.
  void ShowWorkerFailure();
  void Finish(int result);
  void Terminate();
  static void LeaveRunning();

  MainFrameState* frame_ = nullptr;
  std::unique_ptr<MainFrameState> ownFrame_;
  std::unique_ptr<QtUiBridge> ownBridge_;
  UPWorkerContext ownContext_;
  UPWorkerContext* context_ = &ownContext_;
  bool cancelAllowed_ = false;
  bool cancelEnabled_ = true;
  std::u16string title_;

  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* secondText_ = nullptr;
  QTimer* lateLog_ = nullptr;
  QTimer* workerWatch_ = nullptr;
  bool failureShown_ = false;

  std::thread thread_;
  std::atomic<bool> workerGone_{false};
  int threadResult_ = 0;
  bool counted_ = false;
  bool ending_ = false;
  bool stopping_ = false;  // StopWorker waits; the queued end of the worker is its own
  std::optional<int> endResult_;
  QElapsedTimer sinceCancel_;
};

}  // namespace qx
