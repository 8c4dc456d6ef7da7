// MpsListener: accepts connections on the service socket on a thread of its
// own and hands each accepted socket, with its peer's credentials, to the
// accept handler. The service builds one MpsConnection per accepted socket.
//
// Thread-safety: the handler runs on the listener's thread, one connection
// at a time; the destructor stops and joins that thread and removes the
// socket file.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/error/error_state.h"
#include "common/mps/mps_connection.h"
#include "common/mps/unique_fd.h"

namespace qx {

class MpsListener {
 public:
  using AcceptHandler = std::function<void(UniqueFd socket, const ucred& peer)>;

  // Listens at `path` (mode 0660, group "disk" when it exists).
  static std::unique_ptr<MpsListener> create(const std::string& path, AcceptHandler handler, ErrorState* state,
                                             unsigned mode = 0660, const char* group = "disk");
  ~MpsListener();
  MpsListener(const MpsListener&) = delete;
  MpsListener& operator=(const MpsListener&) = delete;

  const std::string& path() const { return path_; }

 private:
  MpsListener(std::string path, UniqueFd socket, UniqueFd stop, AcceptHandler handler);
  void run();

  std::string path_;
  UniqueFd socket_;
  UniqueFd stop_;  // eventfd
  AcceptHandler handler_;
  std::thread thread_;
};

// The incoming handler of a connection whose peer is not allowed: every call
// gets a failure answer saying so; notifications are dropped.
MpsConnection::IncomingHandler refusingIncomingHandler();

}  // namespace qx
