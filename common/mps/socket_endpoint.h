// SocketEndpoint: reads and exact writes over a non-blocking Unix stream
// socket, completed asynchronously through the connection's serial queue.
// It stands where the protocol once had an overlapped pipe.
//
// A read completes as soon as some bytes arrived (as many as the socket held,
// up to the room given), a write when all bytes left; short writes are
// continued, never reported as complete. The end of the stream sets state
// kEnded (and fails the read); any other error sets kFailed. Descriptors
// received as SCM_RIGHTS come with the read whose bytes they arrived with and
// are kept until the owner takes them; descriptors given to a write travel
// with its first byte. The system ends a read with the write that carried
// descriptors, so they arrive with the read holding that write's first bytes.
//
// Thread-safety: one read and one write may run at a time. Start them, and
// call everything else, on the completion runner's thread (callbacks run
// there); disconnect() may be called from any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/error/error_state.h"
#include "common/mps/unique_fd.h"

namespace qx {

class SocketEndpoint {
 public:
  enum State : uint32_t { kOpen = 0, kEnded = 1, kFailed = 2 };
  // (ok, bytes done)
  using Callback = std::function<void(bool ok, size_t done)>;
  // At most this many descriptors travel with one write and are accepted with
  // one read (more arriving are closed by the system).
  static constexpr size_t kMaxFdsPerRead = 8;

  SocketEndpoint(Agency& agency, UniqueFd socket, SerialQueue& completions);
  ~SocketEndpoint();  // only when neither a read nor a write runs
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  // readSome: reads into `buffer` (room for `capacity` > 0 bytes) once bytes
  // are there; the callback gets how many. False (state filled, nothing
  // started) when the endpoint is not open, a read runs already or the socket
  // cannot be watched.
  bool readSome(uint8_t* buffer, size_t capacity, Callback callback, ErrorState* state);
  // writeExact: writes `head` then `tail` as one stream of bytes; `fds` are
  // sent with the first byte (the caller keeps its own copies). Refused when
  // the endpoint failed or a write runs, and (code 28) with more than
  // kMaxFdsPerRead descriptors.
  bool writeExact(const uint8_t* head, size_t headCount, const uint8_t* tail, size_t tailCount,
                  std::vector<int> fds, Callback callback, ErrorState* state);
  // writeGather: the same for a list of parts (at most kMaxWriteParts), written
  // as one stream of bytes, as few system calls as the socket allows. The
  // parts' bytes must stay valid until the callback.
  static constexpr size_t kMaxWriteParts = 256;
  bool writeGather(std::vector<iovec> parts, std::vector<int> fds, Callback callback, ErrorState* state);
  State state() const { return state_; }
  bool readRunning() const { return read_.running; }
  bool writeRunning() const { return write_.running; }

  // Shuts the socket down both ways: a read or write that waits completes
  // (with failure) through its callback, and the peer sees the end.
  void disconnect();
  // The first failure of the endpoint (code 25 and its cause).
  ErrorState& error() { return error_; }
  std::vector<UniqueFd> takeReceivedFds();
  int fd() const { return socket_.get(); }

 private:
  struct Operation {
    bool running = false;
    std::vector<iovec> parts;  // a read has one
    size_t part = 0;           // the first part not yet done
    size_t partDone = 0;       // bytes of that part done
    size_t done = 0;
    size_t total = 0;
    std::vector<int> fds;  // to send; cleared once sent
    Callback callback;
  };

  void continueRead();
  void continueWrite();
  void finish(Operation& operation, bool ok);
  void fail(int err);

  Agency& agency_;
  UniqueFd socket_;
  UniqueFd writeSocket_;  // a duplicate, so reads and writes have watches of their own
  SerialQueue& completions_;
  std::unique_ptr<FdWatch> readWatch_;
  std::unique_ptr<FdWatch> writeWatch_;
  State state_ = kOpen;
  Operation read_;
  Operation write_;
  ErrorState error_;
  std::vector<UniqueFd> received_;
};

}  // namespace qx
