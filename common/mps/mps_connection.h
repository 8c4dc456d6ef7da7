// MpsConnection: one end of the message protocol over a Unix stream socket,
// shared by both programs (QX's client and each accepted connection of
// vaultd).
//
// Frames are written strictly one after another. Answers and notifications
// queued behind each other while a write runs go out together in the next
// write (one system call, one wake-up of the reader); a call, or a message
// carrying descriptors, is written alone. Reads take whatever the socket
// holds, up to twice the largest frame, and cut it into frames; descriptors
// go to the frame holding the last byte of the read they came with, which is
// the frame whose write carried them (the system ends a read with such a
// write, and that frame was written alone). Each
// end may send calls (answered in the same one of 32 call slots) and
// notifications (one-way). An answer that arrives before the write of its call
// has completed is held until it has, so every call completes exactly once:
// with its answer, or with failure when the connection closes first.
//
// The first failure on either side (the peer closing, a damaged frame, a
// failed write) closes the connection: every call in flight or still to be
// written completes with code 25 and the cause "cancelled" (1223), and the
// closed handler runs once. Nothing waits forever.
//
// Thread-safety: every public member may be called from any thread. All
// work of the connection, the incoming and closed handlers and message
// completions included, runs on its serial queue, one step at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/error/error_state.h"
#include "common/mps/message_frame.h"
#include "common/mps/mps_message.h"
#include "common/mps/socket_endpoint.h"
#include "common/mps/unique_fd.h"

namespace qx {

class MpsConnection : public std::enable_shared_from_this<MpsConnection> {
 public:
  enum Flags : uint32_t { kWriting = 1, kReading = 2, kPipeClosed = 4, kSideEnded = 8 };

  // Gets every received call and notification. Answers true when it took the
  // message (moved it out); for a call it then answers later through reply().
  // Answering false makes the connection reply to a call at once with a
  // failure answer carrying `failure` (the handler may fill it), and release
  // a notification.
  using IncomingHandler =
      std::function<bool(std::unique_ptr<MpsMessage>& message, MpsConnection& connection, ErrorState* failure)>;
  // Runs once when the connection has closed: (final flags, the reason).
  using ClosedHandler = std::function<void(uint32_t flags, ErrorState* state)>;

  // The connection runs on `queue` (a new serial queue on `agency` when null).
  static std::shared_ptr<MpsConnection> create(Agency& agency, UniqueFd socket, IncomingHandler incoming,
                                               ClosedHandler closed, std::shared_ptr<SerialQueue> queue = nullptr);
  ~MpsConnection();

  // Starts reading. Call once.
  void start();

  // sendMessage: queues a message behind those already queued. The completion
  // of a notification or an answer, when it has one, runs once the message
  // has been written (or failed); otherwise the message is released then. A call must hold a slot (see sendCall). On a closed connection,
  // or when the body exceeds the frame limit, the message fails at once (a
  // call or a notification through its completion).
  void sendMessage(std::unique_ptr<MpsMessage> message);
  // Gives the call the lowest free slot and sends it; with all 32 slots in
  // use it fails with code 29 "Too many parallel requests (max:32)." without
  // touching the socket.
  void sendCall(std::unique_ptr<MpsMessage> call);
  // sendReply: answers a received call. With ok the message must already be
  // an answer (prepareAnswer__mps); otherwise it becomes a failure answer
  // carrying `failure`'s cause.
  void reply(std::unique_ptr<MpsMessage> call, bool ok, ErrorState* failure);
  // Closes the connection: the socket is shut down and the close runs as
  // described above. Nothing when it closed already.
  void disconnect();

  uint32_t flags() const { return flagsMirror_.load(std::memory_order_acquire); }
  bool closed() const { return closedMirror_.load(std::memory_order_acquire); }
  // Calls given a slot and not yet completed. From another thread it waits
  // for the connection's queue; not for completions of this connection.
  unsigned callsInFlight();
  SerialQueue& queue() { return *queue_; }
  // The same operations for code that already runs on the connection's queue.
  void sendMessageOnQueue(std::unique_ptr<MpsMessage> message);
  void sendCallOnQueue(std::unique_ptr<MpsMessage> call);

 private:
  enum class SlotState : uint8_t { Free, Reserved, Waiting, Parked };
  struct Slot {
    SlotState state = SlotState::Free;
    std::unique_ptr<MpsMessage> message;  // the waiting call, or the parked answer
  };

  MpsConnection(Agency& agency, UniqueFd socket, IncomingHandler incoming, ClosedHandler closed,
                std::shared_ptr<SerialQueue> queue);
  void runOnQueue(std::function<void()> step);
  void setFlags(uint32_t flags);

  void startRead();
  void onRead(bool ok, size_t count);
  bool cutFrame(std::unique_ptr<MpsMessage>* out);
  void keepRoomForAFrame();
  void dispatch(std::unique_ptr<MpsMessage> message);
  void readFailed();

  void startWrite();
  void onWritten(bool ok);
  void onMessageWritten(std::unique_ptr<MpsMessage> written);
  void writeFailed();

  void replyOnQueue(std::unique_ptr<MpsMessage> call, bool ok, ErrorState* failure);
  void failMessage(std::unique_ptr<MpsMessage> message, ErrorState* state);
  void closeNow();

  Agency& agency_;
  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<SocketEndpoint> endpoint_;
  IncomingHandler incoming_;
  ClosedHandler closedHandler_;
  std::shared_ptr<MpsConnection> self_;  // alive while it reads or writes

  uint32_t flags_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::atomic<uint32_t> flagsMirror_{0};
  std::atomic<bool> closedMirror_{false};

  // Bytes read and not yet cut into frames: [readStart_, readEnd_) of
  // readBuffer_, which starts at byte `streamOffset_` of the stream.
  std::unique_ptr<uint8_t[]> readBuffer_;
  size_t readStart_ = 0;
  size_t readEnd_ = 0;
  uint64_t streamOffset_ = 0;
  // Descriptors received and not yet given to a frame: each batch with the
  // stream offset of the last byte of the read that brought it.
  struct ArrivedFds {
    uint64_t lastByte;
    std::vector<UniqueFd> fds;
  };
  std::deque<ArrivedFds> arrivedFds_;
  // The headers of the frames being written, and how many messages at the
  // front of the chain that write holds.
  std::vector<uint8_t> writeHeaders_;
  size_t writing_ = 0;
  std::deque<std::unique_ptr<MpsMessage>> sendChain_;  // front: being written
  std::array<Slot, kCallSlots> slots_;
  ErrorState readError_;
};

}  // namespace qx
