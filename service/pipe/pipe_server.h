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
#include <vector>

#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "service/pipe/requests.h"
#include "service/program/service_parts.h"

namespace qx::service {

// One accepted connection.
struct HandlerPeer {
  std::shared_ptr<MpsConnection> connection;
  ucred credentials{};
  std::vector<gid_t> groups;  // supplementary, as the kernel reported them at accept
  bool allowed = false;
};

// The steps of a handler peer's life. Its reading cycle and the queue of
// notifications it sends (each completed once written, or with failure once
// the peer stopped) are its connection's: MpsConnection.
//
// initPeer__pipesrv: a peer judged by `credentials`, with its supplementary
// `groups` (just its primary group when empty).
std::shared_ptr<HandlerPeer> initPeer__pipesrv(const ucred& credentials, std::vector<gid_t> groups = {});
// setPeerPipe__pipesrv: the connection over the accepted socket; an allowed
// peer's calls go to dispatchCall__requests, any other peer's are refused.
// `closed` runs once when the connection has closed (onPeerClosed).
void setPeerPipe__pipesrv(HandlerPeer& peer, Agency& agency, UniqueFd socket, const RequestContext& context,
                          MpsConnection::ClosedHandler closed);
// startPeer__pipesrv: starts reading calls.
void startPeer__pipesrv(HandlerPeer& peer, bool console);
// stopPeer__pipesrv: disconnects; what is in flight completes with failure.
void stopPeer__pipesrv(HandlerPeer& peer);

class PipeListener final : public PipeListenerPart {
 public:
  // Who is at the other end of an accepted socket: given what SO_PEERCRED
  // said, the identity the credential check judges. The service takes the
  // kernel's word; a test puts another identity in its place to try the
  // check for users it cannot become (that identity's only group is then
  // its primary group).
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
  // A closed peer leaves the table (its last reference, unless a request
  // still holds its connection).
  static void releasePeer__pipesrv(PeerTable& table, HandlerPeer* peer);

  VaultManager* manager_;
  PeerIdentity identity_;
  Agency* dispatcher_ = nullptr;
  RequestContext context_;
  std::unique_ptr<MpsListener> listener_;
  std::shared_ptr<PeerTable> table_ = std::make_shared<PeerTable>();
};

}  // namespace qx::service
