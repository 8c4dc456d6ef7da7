/*
 * Accepts local stream connections, parses their bytes into commands and posts each command to the
 * event loop. Listen starts a timer and calls MakeSocket; the timer's Check calls MakeSocket again
 * when the path no longer leads to the recorded device and inode. Accept gives an admitted peer a
 * Connection with its own notifier and deadline, which lead to Read and Close. UpdateAccepting has
 * to follow a change to the connection count, the pause or the accept notifier, since it alone
 * switches accepting on and off.
 */
#include "app/shell/instance_server.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qx {
namespace {

// A few connections wait in the kernel's queue while all are busy; a second
// start finding the queue full retries until its own deadline.
constexpr int kListenQueue = 16;
constexpr std::size_t kReadPiece = 4096;

QString Errno(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// The signal handlers keep a raw pointer to this object. It stays valid while the list owns it,
// and Close silences both signal sources before erasing it.
struct InstanceServer::Connection {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> deadline;
  QByteArray buffer;
  // Newlines counted over the whole connection, not per read.
  int lines = 0;
};

InstanceServer::InstanceServer(QString path, Deliver deliver, QObject* parent)
    : QObject(parent), path_(std::move(path)), deliver_(std::move(deliver)) {}

InstanceServer::~InstanceServer() {
  while (!connections_.empty()) Close(connections_.front().get());
  CloseSocket();
}

bool InstanceServer::Listen(QString* problem) {
  // Made once and started before the first attempt, so a failed MakeSocket is retried by Check.
  if (!checkTimer_) {
    checkTimer_ = new QTimer(this);
    checkTimer_->setInterval(kCheckInterval);
    connect(checkTimer_, &QTimer::timeout, this, [this] { Check(); });
    checkTimer_->start();
  }
  return MakeSocket(problem);
}

bool InstanceServer::MakeSocket(QString* problem) {
  // Clears the old socket first, so this also serves as the rebuild; connections already accepted
  // stay open.
  CloseSocket();
  const QByteArray name = QFile::encodeName(path_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, to keep room for the closing zero: with Linux's 108-byte sun_path,
  // 107 bytes fit and 108 do not.
  if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
    *problem = QStringLiteral("can't listen on %1: the path is too long for a socket").arg(path_);
    return false;
  }
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *problem = QStringLiteral("can't listen on %1: %2").arg(path_, Errno(errno));
    return false;
  }
  // A socket left by a killed instance, or anything else at the name: the
  // lock says no one serves it. Removing never follows a link.
  if (unlink(name.constData()) != 0 && errno != ENOENT && !(errno == EISDIR && rmdir(name.constData()) == 0)) {
    *problem = QStringLiteral("can't remove %1: %2").arg(path_, Errno(errno));
    close(fd);
    return false;
  }
  struct stat made {};
  // The mode is narrowed before listen, because no peer can connect until then. The lstat records
  // which file was made, for Check and CloseSocket to compare.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(name.constData(), 0600) != 0 || listen(fd, kListenQueue) != 0 || lstat(name.constData(), &made) != 0) {
    *problem = QStringLiteral("can't listen on %1: %2").arg(path_, Errno(errno));
    close(fd);
    return false;
  }
  listenFd_ = fd;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  ++listens_;
  acceptNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
  // A new notifier starts enabled, though a pause or a full house may still be in force.
  UpdateAccepting();
  return true;
}

void InstanceServer::CloseSocket() {
  if (listenFd_ < 0) return;
  // Goes before its descriptor is closed, as the number may be reused.
  delete acceptNotifier_;
  acceptNotifier_ = nullptr;
  const QByteArray name = QFile::encodeName(path_);
  struct stat now {};
  // Only the file this server made: one put there since is not ours to take.
  if (lstat(name.constData(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) unlink(name.constData());
  close(listenFd_);
  listenFd_ = -1;
}

void InstanceServer::Check() {
  struct stat now {};
  const bool intact = listenFd_ >= 0 && lstat(QFile::encodeName(path_).constData(), &now) == 0 &&
                      S_ISSOCK(now.st_mode) && now.st_dev == device_ && now.st_ino == inode_;
  if (intact) return;
  QString problem;
  // The reason is dropped here; after a failure listenFd_ stays -1, so the next check tries again.
  MakeSocket(&problem);
}

void InstanceServer::UpdateAccepting() {
  // The notifier keeps firing while peers wait in the queue, so leaving it on at the limit would
  // spin the event loop.
  if (acceptNotifier_) acceptNotifier_->setEnabled(!paused_ && OpenConnections() < kMaxConnections);
}

void InstanceServer::Accept() {
  while (listenFd_ >= 0 && OpenConnections() < kMaxConnections) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors or memory: the socket stays, and accepting
      // resumes once some may have been freed.
      paused_ = true;
      QTimer::singleShot(kAcceptPause, this, [this] {
        paused_ = false;
        UpdateAccepting();
      });
      break;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // A peer whose credentials cannot be read is turned away like another user's.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    raw->fd = fd;
    raw->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(raw->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { Read(raw); });
    raw->deadline = std::make_unique<QTimer>();
    raw->deadline->setSingleShot(true);
    connect(raw->deadline.get(), &QTimer::timeout, this, [this, raw] { Close(raw); });
    // Read never restarts this, so a slow trickle of bytes gains no time.
    raw->deadline->start(kConnectionDeadline);
    connections_.push_back(std::move(connection));
  }
  UpdateAccepting();
}

void InstanceServer::Read(Connection* connection) {
  bool done = false;
  char piece[kReadPiece];
  for (;;) {
    const ssize_t got = read(connection->fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      done = true;  // the sender is finished (or gone)
      break;
    }
    QByteArray bytes(piece, got);
    // Lines past the last one allowed are not read.
    for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
      // With 3 lines already counted, "a\nb\n" is cut to "a\n" and the connection ends.
      if (++connection->lines == kMaxLinesPerConnection) {
        bytes.truncate(at + 1);
        done = true;
        break;
      }
    }
    connection->buffer += bytes;
    if (done || connection->buffer.size() > kMaxCommandLine) break;
  }
  std::vector<InstanceCommand> commands;
  // Commands parsed before a failure are still delivered below.
  if (!ParseInstanceCommands(connection->buffer, &commands)) done = true;
  QPointer<InstanceServer> self(this);
  for (const InstanceCommand& command : commands)
    QMetaObject::invokeMethod(
        this,
        [self, command] {
          if (self && self->deliver_) self->deliver_(command);
        },
        Qt::QueuedConnection);
  // The queued calls hold copies of their commands, so closing here loses none.
  if (done) Close(connection);
}

void InstanceServer::Close(Connection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() != connection) continue;
    connection->notifier->setEnabled(false);
    connection->deadline->stop();
    close(connection->fd);
    // The notifier's and the timer's signals may be on the stack: freed
    // from the event loop.
    connection->notifier.release()->deleteLater();
    connection->deadline.release()->deleteLater();
    connections_.erase(it);
    break;
  }
  // A freed place may let a waiting peer in.
  UpdateAccepting();
}

}  // namespace qx
