// The lock that makes one QX per user: a file in the runtime folder, held
// with flock(2) while the instance runs. The kernel lets go of the lock when
// its holder ends, however it ends, so the lock of a killed QX is simply
// taken again: nothing is judged from a pid. Whatever lies at the lock's name
// is never followed: a link, a FIFO, a socket, a file of another user or
// with a second name, or one that cannot be opened is removed and a new lock
// made in its place; an empty file is a lock like any other. The file holds
// the holder's pid, "QX" and the host name, one a line, for people and for
// the QX builds that read it as Qt's lock file.
//
// GUI thread only.
#pragma once

#include <QString>

namespace qx {

class InstanceLock {
 public:
  enum class State { kTaken, kHeldByAnother, kFailed };

  explicit InstanceLock(QString path);
  ~InstanceLock();  // releases: the file is removed, then let go
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock; kFailed with `problem` when no lock file can be made.
  State Take(QString* problem);
  bool Held() const { return fd_ >= 0; }

  // Whether another process holds the lock at `path` now, without taking it.
  static bool HeldByAnother(const QString& path);

 private:
  QString path_;
  int fd_ = -1;
};

}  // namespace qx
