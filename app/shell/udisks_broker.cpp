/*
 * Gets a read-only descriptor for a disk through blocking bus calls: FindBlockObject turns the
 * device path into an object path, then OpenReadOnly asks that object to open the device and
 * checks the descriptor it receives. Failures are collected by one lambda that fills in the reason
 * and records the path in refused_, so a later call for the same path ends before any bus traffic.
 * The mutex guards that set alone and is not held during a bus call, so two threads can be waiting
 * for udisks2 at once.
 */
#include "app/shell/udisks_broker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QVariantMap>
#include <cerrno>
#include <cstring>

namespace qx {
namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
constexpr char kManager[] = "org.freedesktop.UDisks2.Manager";
constexpr char kBlock[] = "org.freedesktop.UDisks2.Block";

std::string Text(const QString& text) { return text.toStdString(); }

// Separates "this udisks2 lacks the method" from a real refusal. Both fallbacks, the name-built
// object path and OpenForBackup, depend on it; a refusal must not lead to a second attempt.
bool IsUnknownMethod(const QDBusMessage& reply) {
  return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
}

std::string RefusalText(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return "udisks2 is not running on this system";
  // A prefix match, because udisks2 also has longer names that start this way, such as
  // NotAuthorizedDismissed for a dialog the user closed.
  if (name.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized")))
    return "udisks2 was not allowed to open it (no administrator's consent)";
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return "udisks2 did not answer in time";
  // The two-argument arg() replaces both markers in one pass, so a "%1" inside the error message
  // is left as it is.
  return Text(QStringLiteral("udisks2 answered %1: %2").arg(name, reply.errorMessage()));
}

}  // namespace

UDisksBroker::UDisksBroker(QDBusConnection bus, int timeoutMs) : bus_(std::move(bus)), timeoutMs_(timeoutMs) {
  qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

// Works on UTF-8 bytes, so a non-ASCII character becomes several _xx groups. The underscore is
// escaped too, which keeps different names apart: "dm-0" gives "dm_2d0", while "dm_0" gives
// "dm_5f0".
QString UDisksBroker::BlockObjectPath(const QString& kernelName) {
  QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
  for (const char c : kernelName.toUtf8()) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return path;
}

// An empty result means failure with *why set. When ResolveDevice is unknown, symbolic links are
// followed first, so a link to /dev/sdb ends as the name "sdb".
QString UDisksBroker::FindBlockObject(const QString& devicePath, std::string* why) {
  QDBusMessage resolve = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kManagerPath),
                                                        QLatin1String(kManager), QStringLiteral("ResolveDevice"));
  QVariantMap deviceMatch;
  deviceMatch.insert(QStringLiteral("path"), devicePath);
  resolve << deviceMatch << QVariantMap();
  const QDBusMessage reply = bus_.call(resolve, QDBus::Block, timeoutMs_);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    if (objects.isEmpty()) {
      *why = "udisks2 does not know this device";
      return {};
    }
    return objects.first().path();
  }
  if (!IsUnknownMethod(reply)) {
    *why = RefusalText(reply);
    return {};
  }
  // An older udisks2 without ResolveDevice: its objects are named by the
  // kernel's name of the device.
  return BlockObjectPath(QFileInfo(QFileInfo(devicePath).canonicalFilePath()).fileName());
}

int UDisksBroker::OpenReadOnly(const std::string& devicePath, std::string* why) {
  std::string reason;
  // Lets the code below write *why without testing for null.
  if (!why) why = &reason;
  {
    // The inner block releases the lock before the bus calls. It must also be free when refuse
    // runs, since refuse locks the same non-recursive mutex.
    std::lock_guard lock(refusedMutex_);
    if (refused_.count(devicePath)) {
      *why = "refused before in this run";
      return -1;
    }
  }
  // Takes its text by value, so refuse(*why) copies the reason before it is moved back into the
  // same string. Timeouts and a missing bus connection are recorded just like a denied consent.
  auto refuse = [&](std::string text) {
    *why = std::move(text);
    std::lock_guard lock(refusedMutex_);
    refused_.insert(devicePath);
    return -1;
  };
  if (!bus_.isConnected()) return refuse("the system bus cannot be reached");
  const QString object = FindBlockObject(QString::fromStdString(devicePath), why);
  if (object.isEmpty()) return refuse(*why);

  QDBusMessage open = QDBusMessage::createMethodCall(QLatin1String(kService), object, QLatin1String(kBlock),
                                                     QStringLiteral("OpenDevice"));
  open << QStringLiteral("r") << QVariantMap();
  QDBusMessage reply = bus_.call(open, QDBus::Block, timeoutMs_);
  if (reply.type() != QDBusMessage::ReplyMessage && IsUnknownMethod(reply)) {
    // udisks2 before 2.7.3: the backup open is read-only as well.
    QDBusMessage backup = QDBusMessage::createMethodCall(QLatin1String(kService), object, QLatin1String(kBlock),
                                                         QStringLiteral("OpenForBackup"));
    backup << QVariantMap();
    reply = bus_.call(backup, QDBus::Block, timeoutMs_);
  }
  if (reply.type() != QDBusMessage::ReplyMessage) return refuse(RefusalText(reply));
  if (reply.arguments().isEmpty() || !reply.arguments().at(0).canConvert<QDBusUnixFileDescriptor>())
    return refuse("udisks2 answered without a descriptor");
  const auto handed = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
  if (!handed.isValid()) return refuse("udisks2 answered without a descriptor");
  // The message owns its descriptor; the disk gets a copy of its own.
  const int fd = ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return refuse(std::string("can't keep the descriptor: ") + std::strerror(errno));
  // The access mode is a masked value, not a bit: O_RDONLY is 0, so it can only be recognised by
  // comparing after O_ACCMODE has removed the other status flags.
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat status {};
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
    ::close(fd);
    return refuse("udisks2 handed over a descriptor that can write; it is not used");
  }
  // Checks the open descriptor rather than the path, so the answer is about the very object that
  // will be read. The copy is closed before refusing, or it would leak.
  if (::fstat(fd, &status) != 0 || !(S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))) {
    ::close(fd);
    return refuse("udisks2 handed over something that is not a disk; it is not used");
  }
  return fd;
}

}  // namespace qx
