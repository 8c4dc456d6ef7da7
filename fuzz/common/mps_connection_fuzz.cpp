// Plays a hostile peer against a real MpsConnection: the input is written to
// the other end of a socketpair after the connection has sent two calls, then
// the peer closes. The connection must answer what it can, fail the calls it
// cannot complete, and close exactly once, without crashing or hanging.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/agency/agency.h"
#include "common/mps/mps_connection.h"

namespace {

qx::Agency& sharedAgency() {
  static std::unique_ptr<qx::Agency> agency = [] {
    auto created = qx::Agency::create();
    if (!created || !created->startThreads(qx::Agency::kStartWorkerPool)) std::abort();
    return created;
  }();
  return *agency;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::promise<void> closed;
  std::atomic<int> completions{0};
  auto connection = qx::MpsConnection::create(
      sharedAgency(), qx::UniqueFd(fds[0]),
      [](std::unique_ptr<qx::MpsMessage>& message, qx::MpsConnection& self, qx::ErrorState* failure) {
        if (!qx::parseBody__mps(message.get(), failure)) return false;
        if (message->kind != qx::MessageKind::Call) return false;
        qx::ErrorState state;
        bool ok = qx::prepareAnswer__mps(message.get(), &state);
        self.reply(std::move(message), ok, &state);
        return true;
      },
      [&closed](uint32_t, qx::ErrorState*) { closed.set_value(); });
  connection->start();
  for (int i = 0; i < 2; ++i) {
    auto call = qx::createCall__mps("fuzz/space", "fuzzFunction", nullptr);
    call->completion = [&completions](bool, std::unique_ptr<qx::MpsMessage>, qx::ErrorState*) { ++completions; };
    connection->sendCall(std::move(call));
  }
  qx::UniqueFd peer(fds[1]);
  // Drain what the connection writes so that its writes never stall.
  std::thread reader([fd = peer.get()] {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(peer.get(), data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(peer.get(), SHUT_WR);
  if (closed.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "the connection never closed\n");
    std::abort();
  }
  ::shutdown(peer.get(), SHUT_RDWR);
  reader.join();
  // Every call completed once: with an answer or with failure.
  for (int spin = 0; completions.load() != 2 && spin < 1000; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (completions.load() != 2) {
    std::fprintf(stderr, "%d of 2 calls completed\n", completions.load());
    std::abort();
  }
  return 0;
}
