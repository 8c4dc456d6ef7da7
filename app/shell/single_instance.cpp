#include "app/shell/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace qx {
namespace {

constexpr char kSocketName[] = "quarnex-qx.sock";
constexpr char kLockName[] = "quarnex-qx.lock";
const QByteArray kActivate = QByteArrayLiteral("activate");
const QByteArray kLoadPrefix = QByteArrayLiteral("load ");

QString RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/')) return QString::fromLocal8Bit(runtime);
  // Qt makes a private folder below the temporary one when the session has
  // no runtime folder.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

bool ParseInstanceCommands(QByteArray& buffer, std::vector<InstanceCommand>* out) {
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = buffer.indexOf('\n', start);
    if (end < 0) break;
    if (end - start > kMaxCommandLine) {
      buffer.clear();
      return false;
    }
    QByteArray line = buffer.mid(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line == kActivate) {
      out->push_back({InstanceCommand::Kind::kActivate, QString()});
    } else if (line.startsWith(kLoadPrefix)) {
      const QByteArray raw = line.mid(kLoadPrefix.size());
      // A NUL cannot be part of a path; such a line is not ours.
      if (raw.isEmpty() || raw.contains('\0')) continue;
      const QString path = QString::fromUtf8(raw);
      if (!QDir::isAbsolutePath(path)) continue;
      out->push_back({InstanceCommand::Kind::kLoad, path});
    }
  }
  buffer.remove(0, start);
  if (buffer.size() > kMaxCommandLine) {
    buffer.clear();
    return false;
  }
  return true;
}

QByteArray InstanceCommandStream(const QString& argument, const QString& workingFolder) {
  QByteArray stream = kActivate + '\n';
  if (argument.isEmpty()) return stream;
  QString path = argument;
  if (!QDir::isAbsolutePath(path)) path = QDir(workingFolder).absoluteFilePath(path);
  path = QDir::cleanPath(path);
  // A newline inside a path would split the command; such a name is not
  // handed over (the running window is still brought to the front).
  if (path.contains(QLatin1Char('\n'))) return stream;
  return stream + kLoadPrefix + path.toUtf8() + '\n';
}

SingleInstance::SingleInstance(QString runtimeFolder, QObject* parent) : QObject(parent) {
  if (runtimeFolder.isEmpty()) runtimeFolder = RuntimeFolder();
  socketPath_ = QDir(runtimeFolder).filePath(QLatin1String(kSocketName));
  lockPath_ = QDir(runtimeFolder).filePath(QLatin1String(kLockName));
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket file
  if (lock_) lock_->unlock();
}

bool SingleInstance::AnotherRuns() {
  QLockFile probe(lockPath_);
  probe.setStaleLockTime(0);
  if (probe.tryLock(0)) {
    probe.unlock();
    return false;
  }
  return probe.error() == QLockFile::LockFailedError;
}

SingleInstance::Role SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(lockPath_);
  // Only a lock whose process is gone is stale, never an old one: a QX may
  // run for days.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    const QLockFile::LockError error = lock_->error();
    if (error == QLockFile::LockFailedError) {
      lock_.reset();
      return Role::kSecond;
    }
    problem_ = QStringLiteral("can't make the lock file %1 (%2)")
                   .arg(lockPath_, error == QLockFile::PermissionError ? QStringLiteral("no permission")
                                                                         : QStringLiteral("unknown error"));
    lock_.reset();
    return Role::kUnlocked;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left by a killed instance: the lock says nobody serves it.
  QLocalServer::removeServer(socketPath_);
  if (!server_->listen(socketPath_)) {
    problem_ = QStringLiteral("can't listen on %1: %2").arg(socketPath_, server_->errorString());
  } else {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  }
  return Role::kFirst;
}

bool SingleInstance::HandOver(const QByteArray& stream, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
    socket.abort();
    if (deadline.hasExpired()) {
      problem_ = QStringLiteral("no QX answers on %1").arg(socketPath_);
      return false;
    }
    QThread::msleep(50);
  }
  socket.write(stream);
  while (socket.bytesToWrite() > 0) {
    if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      problem_ = QStringLiteral("the running QX did not take the command");
      return false;
    }
  }
  // Written to the socket: the first instance reads it whether or not this
  // process is still there.
  socket.disconnectFromServer();
  return true;
}

void SingleInstance::SetReceiver(std::function<void(const InstanceCommand&)> receiver) {
  receiver_ = std::move(receiver);
  std::vector<InstanceCommand> waiting;
  waiting.swap(pending_);
  for (const InstanceCommand& command : waiting) Deliver(command);
}

void SingleInstance::Deliver(const InstanceCommand& command) {
  if (receiver_)
    receiver_(command);
  else
    pending_.push_back(command);
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    // Bytes may have come with the connection.
    if (socket->bytesAvailable() > 0) OnReadable(socket);
  }
}

void SingleInstance::OnReadable(QLocalSocket* socket) {
  QByteArray buffer = socket->property("qxBuffer").toByteArray();
  buffer += socket->readAll();
  std::vector<InstanceCommand> commands;
  const bool ours = ParseInstanceCommands(buffer, &commands);
  socket->setProperty("qxBuffer", buffer);
  // Served from the event loop, never inside the socket's signal: a command
  // may run a nested loop (a load's progress dialog, a message box) in which
  // the sender's disconnect deletes this socket while its signal is still
  // being emitted.
  QPointer<SingleInstance> self(this);
  for (const InstanceCommand& command : commands)
    QMetaObject::invokeMethod(
        this,
        [self, command] {
          if (self) self->Deliver(command);
        },
        Qt::QueuedConnection);
  if (!ours) socket->abort();
}

}  // namespace qx
