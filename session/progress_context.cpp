#include "session/progress_context.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "session/frame_session.h"
#include "session/ui_bridge.h"

namespace qx {

// The messages of one dialog on their way to its user-interface thread. The
// worker stores the latest position and text and queues one update when
// none is queued; the update hands the sink what is latest when it runs.
// Other messages are rare and queued one by one.
class ProgressRelay {
 public:
  ProgressRelay(UiBridge& bridge, ProgressSink* sink) : bridge_(bridge), sink_(sink) {}

  // Worker thread.
  void SetPos(const std::shared_ptr<ProgressRelay>& self, int percent) {
    Store(self, [&] { position_ = percent; });
  }
  void SetText(const std::shared_ptr<ProgressRelay>& self, const std::u16string& text) {
    Store(self, [&] {
      text_ = text;  // in the worker's own block, reused from update to update
      hasText_ = true;
    });
  }
  void Post(const std::shared_ptr<ProgressRelay>& self, std::function<void(ProgressSink&)> message) {
    bridge_.Post([self, message = std::move(message)](MainFrameState&) {
      if (self->sink_) message(*self->sink_);
    });
  }

  // User-interface thread.
  void Stop() { sink_ = nullptr; }

 private:
  void Store(const std::shared_ptr<ProgressRelay>& self, const std::function<void()>& store) {
    bool queue = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      store();
      queue = !updateQueued_;
      updateQueued_ = true;
    }
    if (queue && !bridge_.Post([self](MainFrameState&) { self->Deliver(); })) {
      std::lock_guard<std::mutex> hold(mutex_);
      updateQueued_ = false;  // the bridge is closed: nothing will show it
    }
  }

  // The text is copied into the user-interface thread's own string, not
  // taken: that thread then frees no block the worker allocated (glibc
  // would make it wait for the lock of the worker's arena, which a worker
  // preempted inside malloc holds).
  void Deliver() {
    std::optional<int> position;
    bool hasText = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      position.swap(position_);
      if (hasText_) deliveredText_.assign(text_);
      hasText = std::exchange(hasText_, false);
      updateQueued_ = false;
    }
    if (!sink_) return;
    if (hasText) sink_->SetText(deliveredText_);
    if (position) sink_->SetPos(*position);
  }

  UiBridge& bridge_;
  ProgressSink* sink_;  // user-interface thread only, once the worker runs
  std::mutex mutex_;
  std::optional<int> position_;
  std::u16string text_;           // the worker's latest, under mutex_
  bool hasText_ = false;          // text_ is new since the last delivery
  std::u16string deliveredText_;  // user-interface thread
  bool updateQueued_ = false;
};

namespace {

std::atomic<UPWorkerContext*> currentContext{nullptr};

// Hands the message to the sink when the dialog is set and no termination
// was asked for: through the relay when there is one, else directly.
template <class Direct, class Relayed>
void SendIfOpen(UPWorkerContext& context, const std::shared_ptr<ProgressRelay>& relay, Direct direct,
                Relayed relayed) {
  if (context.IsTerminating()) return;
  ProgressSink* sink = context.dialog.load(std::memory_order_acquire);
  if (!sink) return;
  if (relay)
    relayed(*relay);
  else
    direct(*sink);
}

}  // namespace

UPWorkerContext::UPWorkerContext() = default;
UPWorkerContext::~UPWorkerContext() = default;

void UPWorkerContext::DeliverThrough(UiBridge* bridge) {
  relay_ =
      bridge ? std::make_shared<ProgressRelay>(*bridge, dialog.load(std::memory_order_acquire)) : nullptr;
}

void UPWorkerContext::StopDelivery() {
  if (relay_) relay_->Stop();
}

void UPWorkerContext::SetProgress(int percent) {
  SendIfOpen(
      *this, relay_, [&](ProgressSink& sink) { sink.SetPos(percent); },
      [&](ProgressRelay& relay) { relay.SetPos(relay_, percent); });
}
void UPWorkerContext::SetText(const std::u16string& text) {
  SendIfOpen(
      *this, relay_, [&](ProgressSink& sink) { sink.SetText(text); },
      [&](ProgressRelay& relay) { relay.SetText(relay_, text); });
}
void UPWorkerContext::EnableCancel() {
  SendIfOpen(
      *this, relay_, [](ProgressSink& sink) { sink.EnableCancel(); },
      [&](ProgressRelay& relay) { relay.Post(relay_, [](ProgressSink& sink) { sink.EnableCancel(); }); });
}
void UPWorkerContext::DisableCancel() {
  SendIfOpen(
      *this, relay_, [](ProgressSink& sink) { sink.DisableCancel(); },
      [&](ProgressRelay& relay) { relay.Post(relay_, [](ProgressSink& sink) { sink.DisableCancel(); }); });
}
void UPWorkerContext::Marquee() {
  SendIfOpen(
      *this, relay_, [](ProgressSink& sink) { sink.Marquee(); },
      [&](ProgressRelay& relay) { relay.Post(relay_, [](ProgressSink& sink) { sink.Marquee(); }); });
}
void UPWorkerContext::End(int dialogResult) {
  SendIfOpen(
      *this, relay_, [&](ProgressSink& sink) { sink.End(dialogResult); },
      [&](ProgressRelay& relay) {
        relay.Post(relay_, [dialogResult](ProgressSink& sink) { sink.End(dialogResult); });
      });
}

namespace {

// Keeps why the worker threw. Short texts fit std::string's own buffer, so
// the fallback costs no allocation when memory is what ran out.
void NoteWorkerError(UPWorkerContext& context, const char* why) {
  try {
    context.workerError = why;
  } catch (...) {
    context.workerError = "no memory";
  }
  std::fprintf(stderr, "A progress dialog's worker ended by an exception: %s\n", context.workerError.c_str());
}

}  // namespace

int RunUPWorker(UPWorkerContext& context) {
  if (!context.worker) return 0;
  context.workerError.clear();
  context.running.store(true, std::memory_order_release);
  int result = UPWorkerFailed;
  if (!context.IsTerminating()) {
    // What the worker posts belongs to the session it works for; the
    // dialog's own messages (End below) do not.
    ScopedSessionGeneration session(context.sessionGeneration);
    try {
      result = context.worker(&context) ? UPWorkerSucceeded : UPWorkerFailed;
    } catch (const std::bad_alloc&) {
      NoteWorkerError(context, "out of memory");
    } catch (const std::exception& error) {
      NoteWorkerError(context, error.what());
    } catch (...) {
      NoteWorkerError(context, "unknown exception");
    }
  }
  context.running.store(false, std::memory_order_release);
  // A dialog that was cancelled is already ending; it gets no second end.
  // Telling it allocates (a queued message): without memory the dialog
  // learns of the end when it joins this thread.
  if (!context.IsTerminating()) {
    try {
      context.End(result);
    } catch (...) {
      std::fprintf(stderr, "A progress dialog could not be told that its worker ended\n");
    }
  }
  return result;
}

UPWorkerContext* CurrentProgressContext() { return currentContext.load(std::memory_order_acquire); }

void SetCurrentProgressContext(UPWorkerContext* context) {
  currentContext.store(context, std::memory_order_release);
}

ScopedProgressContext::ScopedProgressContext(UPWorkerContext* context) : previous_(CurrentProgressContext()) {
  SetCurrentProgressContext(context);
}

ScopedProgressContext::~ScopedProgressContext() { SetCurrentProgressContext(previous_); }

}  // namespace qx
