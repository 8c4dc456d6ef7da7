/*
 * Accepts clients on the service's Unix socket and keeps a table of the connected peers. Each
 * accepted socket becomes a peer holding its credentials and a connection, whose incoming calls go
 * to the request dispatcher, or to a refusing handler when the peer is not allowed. A peer enters
 * the table before its connection starts and leaves it through the connection's closed handler.
 * The table's mutex guards both the peers and the listener's state, which decides whether a
 * newcomer is still taken in.
 */
#include "service/pipe/pipe_server.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/mps/socket_access.h"

namespace qx::service {

bool PipeListener::Start(const ServicePartsEnvironment& environment, ErrorState* state) {
  dispatcher_ = &environment.dispatcher;
  context_ = RequestContext{manager_, environment.log, environment.console, {}};
  // The kernel's listen backlog is the "instance waiting for a client".
  listener_ = MpsListener::create(
      vaultdSocketPath(),
      [this](UniqueFd socket, const ucred& peer) { onConnect__pipesrv(std::move(socket), peer); }, state);
  std::lock_guard lock(table_->mutex);
  // State 1 takes peers in; 2 means stopped or never started, so Stop() after a failed start
  // returns at once.
  table_->state = listener_ ? 1 : 2;
  return listener_ != nullptr;
}

std::shared_ptr<HandlerPeer> initPeer__pipesrv(const ucred& credentials, std::vector<gid_t> groups) {
  auto peer = std::make_shared<HandlerPeer>();
  peer->credentials = credentials;
  // The group list is never left empty: a peer with gid 1000 and no groups gets {1000}.
  peer->groups = groups.empty() ? std::vector<gid_t>{credentials.gid} : std::move(groups);
  peer->allowed = isPeerAllowed(credentials);
  return peer;
}

void setPeerPipe__pipesrv(HandlerPeer& peer, Agency& agency, UniqueFd socket, const RequestContext& listener,
                          MpsConnection::ClosedHandler closed) {
  // A copy for each connection, since the peer's ids differ while the listener's context is
  // shared.
  RequestContext context = listener;
  context.peer =
      PeerCredentials{peer.credentials.pid, peer.credentials.uid, peer.credentials.gid, peer.groups};
  MpsConnection::IncomingHandler incoming =
      peer.allowed
          ? MpsConnection::IncomingHandler([context](std::unique_ptr<MpsMessage>& message,
                                                     MpsConnection& connection, ErrorState* failure) {
              if (message->kind != MessageKind::Call)
                return false;  // a client's notifications mean nothing here
              return dispatchCall__requests(context, message, connection, failure);
            })
          : refusingIncomingHandler();
  peer.connection = MpsConnection::create(agency, std::move(socket), std::move(incoming), std::move(closed));
}

void startPeer__pipesrv(HandlerPeer& peer, bool console) {
  if (console) std::fprintf(stderr, "Handler peer %p\n", static_cast<void*>(peer.connection.get()));
  peer.connection->start();
}

void stopPeer__pipesrv(HandlerPeer& peer) { peer.connection->disconnect(); }

void PipeListener::onConnect__pipesrv(UniqueFd socket, const ucred& fromSocket) {
  // The groups must be read here, while the socket is still owned; it is moved into the connection
  // below.
  std::shared_ptr<HandlerPeer> peer =
      identity_ ? initPeer__pipesrv(identity_(fromSocket))
                : initPeer__pipesrv(fromSocket, ReadPeerGroups(socket.get(), fromSocket.gid));
  // The peer owns the connection, which holds this handler; a strong reference would be a cycle
  // that keeps both alive.
  std::weak_ptr<HandlerPeer> weakPeer = peer;
  std::shared_ptr<PeerTable> table = table_;
  setPeerPipe__pipesrv(*peer, *dispatcher_, std::move(socket), context_,
                       [weakPeer, table, console = context_.console](uint32_t, ErrorState*) {
                         if (console) std::fprintf(stderr, "endCall for mps handler\n");
                         if (auto closed = weakPeer.lock()) releasePeer__pipesrv(*table, closed.get());
                       });
  {
    // Stop() sets state 2 under this same lock, so a peer is either in the table before Stop()
    // copies it or turned away here.
    std::lock_guard lock(table_->mutex);
    if (table_->state != 1) return;  // stopping: the socket closes with the connection
    table_->peers[peer.get()] = peer;
  }
  startPeer__pipesrv(*peer, context_.console);
}

void PipeListener::releasePeer__pipesrv(PeerTable& table, HandlerPeer* peer) {
  std::lock_guard lock(table.mutex);
  table.peers.erase(peer);
}

size_t PipeListener::peerCount() const {
  std::lock_guard lock(table_->mutex);
  return table_->peers.size();
}

void PipeListener::Stop() {
  {
    std::lock_guard lock(table_->mutex);
    if (table_->state == 2) return;
    table_->state = 2;
  }
  listener_.reset();  // no more connections; the socket file goes
  if (context_.console) std::fprintf(stderr, "endCall for mps listener\n");
  std::map<HandlerPeer*, std::shared_ptr<HandlerPeer>> peers;
  {
    std::lock_guard lock(table_->mutex);
    // Copied so that no lock is held while disconnecting: the closed handler takes this mutex and
    // erases from the table. The copy also keeps the peers alive for the wait below.
    peers = table_->peers;
  }
  for (auto& [key, peer] : peers) stopPeer__pipesrv(*peer);
  // One deadline for all peers together: if the first takes 1.5 seconds to close, the others share
  // the remaining 0.5.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& [key, peer] : peers)
    while (!peer->connection->closed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace qx::service
