// A stand-in for udisks2 on a private bus, with its real names: the service
// org.freedesktop.UDisks2, the Manager's ResolveDevice(a{sv}, a{sv}) -> ao
// and each block device's OpenDevice(s, a{sv}) -> h and OpenForBackup(a{sv})
// -> h. What it hands over is chosen on its command line:
//
//   fake_udisks BUS_ADDRESS MODE FILE
//     serve     FILE opened read-only, for any device asked for
//     old       as serve, but like udisks2 before 2.7.3: no ResolveDevice and
//               no OpenDevice, only OpenForBackup on the kernel name's object
//     refuse    org.freedesktop.UDisks2.Error.NotAuthorized
//     fifo      a FIFO made at FILE, opened read-only
//     writable  FILE opened read-write
//
// It prints "ready" once its name is on the bus and serves until killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class FakeUDisks final : public QDBusVirtualObject {
 public:
  FakeUDisks(QString mode, QString file) : mode_(std::move(mode)), file_(std::move(file)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    std::fprintf(stderr, "fake udisks: %s %s\n", qPrintable(message.path()), qPrintable(member));
    auto unknown = [&] {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                               QStringLiteral("No such method ") + member));
      return true;
    };
    if (member == QLatin1String("ResolveDevice")) {
      if (mode_ == QLatin1String("old")) return unknown();
      QList<QDBusObjectPath> found{QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/fake0"))};
      connection.send(message.createReply(QVariant::fromValue(found)));
      return true;
    }
    if (member == QLatin1String("OpenDevice") && mode_ == QLatin1String("old")) return unknown();
    if (member != QLatin1String("OpenDevice") && member != QLatin1String("OpenForBackup")) return unknown();
    if (member == QLatin1String("OpenDevice") &&
        (message.arguments().isEmpty() || message.arguments().at(0).toString() != QLatin1String("r"))) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                                               QStringLiteral("this fake only opens for reading")));
      return true;
    }
    if (mode_ == QLatin1String("refuse")) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"),
                                               QStringLiteral("Not authorized to perform operation")));
      return true;
    }
    const QByteArray path = file_.toLocal8Bit();
    int fd = -1;
    if (mode_ == QLatin1String("fifo")) {
      ::mkfifo(path.constData(), 0600);
      fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    } else if (mode_ == QLatin1String("writable")) {
      fd = ::open(path.constData(), O_RDWR);
    } else {
      fd = ::open(path.constData(), O_RDONLY);
    }
    if (fd < 0) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                                               QStringLiteral("cannot open the file")));
      return true;
    }
    QDBusUnixFileDescriptor handed(fd);  // keeps its own copy
    ::close(fd);
    connection.send(message.createReply(QVariant::fromValue(handed)));
    return true;
  }

 private:
  QString mode_;
  QString file_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: fake_udisks BUS_ADDRESS MODE FILE\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
  if (!bus.isConnected()) {
    std::fprintf(stderr, "fake udisks: no bus at %s\n", argv[1]);
    return 1;
  }
  FakeUDisks fake(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &fake,
                                 QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.UDisks2"))) {
    std::fprintf(stderr, "fake udisks: can't register\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
