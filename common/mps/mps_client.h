// MpsClient: QX's connecting end of the service socket, around one
// MpsConnection.
//
// Calls are queued from any thread and handed to the connection one at a
// time, in the order they were queued, each in the lowest free call slot.
// The socket is opened when the first call is taken (or by beginConnect),
// with a short wait while the service's backlog is full; when that fails the
// call fails with the reason and the next call makes a new attempt. A lost
// connection is opened again the same way, on demand.
//
// Every call completes exactly once, on the client's serial queue (a pool
// thread): with its answer, or with failure when the socket could not be
// opened, the connection was lost, or the client was closed. A completion
// must not wait for another call of the same client.
//
// Thread-safety: postCall, beginConnect and close from any thread (close
// waits, unless called from a completion). Closed clients are not reopened.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/agency/task_object.h"
#include "common/error/error_state.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_message.h"

namespace qx {

class MpsClient {
 public:
  enum State : int { kCreated = 0, kPipeOpened = 1, kPumping = 2, kClosed = 3 };
  // How long a connect attempt waits while the service's backlog is full.
  static constexpr int kBusyWaitMs = 500;

  // `incoming` gets the notifications (and calls) the service sends; null
  // drops notifications and refuses calls.
  MpsClient(Agency& agency, std::string socketPath, MpsConnection::IncomingHandler incoming = nullptr);
  ~MpsClient();  // closes and waits
  MpsClient(const MpsClient&) = delete;
  MpsClient& operator=(const MpsClient&) = delete;

  // beginConnect: opens the socket now rather than with the first call.
  void beginConnect();
  // postItem: queues `call` (built with createCall__mps, completion set).
  void postCall(std::unique_ptr<MpsMessage> call);
  // Closing: queued and in-flight calls fail with code 25 and the cause
  // "cancelled" (1223); returns once the connection has closed.
  void close();

  int state() const { return state_.load(std::memory_order_acquire); }
  // The last connect failure (queue thread only; for logs).
  const std::string& path() const { return path_; }

 private:
  void pumpStep();
  void schedulePump();
  bool ensureConnection(ErrorState* state);
  void closeStep();
  void finishClose();
  static void failCall(std::unique_ptr<MpsMessage> call, ErrorState* state);

  Agency& agency_;
  std::string path_;
  MpsConnection::IncomingHandler incoming_;
  std::shared_ptr<SerialQueue> queue_;
  TaskObject closeTask_;
  std::atomic<int> state_{kCreated};

  std::mutex outgoingMutex_;
  std::deque<std::unique_ptr<MpsMessage>> outgoing_;
  bool pumpParked_ = true;
  bool refusing_ = false;  // closing: new calls fail at once

  // Queue thread only.
  std::shared_ptr<MpsConnection> connection_;
  bool closing_ = false;

  std::mutex closeMutex_;
  std::condition_variable closeEvent_;
  bool closeDone_ = false;
  bool closeRequested_ = false;
};

}  // namespace qx
