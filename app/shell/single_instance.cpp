/*
 * Decides which process is first and carries commands from a later one to it. The first takes the
 * lock, then starts a server whose commands come in through Deliver, which queues them until
 * SetReceiver supplies a receiver. A later process builds its lines with InstanceCommandStream and
 * writes them with HandOver. An empty folder leaves the lock and socket paths empty too, and the
 * methods read that as having no place to work in.
 */
#include "app/shell/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/instance_lock.h"
#include "app/shell/instance_server.h"
#include "app/shell/runtime_folder.h"

namespace qx {
namespace {

constexpr char kSocketName[] = "quarnex-qx.sock";
constexpr char kLockName[] = "quarnex-qx.lock";
const QByteArray kActivate = QByteArrayLiteral("activate");
// The space belongs to the prefix, so what follows its five bytes is the path, leading blanks
// included.
const QByteArray kLoadPrefix = QByteArrayLiteral("load ");

// Why the socket at `path` is not one to hand a path to: empty when it is a
// socket (not a link to one) of this user.
QString WhyNotOurSocket(const QString& path) {
  struct stat info {};
  // Failures of lstat are all reported as nobody answering; HandOver tries again until its
  // deadline.
  if (lstat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("no QX answers on %1").arg(path);
  if (!S_ISSOCK(info.st_mode)) return QStringLiteral("%1 is not a socket").arg(path);
  if (info.st_uid != geteuid()) return QStringLiteral("%1 belongs to uid %2").arg(path).arg(info.st_uid);
  return {};
}

}  // namespace

// Scans with `start` and cuts the buffer once at the end, so an unfinished line stays for the next
// call: "activate\nload /a" yields one command and leaves "load /a". On false the buffer is
// emptied, but commands parsed before the bad line are already in `out`.
bool ParseInstanceCommands(QByteArray& buffer, std::vector<InstanceCommand>* out) {
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = buffer.indexOf('\n', start);
    if (end < 0) break;
    // The newline is not counted: a line of exactly 65536 bytes passes, one of 65537 does not.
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
  // The rest holds no newline. Without this bound, a sender that never ends its line would make
  // the buffer grow without limit.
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
  // With the working folder /home/u/x, "../b.img" becomes /home/u/x/../b.img here and
  // /home/u/b.img after cleanPath.
  if (!QDir::isAbsolutePath(path)) path = QDir(workingFolder).absoluteFilePath(path);
  path = QDir::cleanPath(path);
  // A newline inside a path would split the command; such a name is not
  // handed over (the running window is still brought to the front).
  if (path.contains(QLatin1Char('\n'))) return stream;
  return stream + kLoadPrefix + path.toUtf8() + '\n';
}

SingleInstance::SingleInstance(QString runtimeFolder, QObject* parent) : QObject(parent) {
  if (runtimeFolder.isEmpty()) {
    const RuntimeFolderChoice choice = ChooseRuntimeFolder();
    folder_ = choice.path;
    problem_ = choice.problem;
    folderNote_ = choice.note;
  } else {
    const QString why = WhyNotPrivateFolder(runtimeFolder, geteuid());
    if (why.isEmpty())
      folder_ = runtimeFolder;
    else
      problem_ = QStringLiteral("the runtime folder %1 %2").arg(runtimeFolder, why);
  }
  if (folder_.isEmpty()) return;
  socketPath_ = QDir(folder_).filePath(QLatin1String(kSocketName));
  lockPath_ = QDir(folder_).filePath(QLatin1String(kLockName));
}

// The server goes while the lock is still held, so that a new first instance cannot have made its
// own socket by the time this one is removed. Leaving the server to its QObject parent would
// reverse that, since the members, lock included, are destroyed before the base class deletes its
// children.
SingleInstance::~SingleInstance() {
  delete server_;  // removes the socket file
  server_ = nullptr;
  lock_.reset();
}

bool SingleInstance::AnotherRuns() { return !lockPath_.isEmpty() && InstanceLock::HeldByAnother(lockPath_); }

SingleInstance::Role SingleInstance::Acquire() {
  if (lockPath_.isEmpty()) return Role::kUnlocked;
  lock_ = std::make_unique<InstanceLock>(lockPath_);
  switch (lock_->Take(&problem_)) {
    case InstanceLock::State::kHeldByAnother:
      lock_.reset();
      return Role::kSecond;
    case InstanceLock::State::kFailed:
      lock_.reset();
      return Role::kUnlocked;
    case InstanceLock::State::kTaken:
      break;
  }
  server_ = new InstanceServer(socketPath_, [this](const InstanceCommand& command) { Deliver(command); }, this);
  QString problem;
  // A failure to listen does not change the role: the lock is held, so this is still the first,
  // and only problem_ tells that commands cannot reach it.
  if (!server_->Listen(&problem)) problem_ = problem;
  return Role::kFirst;
}

bool SingleInstance::HandOver(const QByteArray& stream, int timeoutMs) {
  if (socketPath_.isEmpty()) {
    if (problem_.isEmpty()) problem_ = QStringLiteral("no runtime folder");
    return false;
  }
  // One deadline covers connecting and writing together. It is tested only after an attempt, so
  // even a timeout of 0 tries once.
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    // A link is never followed, and only this user's socket is tried: the
    // path goes to no one else's program.
    const QString why = WhyNotOurSocket(socketPath_);
    if (why.isEmpty()) {
      socket.connectToServer(socketPath_);
      if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
      socket.abort();
    }
    if (deadline.hasExpired()) {
      problem_ = why.isEmpty() ? QStringLiteral("no QX answers on %1").arg(socketPath_) : why;
      return false;
    }
    // Both a socket that is missing or not ours and a refused connection are tried again, as the
    // first instance may replace the file meanwhile.
    QThread::msleep(50);
  }
  // The file's owner was checked before connecting, and the file could have changed in between;
  // the kernel's record of the peer speaks for the connection actually made.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != geteuid()) {
    socket.abort();
    problem_ = QStringLiteral("the program on %1 runs as uid %2, not as this user").arg(socketPath_).arg(peer.uid);
    return false;
  }
  socket.write(stream);
  // One wait may send only part of the stream, so it repeats until Qt's write buffer is empty.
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
  // The queue is emptied before delivery because Deliver appends to pending_ when the receiver is
  // empty, which would otherwise change the vector being walked. In that case the commands are
  // simply queued again in the same order.
  waiting.swap(pending_);
  for (const InstanceCommand& command : waiting) Deliver(command);
}

void SingleInstance::Deliver(const InstanceCommand& command) {
  if (receiver_)
    receiver_(command);
  else
    pending_.push_back(command);
}

}  // namespace qx
