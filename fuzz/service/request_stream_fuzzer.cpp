// Arbitrary frame streams into one connection served by the request
// dispatcher, as a handler peer of vaultd serves them: a vault manager with
// one vault over a temporary folder (its watcher a fake), every function
// reachable. No crash, no hang: each stream is written, its end closed, and
// the connection must close within a bound.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/mps/mps_connection.h"
#include "platform/watch/fake_change_watcher.h"
#include "service/pipe/requests.h"
#include "service/vault/vault_manager.h"

namespace {

using namespace qx;
using namespace qx::service;

struct Service {
  std::unique_ptr<Agency> agency = Agency::create();
  std::string folder;
  std::unique_ptr<GlobalSwitch> globalSwitch;
  std::unique_ptr<VaultManager> manager;

  Service() {
    agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
    char pattern[] = "/tmp/request-fuzz-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::ofstream(folder + "/quarnex.conf") << "isActive=1\n";
    globalSwitch = std::make_unique<GlobalSwitch>(folder + "/quarnex.conf");
    globalSwitch->Load(nullptr);
    manager = std::make_unique<VaultManager>([] { return std::make_unique<platform::FakeChangeWatcher>(); });
    // Without a running manager and its vault the requests would reach nothing.
    if (!manager->Start(ServicePartsEnvironment{*agency, *globalSwitch, nullptr, manager.get(), false},
                        nullptr))
      std::abort();
    ::mkdir((folder + "/volume").c_str(), 0755);
    VaultVolume volume;
    volume.watched.id = "fuzz";
    volume.watched.mountPoint = folder + "/volume";
    struct stat st;
    ::lstat(volume.watched.mountPoint.c_str(), &st);
    volume.rootDevice = st.st_dev;
    if (manager->AddVault(volume, nullptr) == nullptr) std::abort();
  }
};

Service& TheService() {
  static Service* service = new Service();
  return *service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& service = TheService();
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 0;
  // The client is this process, as the listener would credit a peer from
  // its socket: "os/handle" opens only what this process may open.
  const RequestContext context{service.manager.get(), nullptr, false,
                               PeerCredentials{::getpid(), ::getuid(), ::getgid(), {::getgid()}}};
  auto connection = MpsConnection::create(
      *service.agency, UniqueFd(sockets[0]),
      [context](std::unique_ptr<MpsMessage>& message, MpsConnection& connection, ErrorState* failure) {
        if (message->kind != MessageKind::Call) return false;
        return dispatchCall__requests(context, message, connection, failure);
      },
      nullptr);
  connection->start();
  UniqueFd client(sockets[1]);
  size_t written = 0;
  while (written < size) {
    const ssize_t sent = ::send(client.get(), data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
      char drain[4096];
      if (::recv(client.get(), drain, sizeof drain, MSG_DONTWAIT) <= 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (connection->closed()) break;
      continue;
    }
    written += static_cast<size_t>(sent);
  }
  ::shutdown(client.get(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char drain[4096];
  while (!connection->closed()) {
    ::recv(client.get(), drain, sizeof drain, MSG_DONTWAIT);
    if (std::chrono::steady_clock::now() > deadline) std::abort();  // a hang
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}
