// One QX per user: the first start holds a lock file and listens on a local
// socket, both in the user's runtime folder ($XDG_RUNTIME_DIR when it is the
// user's own, else a folder of QX's; see runtime_folder.h); a later start
// hands its command over on that socket and ends without a window.
//
// The protocol, one UTF-8 line per command, each ended by "\n":
//
//   activate              bring the running window to the front
//   load <absolute path>  open the path (a disk image or a saved scan); the
//                         rest of the line is the path, whole, unquoted
//
// A second start sends "activate", then "load" when it was given a path,
// and closes the connection. The sender makes the path absolute (a relative
// path means nothing in the first instance's working folder). The receiver
// ignores unknown commands, empty and relative paths, and a line longer
// than kMaxCommandLine ends the connection; so do a fourth line and silence
// past a deadline (instance_server.h). It acts on a "load" only when the
// path is an existing regular file (checked where it acts).
//
// The socket is made with user-only access, and each side checks that the
// other runs as the same user (SO_PEERCRED): a path is never handed to, nor
// taken from, another user's process. The lock (instance_lock.h) is let go
// by the kernel when its holder ends; the next first start takes it and
// makes the socket anew.
//
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qx {

class InstanceLock;
class InstanceServer;

struct InstanceCommand {
  enum class Kind { kActivate, kLoad };
  Kind kind = Kind::kActivate;
  QString path;  // kLoad only: absolute
  bool operator==(const InstanceCommand&) const = default;
};

inline constexpr int kMaxCommandLine = 64 * 1024;

// Takes every complete line off the front of `buffer` and appends the
// commands they hold to `out`. False when the stream is not ours (a line
// longer than kMaxCommandLine, complete or not): the caller drops the
// connection. Unknown and malformed lines are skipped.
bool ParseInstanceCommands(QByteArray& buffer, std::vector<InstanceCommand>* out);

// The lines a second start sends for its argument (empty: none), the path
// made absolute against `workingFolder`.
QByteArray InstanceCommandStream(const QString& argument, const QString& workingFolder);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    kFirst,    // this process holds the lock and listens
    kSecond,   // another process holds the lock
    kUnlocked  // no lock could be made (no private runtime folder): runs alone, unreachable
  };

  // `runtimeFolder` empty: the one ChooseRuntimeFolder gives. A folder given
  // is checked the same way, and used only when it passes.
  explicit SingleInstance(QString runtimeFolder = QString(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Whether another process holds the lock now, without keeping it: true
  // only for kSecond. A second start asks this before it brings up Qt's GUI.
  bool AnotherRuns();
  // Takes the lock; as the first, starts listening (whatever lies at the
  // socket's name is removed first).
  Role Acquire();
  // A second start's hand-over: connects (retrying for up to `timeoutMs`,
  // since the first may hold the lock before it listens, and a busy first
  // may have its queue full), writes `stream` and waits until it is
  // written. Only a socket of this user, served by a process of this user,
  // is written to. False when no instance answered.
  bool HandOver(const QByteArray& stream, int timeoutMs = 2000);

  QString RuntimeFolder() const { return folder_; }
  QString SocketPath() const { return socketPath_; }
  QString LockPath() const { return lockPath_; }
  // Why the lock could not be made (kUnlocked), or why listening failed.
  QString Problem() const { return problem_; }
  // Why $XDG_RUNTIME_DIR was passed over, when it was (for the log).
  QString FolderNote() const { return folderNote_; }
  // The server of a first instance (null otherwise).
  InstanceServer* Server() const { return server_; }

  // Commands received before a receiver is set are kept and delivered, in
  // order, once one is: a hand-over during the first start waits for the
  // window.
  void SetReceiver(std::function<void(const InstanceCommand&)> receiver);

 private:
  void Deliver(const InstanceCommand& command);

  QString folder_;
  QString socketPath_;
  QString lockPath_;
  QString problem_;
  QString folderNote_;
  std::unique_ptr<InstanceLock> lock_;
  InstanceServer* server_ = nullptr;
  std::function<void(const InstanceCommand&)> receiver_;
  std::vector<InstanceCommand> pending_;
};

}  // namespace qx
