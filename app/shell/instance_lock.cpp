#include "app/shell/instance_lock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace qx {
namespace {

// Opens what lies at `name` without following a link or blocking on a FIFO.
int OpenNoFollow(const QByteArray& name, int access, bool create) {
  return open(name.constData(), access | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
              0600);
}

// A lock file is a regular file of this user with no other name.
bool IsOurLockFile(int fd, struct stat* info) {
  return fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_uid == geteuid() && info->st_nlink == 1;
}

// Whether `name` still names the file open at `info`.
bool StillNamed(const QByteArray& name, const struct stat& info) {
  struct stat now {};
  return lstat(name.constData(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
}

// Removes what lies at `name` (an empty folder too); true when nothing is
// left there.
bool RemoveEntry(const QByteArray& name) {
  if (unlink(name.constData()) == 0 || errno == ENOENT) return true;
  return errno == EISDIR && rmdir(name.constData()) == 0;
}

}  // namespace

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
  if (fd_ < 0) return;
  const QByteArray name = QFile::encodeName(path_);
  struct stat info {};
  // Removed while still held, so that no later start finds a lock file
  // whose holder is about to let go.
  if (fstat(fd_, &info) == 0 && StillNamed(name, info)) unlink(name.constData());
  close(fd_);
}

InstanceLock::State InstanceLock::Take(QString* problem) {
  const QByteArray name = QFile::encodeName(path_);
  // Each round replaces one bad entry; a name that keeps changing is given
  // up on.
  for (int round = 0; round < 8; ++round) {
    const int fd = OpenNoFollow(name, O_RDWR, true);
    if (fd < 0) {
      const int error = errno;
      // A link (ELOOP), a socket (ENXIO), a folder (EISDIR): not a lock,
      // replaced. So is a file this user may not open (EACCES, EPERM), when
      // there is one: without one, the folder refused a new file.
      const bool notALock = error == ELOOP || error == ENXIO || error == EISDIR || error == ETXTBSY || error == EWOULDBLOCK;
      struct stat entry {};
      const bool unopenable = (error == EACCES || error == EPERM) && lstat(name.constData(), &entry) == 0;
      if ((notALock || unopenable) && RemoveEntry(name)) continue;
      *problem = QStringLiteral("can't make the lock file %1 (%2)").arg(path_, QString::fromLocal8Bit(std::strerror(error)));
      return State::kFailed;
    }
    struct stat info {};
    if (!IsOurLockFile(fd, &info)) {
      close(fd);
      if (!RemoveEntry(name)) {
        *problem = QStringLiteral("can't replace %1, which is no lock file (%2)")
                       .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return State::kFailed;
      }
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return State::kHeldByAnother;
      *problem = QStringLiteral("can't lock %1 (%2)").arg(path_, QString::fromLocal8Bit(std::strerror(error)));
      return State::kFailed;
    }
    // The holder before may have removed the name between the open and the
    // lock: a lock on a file without a name locks nothing.
    if (!StillNamed(name, info)) {
      close(fd);
      continue;
    }
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    const std::string text = std::to_string(getpid()) + "\nQX\n" + host + "\n";
    // Only people read the text: the lock holds without it.
    const bool written =
        ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    (void)written;
    fd_ = fd;
    return State::kTaken;
  }
  *problem = QStringLiteral("the lock file %1 keeps changing").arg(path_);
  return State::kFailed;
}

bool InstanceLock::HeldByAnother(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = OpenNoFollow(name, O_RDONLY, false);
  if (fd < 0) return false;
  struct stat info {};
  bool held = false;
  if (IsOurLockFile(fd, &info)) held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // lets go of the shared lock, if it was had
  return held;
}

}  // namespace qx
