// An echo service of the message protocol: every call is answered with its
// own dictionary. The anchor of the round-trip figures: what the message
// layer alone costs, without a handler that does any work.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/agency/agency.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "common/mps/mps_message.h"

namespace qx {

struct EchoService {
  // Listens at `socketPath`, or at a socket in a new temporary folder.
  explicit EchoService(Agency& agency, std::string socketPath = "") : agency_(agency), path(std::move(socketPath)) {
    if (path.empty()) {
      char pattern[] = "/tmp/qx-bench-XXXXXX";
      if (!::mkdtemp(pattern)) std::abort();
      directory = pattern;
      path = directory + "/vaultd.sock";
    }
    ErrorState state;
    listener = MpsListener::create(
        path,
        [this](UniqueFd socket, const ucred&) {
          auto connection = MpsConnection::create(
              agency_, std::move(socket),
              [](std::unique_ptr<MpsMessage>& message, MpsConnection& self, ErrorState* failure) {
                if (!parseBody__mps(message.get(), failure)) return false;
                ErrorState answerState;
                bool ok = prepareAnswer__mps(message.get(), &answerState);
                self.reply(std::move(message), ok, &answerState);
                return true;
              },
              [](uint32_t, ErrorState*) {});
          connection->start();
          std::lock_guard lock(mutex);
          connections.push_back(connection);
        },
        &state);
    if (!listener) std::abort();
  }
  ~EchoService() {
    listener.reset();
    for (auto& c : connections) c->disconnect();
    for (auto& c : connections)
      while (!c->closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!directory.empty()) ::rmdir(directory.c_str());
  }

  Agency& agency_;
  std::string directory, path;
  std::unique_ptr<MpsListener> listener;
  std::mutex mutex;
  std::vector<std::shared_ptr<MpsConnection>> connections;
};

}  // namespace qx
