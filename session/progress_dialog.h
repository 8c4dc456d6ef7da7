// ProgressDialog: the modal progress dialog (CUPDialog) as engine code asks
// for it: run a worker function on a thread of its own while the
// user-interface thread keeps handling events, and answer when the worker
// has returned. The Qt dialog implements it; headless code (tests, the
// driver) uses HeadlessProgressDialog, which pumps the main window's
// QueuedUiBridge instead of showing anything.
//
// Threads: Run is called on the user-interface thread. Events handled while
// it waits may start further work (posted notices), so callers must be
// ready to be re-entered.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "session/progress_context.h"

namespace qx {

class MainFrameState;

class ProgressDialog {
 public:
  virtual ~ProgressDialog() = default;
  // Runs RunUPWorker(context) on a new thread under a dialog titled
  // `title`, with or without a cancel button; returns the UPDialogResult.
  virtual int Run(const std::u16string& title, UPWorkerContext& context, bool cancelEnabled) = 0;
};

// Runs the worker on a thread and pumps the frame's events until it ends.
// It is also the worker's ProgressSink and keeps what it was told; with a
// bridge on the frame it is told on the pumping thread, the latest position
// and text at a time.
//
// Thread-safe: the record is guarded; read it after Run returns.
class HeadlessProgressDialog final : public ProgressDialog, public ProgressSink {
 public:
  explicit HeadlessProgressDialog(MainFrameState& frame) : frame_(frame) {}

  int Run(const std::u16string& title, UPWorkerContext& context, bool cancelEnabled) override;

  void SetPos(int percent) override;
  void SetText(const std::u16string& text) override;
  void EnableCancel() override;
  void DisableCancel() override;
  void Marquee() override {}

  struct Record {
    std::vector<std::u16string> titles;  // one per Run
    std::vector<std::u16string> texts;
    std::vector<int> positions;
    bool cancelEnabled = false;
  };
  Record Recorded() const;

 private:
  MainFrameState& frame_;
  mutable std::mutex mutex_;
  Record record_;
};

}  // namespace qx
