/*
 * Moves bytes and descriptors over a non-blocking socket, with at most one read and one write in
 * progress. Starting an operation tries the system call at once; if the socket is not ready, a
 * watch is armed and its event resumes the same loop on the completion queue. Either way the
 * result goes through finish, which posts the callback to that queue. The first error is kept for
 * the endpoint's lifetime, and descriptors that arrive pile up until the owner takes them.
 */
#include "common/mps/socket_endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace qx {

SocketEndpoint::SocketEndpoint(Agency& agency, UniqueFd socket, SerialQueue& completions)
    : agency_(agency), socket_(std::move(socket)), completions_(completions) {
  if (socket_) {
    int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
    // The duplicate shares the open socket, so non-blocking mode and a shutdown apply to both
    // descriptors. If duplication fails writeSocket_ stays empty, and reads are then refused as
    // well as writes.
    writeSocket_.reset(::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0));
  }
  // The watches only hand the work to the completion queue: the endpoint's
  // state is touched on that queue alone. An idle queue runs on the worker
  // that saw the event; posting it would wake another worker per event.
  readWatch_ = std::make_unique<FdWatch>(agency_, socket_.get(), [this](uint32_t) {
    completions_.runTaskHere([this] { continueRead(); });
  });
  writeWatch_ = std::make_unique<FdWatch>(agency_, writeSocket_.get(), [this](uint32_t) {
    completions_.runTaskHere([this] { continueWrite(); });
  });
}

SocketEndpoint::~SocketEndpoint() {
  // The watches go first by hand: in plain member order read_ and write_, declared later, would be
  // destroyed while the watches' handlers still refer to this endpoint.
  readWatch_.reset();
  writeWatch_.reset();
}

// Shutting down instead of closing keeps the descriptor number valid for the watches and for calls
// under way. state_ is left alone because this may run on another thread; the read or write that
// notices the end sets it.
void SocketEndpoint::disconnect() {
  if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
}

std::vector<UniqueFd> SocketEndpoint::takeReceivedFds() { return std::move(received_); }

void SocketEndpoint::fail(int err) {
  state_ = kFailed;
  // Later errors, often mere consequences, do not replace the first cause.
  if (!error_.failed()) setErrno__cause(&error_, err);
}

bool SocketEndpoint::readSome(uint8_t* buffer, size_t capacity, Callback callback, ErrorState* state) {
  if (state_ != kOpen || read_.running || !socket_ || !writeSocket_ || capacity == 0) {
    setText__cause(state, kErrorMisuse, "The socket cannot be read any more.");
    return false;
  }
  read_ = Operation{};
  read_.running = true;
  read_.parts.push_back({buffer, capacity});
  read_.callback = std::move(callback);
  continueRead();
  return true;
}

// Runs from readSome and again from the read watch. When it returns after arming the watch,
// running stays true, so a second read is refused until the callback is due.
void SocketEndpoint::continueRead() {
  for (;;) {
    iovec part = read_.parts[0];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0 || (n == 0 && message.msg_controllen > 0)) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the header too: with two descriptors on 64-bit Linux it is 24, the
        // header takes 16, and 8 / 4 gives 2.
        size_t fdCount = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < fdCount; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          received_.emplace_back(fd);
        }
      }
    }
    if (n > 0) {
      read_.done = static_cast<size_t>(n);
      finish(read_, true);
      return;
    }
    if (n == 0) {
      // The peer closed its end; whether that cut a frame is the reader's
      // to judge.
      state_ = kEnded;
      if (!error_.failed()) setWinError__cause(&error_, kWinErrorBrokenPipe);
      finish(read_, false);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (readWatch_->arm(EPOLLIN | EPOLLRDHUP)) return;
    }
    fail(errno);
    finish(read_, false);
    return;
  }
}

bool SocketEndpoint::writeExact(const uint8_t* head, size_t headCount, const uint8_t* tail, size_t tailCount,
                                std::vector<int> fds, Callback callback, ErrorState* state) {
  std::vector<iovec> parts;
  parts.push_back({const_cast<uint8_t*>(head), headCount});
  if (tailCount) parts.push_back({const_cast<uint8_t*>(tail), tailCount});
  return writeGather(std::move(parts), std::move(fds), std::move(callback), state);
}

