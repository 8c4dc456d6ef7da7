// The engine side of the progress dialog: what a dialog worker receives
// (UPWorkerContext), where its progress goes (ProgressSink), and the one
// process-wide pointer CurrentProgressContext through which code deep below a
// worker (the saved-scan writer and loader, the recovery copy) reports to the
// same dialog and sees a cancel request.
//
//   // in a worker run by the progress dialog (scancontrol):
//   bool SaveSessionWorker(UPWorkerContext* ctx) {
//     ScopedProgressContext current(ctx);      // CurrentProgressContext() == ctx
//     return SaveObjectToFile(*result, path, &error);
//   }                                          // back to null
//
//   // deep inside:
//   if (UPWorkerContext* ctx = CurrentProgressContext()) ctx->SetProgress(49);
//
// Thread-safety: a context is shared by the worker thread and the dialog's
// (UI) thread; its flags and its sink pointer are atomic. A dialog that has a
// user-interface thread routes the messages through its UiBridge
// (DeliverThrough): the sink then runs on that thread only, and the worker
// never waits for it, which matters because the worker may hold a lock the UI
// thread waits for (the scan result's lock is held for a whole save). The
// position and the text are coalesced: the context keeps the latest of each
// and has at most one update queued. Without a bridge the sink is called on
// the worker's thread and must not wait for the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qx {

class MainFrameState;
class UiBridge;
class ProgressRelay;

// The progress dialog as the worker sees it: one call per dialog message.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetPos(int percent) = 0;                  // WM_PROGRESS_SET_POS, 0..100
  virtual void SetText(const std::u16string& text) = 0;  // WM_PROGRESS_SET_TEXT
  virtual void EnableCancel() = 0;                       // WM_PROGRESS_ENABLE_CANCEL
  virtual void DisableCancel() = 0;                      // WM_PROGRESS_DISABLE_CANCEL
  virtual void Marquee() = 0;                            // WM_PROGRESS_MARQUEE
  // WM_PROGRESS_END: the worker has returned; the dialog ends with
  // `dialogResult` (a UPDialogResult). Posted: it must not wait for the dialog,
  // which may be closing. Sinks that only watch progress may ignore it.
  virtual void End(int /*dialogResult*/) {}
};

// What a progress dialog answers; callers act only on UPWorkerSucceeded.
enum UPDialogResult : int {
  UPWorkerSucceeded = 1,         // the worker returned true
  UPWorkerFailed = 2,            // the worker returned false, or never ran because cancel came first
  UPWorkerNotStarted = 3,        // its thread could not be created
  UPWorkerTerminated = 0x10002,  // the user cancelled
};

struct UPWorkerContext;
using UPWorkerFunction = bool (*)(UPWorkerContext* context);

// What a progress-dialog worker receives.
struct UPWorkerContext {
  // The dialog: set when it is initialised, cleared when the worker is stopped.
  // Messages go to it only while it is set and `terminating` is clear.
  std::atomic<ProgressSink*> dialog{nullptr};
  void* parameter = nullptr;             // the worker's own argument
  std::atomic<bool> running{false};      // the worker function is executing
  std::atomic<bool> terminating{false};  // cancel asked; workers poll it and return
  UPWorkerFunction worker = nullptr;
  // The scan session the worker works for (MainFrameState::RunProgressDialog
  // sets it): the notices it posts are bound to it. 0: none.
  uint64_t sessionGeneration = 0;
  // The main window the worker works for, set with `sessionGeneration`: the
  // worker reads its recovery-cancel request and posts through its bridge,
  // never through TheMainFrame(). The window outlives the dialog, which
  // joins the worker. Null: no window (no cancel request, no notices).
  MainFrameState* frame = nullptr;
  // Why the worker ended by an exception instead of returning (its what(),
  // or "unknown exception"); empty when it returned. Written by RunUPWorker
  // on the worker's thread before it ends; read once that thread is joined.
  std::string workerError;

  // Each sends its message only while the dialog is set and no termination
  // was asked for; otherwise nothing.
  void SetProgress(int percent);
  void SetText(const std::u16string& text);
  void EnableCancel();
  void DisableCancel();
  void Marquee();
  // What RunUPWorker tells the dialog when the worker has returned.
  void End(int dialogResult);

  bool IsTerminating() const { return terminating.load(std::memory_order_acquire); }

  // Called by the dialog on its user-interface thread, after it set `dialog`
  // and before the worker starts: from now on every message reaches that
  // sink on the user-interface thread, posted through `bridge` (null: the
  // sink is called directly, on the worker's thread).
  void DeliverThrough(UiBridge* bridge);
  // Called by the dialog on its user-interface thread when it ends: messages
  // still queued find no sink and are dropped.
  void StopDelivery();

  UPWorkerContext();
  ~UPWorkerContext();
  UPWorkerContext(const UPWorkerContext&) = delete;
  UPWorkerContext& operator=(const UPWorkerContext&) = delete;

 private:
  // Shared with the updates it queued, which may run after the context is gone.
  std::shared_ptr<ProgressRelay> relay_;
};

// The procedure of a dialog's worker thread: marks the context running, calls
// its worker unless termination was already asked for, clears running, and
// unless termination was asked for meanwhile tells the dialog to end with the
// result (End). Returns that result; 0 when the context has no worker (then
// nothing runs and nothing is told). The worker itself sets
// CurrentProgressContext while it works (ScopedProgressContext).
// A worker that throws (no memory, a std::filesystem error) has failed: the
// exception ends here with a log record, `workerError` says why, and the
// dialog is told UPWorkerFailed. Nothing escapes the thread.
int RunUPWorker(UPWorkerContext& context);

// The context of the running dialog worker, or null when none runs.
UPWorkerContext* CurrentProgressContext();
void SetCurrentProgressContext(UPWorkerContext* context);

// Sets CurrentProgressContext for its lifetime and restores the previous value.
class ScopedProgressContext {
 public:
  explicit ScopedProgressContext(UPWorkerContext* context);
  ~ScopedProgressContext();
  ScopedProgressContext(const ScopedProgressContext&) = delete;
  ScopedProgressContext& operator=(const ScopedProgressContext&) = delete;

 private:
  UPWorkerContext* previous_;
};

}  // namespace qx
