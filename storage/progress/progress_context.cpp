/*
 * Carries a worker's progress to its dialog and publishes the context that code deeper in the call
 * chain reports through. The setters share SendIfOpen, which drops a message once termination is
 * asked for or while no sink is set. RunUPWorker brackets the worker's run and sends the closing
 * result.
 */
#include "storage/progress/progress_context.h"

namespace qx {
namespace {

// One pointer for the whole process, not one per thread.
std::atomic<UPWorkerContext*> currentContext{nullptr};

template <class Call>
void SendIfOpen(UPWorkerContext& context, Call call) {
  if (context.IsTerminating()) return;
  // Loaded once, so the null test and the call use the same pointer even if the field is cleared
  // in between.
  if (ProgressSink* sink = context.dialog.load(std::memory_order_acquire)) call(*sink);
}

}  // namespace

void UPWorkerContext::SetProgress(int percent) {
  SendIfOpen(*this, [&](ProgressSink& sink) { sink.SetPos(percent); });
}
void UPWorkerContext::SetText(const std::u16string& text) {
  SendIfOpen(*this, [&](ProgressSink& sink) { sink.SetText(text); });
}
void UPWorkerContext::EnableCancel() {
  SendIfOpen(*this, [](ProgressSink& sink) { sink.EnableCancel(); });
}
void UPWorkerContext::DisableCancel() {
  SendIfOpen(*this, [](ProgressSink& sink) { sink.DisableCancel(); });
}
void UPWorkerContext::Marquee() {
  SendIfOpen(*this, [](ProgressSink& sink) { sink.Marquee(); });
}

int RunUPWorker(UPWorkerContext& context) {
  if (!context.worker) return 0;
  context.running.store(true, std::memory_order_release);
  int result = UPWorkerFailed;
  if (!context.IsTerminating()) result = context.worker(&context) ? UPWorkerSucceeded : UPWorkerFailed;
  // Cleared before End, so code reacting to the end message finds the worker no longer running.
  context.running.store(false, std::memory_order_release);
  // A dialog that was cancelled is already ending; it gets no second end.
  if (!context.IsTerminating())
    if (ProgressSink* sink = context.dialog.load(std::memory_order_acquire)) sink->End(result);
  return result;
}

UPWorkerContext* CurrentProgressContext() { return currentContext.load(std::memory_order_acquire); }

void SetCurrentProgressContext(UPWorkerContext* context) {
  currentContext.store(context, std::memory_order_release);
}

ScopedProgressContext::ScopedProgressContext(UPWorkerContext* context) : previous_(CurrentProgressContext()) {
  SetCurrentProgressContext(context);
}

// Nested scopes must end in reverse order, since each puts back the pointer it found.
ScopedProgressContext::~ScopedProgressContext() { SetCurrentProgressContext(previous_); }

}  // namespace qx
