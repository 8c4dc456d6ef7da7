// The running QX's end of the single-instance socket: a Unix stream socket
// in the runtime folder, served from the GUI thread's event loop within
// bounds that a flood of connections cannot break.
//
// - At most kMaxConnections are open at once; the others wait in the
//   kernel's queue and cost QX no descriptor.
// - A connection is served only when its peer runs as the same user
//   (SO_PEERCRED).
// - It may send kMaxLinesPerConnection lines of at most kMaxCommandLine
//   bytes each, within kConnectionDeadline of being accepted; then, or on
//   anything else, it is closed.
// - When accepting fails (QX is out of descriptors), the socket stays and
//   accepting resumes after kAcceptPause.
// - Every kCheckInterval the socket file is looked at: when it was removed
//   or replaced, or listening had failed, the socket is made again.
//
// The commands are delivered from the event loop, never inside the reading:
// a command may open a nested loop (a load's progress dialog, a message
// box). GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "app/shell/single_instance.h"

class QSocketNotifier;
class QTimer;

namespace qx {

class InstanceServer : public QObject {
 public:
  static constexpr int kMaxConnections = 8;
  static constexpr int kMaxLinesPerConnection = 4;
  static constexpr std::chrono::milliseconds kConnectionDeadline{3000};
  static constexpr std::chrono::milliseconds kAcceptPause{250};
  static constexpr std::chrono::milliseconds kCheckInterval{1000};

  using Deliver = std::function<void(const InstanceCommand&)>;

  InstanceServer(QString path, Deliver deliver, QObject* parent = nullptr);
  ~InstanceServer() override;  // closes, and removes the socket file it made

  // Makes the socket (whatever lies at its name is removed first: the lock
  // says no one else serves it) and starts the checks. False, with the
  // reason, when it could not listen now; the checks try again.
  bool Listen(QString* problem);

  int OpenConnections() const { return static_cast<int>(connections_.size()); }
  // How many times the socket was made.
  int Listens() const { return listens_; }

 private:
  struct Connection;

  bool MakeSocket(QString* problem);
  void CloseSocket();
  void Check();
  void Accept();
  void Read(Connection* connection);
  void Close(Connection* connection);
  void UpdateAccepting();

  QString path_;
  Deliver deliver_;
  int listenFd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int listens_ = 0;
  bool paused_ = false;
  QSocketNotifier* acceptNotifier_ = nullptr;
  QTimer* checkTimer_ = nullptr;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace qx
