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
// (UI) thread; its flags and its sink pointer are atomic. A ProgressSink is
// called from the worker thread. Its implementation must not wait for the UI
// thread while the worker may hold a lock the UI thread waits for (the scan
// result's lock is held for a whole save): post to the UI thread, or give up
// waiting once `terminating` is set.
#pragma once

#include <atomic>
#include <string>

namespace qx {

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

  // Each sends its message only while the dialog is set and no termination
  // was asked for; otherwise nothing.
  void SetProgress(int percent);
  void SetText(const std::u16string& text);
  void EnableCancel();
  void DisableCancel();
  void Marquee();

  bool IsTerminating() const { return terminating.load(std::memory_order_acquire); }
};

// The procedure of a dialog's worker thread: marks the context running, calls
// its worker unless termination was already asked for, clears running, and
// unless termination was asked for meanwhile tells the dialog to end with the
// result (End). Returns that result; 0 when the context has no worker (then
// nothing runs and nothing is told). The worker itself sets
// CurrentProgressContext while it works (ScopedProgressContext).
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
