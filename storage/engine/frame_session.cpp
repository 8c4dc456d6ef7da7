#include "storage/engine/frame_session.h"

#include "storage/engine/main_frame_state.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

FrameSession::FrameSession(uint64_t generation, std::unique_ptr<CScannerRezult> result)
    : generation_(generation), result_(std::move(result)) {}

FrameSession::~FrameSession() = default;

std::unique_ptr<CScannerRezult> FrameSession::TakeResult() { return std::move(result_); }

namespace {
thread_local uint64_t threadSessionGeneration = 0;
}  // namespace

uint64_t ThisThreadSessionGeneration() { return threadSessionGeneration; }

ScopedSessionGeneration::ScopedSessionGeneration(uint64_t generation) : previous_(threadSessionGeneration) {
  threadSessionGeneration = generation;
}

ScopedSessionGeneration::~ScopedSessionGeneration() { threadSessionGeneration = previous_; }

UiCallback BindToSession(uint64_t generation, UiCallback callback, bool sent,
                         std::shared_ptr<std::atomic<bool>> dropped) {
  if (generation == 0 || !callback) return callback;
  // std::function must be copyable: the callback travels in a shared
  // holder, so that a stale one can be destroyed at once.
  auto held = std::make_shared<UiCallback>(std::move(callback));
  return [generation, held, sent, dropped = std::move(dropped)](MainFrameState& frame) {
    if (frame.SessionGeneration() != generation) {
      *held = nullptr;  // frees the batch or value it carries
      ++frame.staleNoticesDropped;
      if (dropped) dropped->store(true);
      return;
    }
    if (!*held) return;
    if (sent) {
      MainFrameState::SessionHold hold(frame);
      (*held)(frame);
    } else {
      (*held)(frame);
    }
  };
}

}  // namespace qx