bool SocketEndpoint::writeGather(std::vector<iovec> parts, std::vector<int> fds, Callback callback,
                                 ErrorState* state) {
  // kEnded does not refuse a write, unlike a read: a peer that closed just its sending side can
  // still receive an answer.
  if (state_ == kFailed || write_.running || !socket_ || !writeSocket_) {
    if (state_ == kFailed && error_.failed())
      setText__cause(state, 0, error_.text());
    else
      setText__cause(state, kErrorMisuse, "The socket cannot be written any more.");
    return false;
  }
  if (fds.size() > kMaxFdsPerRead) {
    setFormatted__cause(state, kErrorMisuse, "Too many descriptors for one message (%zu, max:%zu).",
                        fds.size(), kMaxFdsPerRead);
    return false;
  }
  if (parts.size() > kMaxWriteParts) {
    setFormatted__cause(state, kErrorMisuse, "Too many parts for one write (%zu, max:%zu).", parts.size(),
                        kMaxWriteParts);
    return false;
  }
  write_ = Operation{};
  write_.running = true;
  write_.parts = std::move(parts);
  for (const iovec& part : write_.parts) write_.total += part.iov_len;
  write_.fds = std::move(fds);
  write_.callback = std::move(callback);
  continueWrite();
  return true;
}

void SocketEndpoint::continueWrite() {
  // A write of 0 bytes skips the loop and completes without a system call.
  while (write_.done < write_.total) {
    // What is left: the rest of the current part, then the parts after it.
    iovec parts[kMaxWriteParts];
    size_t partCount = 0;
    for (size_t i = write_.part; i < write_.parts.size(); ++i) {
      parts[partCount] = write_.parts[i];
      if (i == write_.part) {
        parts[partCount].iov_base = static_cast<uint8_t*>(parts[partCount].iov_base) + write_.partDone;
        parts[partCount].iov_len -= write_.partDone;
      }
      ++partCount;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = partCount;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    // Attached on each pass until a call has sent something; an interrupted or refused call sent
    // no descriptors, so they must go again.
    if (!write_.fds.empty()) {
      size_t bytes = sizeof(int) * write_.fds.size();
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(bytes);
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(bytes);
      std::memcpy(CMSG_DATA(c), write_.fds.data(), bytes);
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would end the
    // process by default.
    ssize_t n = ::sendmsg(writeSocket_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      write_.done += static_cast<size_t>(n);
      write_.fds.clear();  // they went with the first byte
      // Step over the parts the call wrote.
      size_t left = static_cast<size_t>(n);
      // With parts of 10 and 100 bytes and 30 written, the first part uses up 10 and the remaining
      // 20 become partDone of the second, so the next call sends its last 80 bytes.
      while (left > 0 && write_.part < write_.parts.size()) {
        const size_t rest = write_.parts[write_.part].iov_len - write_.partDone;
        if (left < rest) {
          write_.partDone += left;
          left = 0;
        } else {
          left -= rest;
          ++write_.part;
          write_.partDone = 0;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (writeWatch_->arm(EPOLLOUT)) return;
    }
    fail(n < 0 ? errno : EPIPE);
    finish(write_, false);
    return;
  }
  finish(write_, true);
}

void SocketEndpoint::finish(Operation& operation, bool ok) {
  // The task owns the callback and a copy of the count because the callback may start the next
  // operation, which overwrites this Operation while the callback still runs. running is cleared
  // just before the callback for the same reason. The task refers to the Operation, so the
  // endpoint must live until it has run.
  Callback callback = std::move(operation.callback);
  size_t done = operation.done;
  // Completions always arrive through the runner, never inside the call that
  // started the operation, so a callback may start the next one freely. Once
  // the runner has stopped the queue runs the task itself: still only once.
  auto complete = [&operation, callback = std::move(callback), ok, done] {
    operation.running = false;
    if (callback) callback(ok, done);
  };
  completions_.postTask(std::move(complete));
}

}  // namespace qx
