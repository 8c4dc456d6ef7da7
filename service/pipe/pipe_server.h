// PipeListener: vaultd's side of the service socket (vaultdSocketPath():
// "/run/com.zentavo.vaultd.sock", or QUARNEX_VAULTD_SOCKET in tests; mode
// 0660, group "disk"). Every accepted connection gets a HandlerPeer: one
// MpsConnection whose calls go to dispatchCall__requests. A peer that is not
// root or a member of group "disk" (SO_PEERCRED at accept) gets a failure
// answer with kPeerRefusedText for every call, and nothing is done for it.
//
// Stop: no more connections are accepted, the socket file goes, every peer
// is disconnected (its queued notifications complete with failure, so an
// enumeration frees what it held), and Stop returns once they closed.
//
// Console mode writes "Handler peer %p", "endCall for mps handler" and
// "endCall for mps listener" to standard error.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "service/pipe/requests.h"
#include "service/program/service_parts.h"

namespace qx::service {

// One accepted connection.
struct HandlerPeer {
  std::shared_ptr<MpsConnection> connection;
  ucred credentials{};
  bool allowed = false;
};

class PipeListener final : public PipeListenerPart {
 public:
  // Who is at the other end of an accepted socket: given what SO_PEERCRED
  // said, the identity the credential check judges. The service takes the
  // kernel's word; a test puts another identity in its place to try the
  // check for users it cannot become.
  using PeerIdentity = std::function<ucred(const ucred& fromSocket)>;

  explicit PipeListener(VaultManager* manager, PeerIdentity identity = nullptr)
      : manager_(manager), identity_(std::move(identity)) {}
  ~PipeListener() override { Stop(); }

  // startListener__pipesrv: listens at vaultdSocketPath().
  bool Start(const ServicePartsEnvironment& environment, ErrorState* state) override;
  // stopListener__pipesrv.
  void Stop() override;

  size_t peerCount() const;

 private:
  // The open peers; shared with the peers' closed handlers, which may run
  // after the listener is gone.
  struct PeerTable {
    std::mutex mutex;
    int state = 0;  // 0 starting, 1 listening, 2 stopping
    std::map<HandlerPeer*, std::shared_ptr<HandlerPeer>> peers;
  };

  void onConnect__pipesrv(UniqueFd socket, const ucred& peer);
  static void onPeerClosed__pipesrv(PeerTable& table, HandlerPeer* peer);

  VaultManager* manager_;
  PeerIdentity identity_;
  Agency* dispatcher_ = nullptr;
  RequestContext context_;
  std::unique_ptr<MpsListener> listener_;
  std::shared_ptr<PeerTable> table_ = std::make_shared<PeerTable>();
};

}  // namespace qx::service
