/*
 * Feeds calls from other threads to one connection through a serial queue. postCall stores a call
 * and wakes the pump; each pump step takes one call, opens the socket if needed, sends the call
 * and posts the next step, until an empty queue parks it. Closing also runs as a queue step, so
 * connection_ and closing_ need no lock, while outgoing_ and the close flags have a mutex each.
 */
#include "common/mps/mps_client.h"

#include "common/mps/socket_access.h"

namespace qx {

MpsClient::MpsClient(Agency& agency, std::string socketPath, MpsConnection::IncomingHandler incoming)
    : agency_(agency),
      path_(std::move(socketPath)),
      incoming_(std::move(incoming)),
      queue_(SerialQueue::create(agency)),
      closeTask_(*queue_) {
  closeTask_.arm([this] { closeStep(); });
}

MpsClient::~MpsClient() {
  close();
  // Let every step still queued for this client run before it goes.
  std::mutex mutex;
  std::condition_variable drained;
  bool done = false;
  if (!queue_->runningOnThisThread()) {
    queue_->postTask([&] {
      // Notifying under the lock keeps the waiter from returning and destroying drained while
      // notify_all still runs.
      std::lock_guard lock(mutex);
      done = true;
      drained.notify_all();
    });
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return done; });
  }
}

void MpsClient::failCall(std::unique_ptr<MpsMessage> call, ErrorState* state) {
  if (call && call->completion) {
    // The message owns its completion, so the callback is moved out before the message is handed
    // to it.
    MessageCompletion completion = std::move(call->completion);
    completion(false, std::move(call), state);
  }
}

void MpsClient::beginConnect() {
  queue_->postTask([this] {
    if (closing_) return;
    ErrorState state;
    ensureConnection(&state);
  });
}

void MpsClient::postCall(std::unique_ptr<MpsMessage> call) {
  bool startPump = false;
  {
    std::lock_guard lock(outgoingMutex_);
    if (!refusing_) {
      outgoing_.push_back(std::move(call));
      // Only the post that finds the pump parked starts it; of two quick posts the second sees
      // false, so a single chain of steps runs.
      startPump = pumpParked_;
      pumpParked_ = false;
    }
  }
  // A queued call was moved from and is null here, so a non-null one was refused.
  if (call) {
    // The client was closed: the call fails on the pool like any other.
    auto* raw = call.release();
    queue_->postTask([raw] {
      ErrorState state;
      setWinError__cause(&state, kWinErrorCancelled);
      failCall(std::unique_ptr<MpsMessage>(raw), &state);
    });
    return;
  }
  if (startPump) schedulePump();
}

void MpsClient::schedulePump() { queue_->postTask([this] { pumpStep(); }); }

bool MpsClient::ensureConnection(ErrorState* state) {
  if (connection_ && !connection_->closed() && !(connection_->flags() & MpsConnection::kPipeClosed)) return true;
  connection_.reset();
  UniqueFd socket;
  if (!connectUnixSocket(path_, kBusyWaitMs, &socket, state)) return false;
  // The connection shares this queue, so its closed handler never runs alongside a pump step. The
  // handler checks closed() because a late report from a replaced connection must not drop its
  // open successor.
  connection_ = MpsConnection::create(
      agency_, std::move(socket), incoming_,
      [this](uint32_t, ErrorState*) {
        // On the queue: the connection is gone; the next call opens another.
        if (connection_ && connection_->closed()) connection_.reset();
        if (closing_) finishClose();
      },
      queue_);
  connection_->start();
  state_.store(kPipeOpened, std::memory_order_release);
  return true;
}

void MpsClient::pumpStep() {
  std::unique_ptr<MpsMessage> call;
  {
    std::lock_guard lock(outgoingMutex_);
    if (outgoing_.empty()) {
      // Parking under the lock that guards the queue means a concurrent post is either seen here
      // or sees the pump parked.
      pumpParked_ = true;
      return;
    }
    call = std::move(outgoing_.front());
    outgoing_.pop_front();
  }
  ErrorState state;
  if (closing_) {
    setWinError__cause(&state, kWinErrorCancelled);
    failCall(std::move(call), &state);
  } else if (!ensureConnection(&state)) {
    failCall(std::move(call), &state);
  } else {
    if (state_.load(std::memory_order_acquire) != kClosed) state_.store(kPumping, std::memory_order_release);
    connection_->sendCallOnQueue(std::move(call));
  }
  schedulePump();  // one call at a time; completions of the socket interleave
}

void MpsClient::close() {
  {
    std::lock_guard lock(closeMutex_);
    // Only the first close triggers the step; later ones just wait, or return at once when
    // closeDone_ is already set.
    if (!closeRequested_) {
      closeRequested_ = true;
      closeTask_.trigger();
    }
  }
  if (queue_->runningOnThisThread()) return;  // cannot wait for ourselves
  std::unique_lock lock(closeMutex_);
  closeEvent_.wait(lock, [this] { return closeDone_; });
}

void MpsClient::closeStep() {
  closing_ = true;
  state_.store(kClosed, std::memory_order_release);
  std::deque<std::unique_ptr<MpsMessage>> queued;
  {
    std::lock_guard lock(outgoingMutex_);
    refusing_ = true;
    // The calls are swapped out so their completions run without the lock; one that posts another
    // call takes outgoingMutex_ again.
    queued.swap(outgoing_);
  }
  // Calls still queued fail like those in flight, rather than wait forever.
  for (auto& call : queued) {
    ErrorState state;
    setWinError__cause(&state, kWinErrorCancelled);
    failCall(std::move(call), &state);
  }
  if (connection_ && !connection_->closed()) {
    connection_->disconnect();  // its closed handler finishes the close
  } else {
    connection_.reset();
    finishClose();
  }
}

void MpsClient::finishClose() {
  std::lock_guard lock(closeMutex_);
  closeDone_ = true;
  closeEvent_.notify_all();
}

}  // namespace qx
