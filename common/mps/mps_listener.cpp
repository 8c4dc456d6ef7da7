/*
 * Opens a listening Unix socket and turns each accepted connection into a handler call that
 * carries the peer's credentials. create prepares the socket and an eventfd first and starts the
 * thread last; run then waits on both descriptors, and the destructor ends it by writing to the
 * eventfd. The refusing handler at the end is for connections whose calls are to be turned down.
 */
#include "common/mps/mps_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/mps/socket_access.h"

namespace qx {

std::unique_ptr<MpsListener> MpsListener::create(const std::string& path, AcceptHandler handler,
                                                 ErrorState* state, unsigned mode, const char* group) {
  UniqueFd socket;
  if (!listenUnixSocket(path, mode, group, &socket, state)) return nullptr;
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) {
    checkLastError__cause(state, false);
    ::unlink(path.c_str());
    return nullptr;
  }
  std::unique_ptr<MpsListener> listener(
      new MpsListener(path, std::move(socket), std::move(stop), std::move(handler)));
  // If the thread cannot start, thread_ stays not joinable, so destroying the listener skips the
  // wake and the join but still closes the socket and removes its file.
  try {
    listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
  } catch (const std::system_error&) {
    setCode__cause(state, kErrorNoMemory);
    return nullptr;
  }
  return listener;
}

MpsListener::MpsListener(std::string path, UniqueFd socket, UniqueFd stop, AcceptHandler handler)
    : path_(std::move(path)), socket_(std::move(socket)), stop_(std::move(stop)), handler_(std::move(handler)) {}

MpsListener::~MpsListener() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The join must come before the members go, because run works through a raw pointer to this
    // object.
    thread_.join();
  }
  socket_.reset();
  ::unlink(path_.c_str());
}

void MpsListener::run() {
  pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "E listener: poll failed (errno %d)\r\n", errno);
      return;
    }
    // The eventfd is never read, so once written it stays readable, and stopping wins even when a
    // connection is waiting too.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!accepted) break;  // EAGAIN: all taken; other errors: try again on the next wake
      ucred peer{};
      ErrorState state;
      if (!readPeerCredentials(accepted.get(), &peer, &state)) continue;
      handler_(std::move(accepted), peer);
    }
  }
}

MpsConnection::IncomingHandler refusingIncomingHandler() {
  return [](std::unique_ptr<MpsMessage>& message, MpsConnection&, ErrorState* failure) {
    if (message->kind == MessageKind::Call) {
      // The call's body is not even parsed: the failure answer is built from
      // an empty dictionary, so nothing of the call is echoed back.
      message->body.length = 0;
      // Errors stay in a local state: if building the dictionary fails, the message just has none,
      // and the refusal text still goes into failure.
      ErrorState local;
      if (ValueDocument* document = createDocument__value(&local)) {
        if (Value* dict = createDict__value(document, kDictFlagPlain, &local))
          message->adoptDocument(document, dict);
        else
          releaseDocument__value(document);
      }
      setText__cause(failure, kPeerRefusedText);
    }
    return false;
  };
}

}  // namespace qx
