/*
 * Runs a worker function on a second thread while the calling thread processes the frame's events,
 * and records the titles, positions, texts and cancel state it is given. Run attaches this object
 * to the context, starts the thread, waits for it, and detaches the object again before either
 * return. The record sits behind one mutex, which is not held while the worker runs.
 */
#include "session/progress_dialog.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/thread/background_priority.h"
#include "session/main_frame_state.h"

namespace qx {

int HeadlessProgressDialog::Run(const std::u16string& title, UPWorkerContext& context, bool cancelEnabled) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_.titles.push_back(title);
    record_.cancelEnabled = cancelEnabled;
  }
  // Attached before the thread starts, so the worker can find the dialog from its first update on.
  context.dialog.store(this, std::memory_order_release);
  context.DeliverThrough(frame_.Bridge());
  std::atomic<bool> finished{false};
  int result = UPWorkerNotStarted;
  std::thread worker;
  try {
    worker = std::thread([&] {
      LowerThisThreadToBackground();
      // `result` is a plain int: it is written before the release store and read only after the
      // join.
      result = RunUPWorker(context);
      finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread was started, so nothing needs joining; only the two attachments are undone.
    context.StopDelivery();
    context.dialog.store(nullptr, std::memory_order_release);
    return UPWorkerNotStarted;
  }
  frame_.WaitProcessingEvents([&] { return finished.load(std::memory_order_acquire); });
  worker.join();
  // The last update may still be queued: show it before the dialog goes.
  frame_.PumpPendingMessage();
  context.StopDelivery();
  context.dialog.store(nullptr, std::memory_order_release);
  return result;
}

void HeadlessProgressDialog::SetPos(int percent) {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.positions.push_back(percent);
}

void HeadlessProgressDialog::SetText(const std::u16string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.texts.push_back(text);
}

void HeadlessProgressDialog::EnableCancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.cancelEnabled = true;
}

void HeadlessProgressDialog::DisableCancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  record_.cancelEnabled = false;
}

HeadlessProgressDialog::Record HeadlessProgressDialog::Recorded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return record_;
}

}  // namespace qx
