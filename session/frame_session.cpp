/*
 * Implements a session's ownership of its result and the generation check that ties queued notices
 * to it. A worker thread carries its generation in a thread-local value, and RunSessionNotice
 * compares a notice's generation with the frame's current one.
 */
#include "session/frame_session.h"

#include "session/main_frame_state.h"

namespace qx {

// Reads result_, not the parameter, which is null once moved from; this relies on result_ being
// declared before rezult_.
FrameSession::FrameSession(uint64_t generation, std::unique_ptr<SessionResult> result)
    : generation_(generation),
      result_(std::move(result)),
      rezult_(result_ ? result_->ScannerRezult() : nullptr) {}

FrameSession::~FrameSession() = default;

std::unique_ptr<SessionResult> FrameSession::TakeResult() {
  rezult_ = nullptr;
  return std::move(result_);
}

namespace {
thread_local uint64_t threadSessionGeneration = 0;
}  // namespace

uint64_t ThisThreadSessionGeneration() { return threadSessionGeneration; }

ScopedSessionGeneration::ScopedSessionGeneration(uint64_t generation) : previous_(threadSessionGeneration) {
  threadSessionGeneration = generation;
}

// Restoring the previous value lets bindings nest on one thread.
ScopedSessionGeneration::~ScopedSessionGeneration() { threadSessionGeneration = previous_; }

bool RunSessionNotice(MainFrameState& frame, uint64_t generation, bool sent, UiCallback& callback) {
  if (!callback) return true;
  if (generation == 0) {
    callback(frame);
    return true;
  }
  if (frame.SessionGeneration() != generation) {
    callback = nullptr;  // frees the batch or value it carries
    ++frame.staleNoticesDropped;
    return false;
  }
  if (sent) {
    MainFrameState::SessionHold hold(frame);
    callback(frame);
  } else {
    callback(frame);
  }
  return true;
}

}  // namespace qx
