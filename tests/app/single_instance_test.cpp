// The single instance against what may lie in its runtime folder: folders
// that are not the user's own, lock files that are empty, links, FIFOs or
// another user's, and a socket file removed or replaced by a link to another
// program's socket. Each must leave the user's QX startable and reachable,
// and never hand a path to anyone else.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#include "app/shell/instance_server.h"
#include "app/shell/runtime_folder.h"
#include "app/shell/single_instance.h"

namespace qx {
namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What Qt's lock file says of a live holder: this very process, by the name
// it runs under, on this host.
QByteArray LiveLockText() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  return QByteArray::number(getpid()) + "\n" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
         "\n" + host + "\n";
}

uid_t Nobody() {
  const passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

TEST(RuntimeFolder, OnlyAFolderOfTheUserThatOthersCannotChangeIsPrivate) {
  QTemporaryDir root;
  const uid_t me = geteuid();
  const QString own = root.filePath("own");
  const QString open = root.filePath("open");
  const QString link = root.filePath("link");
  const QString file = root.filePath("file");
  const QString openParent = root.filePath("open/inner");
  ASSERT_EQ(mkdir(Native(own), 0700), 0);
  ASSERT_EQ(mkdir(Native(open), 0700), 0);
  ASSERT_EQ(chmod(Native(open), 0777), 0);
  ASSERT_EQ(mkdir(Native(openParent), 0700), 0);
  ASSERT_EQ(symlink(Native(own).constData(), Native(link).constData()), 0);
  ASSERT_TRUE(Write(file, "x"));
  const struct {
    QString path;
    bool isPrivate;
  } cases[] = {
      {own, true},
      {open, false},                   // others may write in it
      {openParent, false},             // others may move it away
      {link, false},                   // a link, even to a good folder
      {file, false},                   // not a folder
      {root.filePath("missing"), false},
      {QStringLiteral("relative"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WhyNotPrivateFolder(c.path, me).isEmpty(), c.isPrivate)
        << c.path.toStdString() << ": " << WhyNotPrivateFolder(c.path, me).toStdString();
  // Someone else's folder is never private to this user.
  EXPECT_FALSE(WhyNotPrivateFolder(own, me + 1).isEmpty());
}

// A root QX given another user's runtime folder (su without "-", sudo -E)
// keeps out of it: its lock and socket go to a folder of its own.
TEST(RuntimeFolder, AnotherUsersRuntimeFolderIsPassedOverForOneOfQxsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to nobody";
  QTemporaryDir root;
  const QString theirs = root.filePath("theirs");
  const QString temp = root.filePath("tmp");
  ASSERT_EQ(mkdir(Native(theirs), 0700), 0);
  ASSERT_EQ(chown(Native(theirs), Nobody(), 0), 0);
  ASSERT_EQ(mkdir(Native(temp), 0755), 0);
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTemp = qgetenv("TMPDIR");
  qputenv("XDG_RUNTIME_DIR", Native(theirs));
  qputenv("TMPDIR", Native(temp));
  const RuntimeFolderChoice choice = ChooseRuntimeFolder();
  SingleInstance instance;
  qputenv("XDG_RUNTIME_DIR", oldRuntime);
  qputenv("TMPDIR", oldTemp);
  EXPECT_EQ(choice.path, temp + "/quarnex-0");
  EXPECT_TRUE(choice.note.contains("owned by uid")) << choice.note.toStdString();
  struct stat info {};
  ASSERT_EQ(lstat(Native(choice.path), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(instance.LockPath(), temp + "/quarnex-0/quarnex-qx.lock");
}

// Whatever lies at the lock's name, the user's QX starts: an entry that is
// not a lock file of the user's is removed (never followed) and a lock made.
TEST(InstanceLockFile, WhatLiesAtTheLocksNameNeverKeepsQxFromStarting) {
  QTemporaryDir elsewhere;
  const QString target = elsewhere.filePath("a lock of another program");
  ASSERT_TRUE(Write(target, LiveLockText()));
  const struct {
    const char* what;
    std::function<bool(const QString& lock)> plant;
    bool rootOnly;
  } cases[] = {
      {"an empty file", [](const QString& lock) { return Write(lock, ""); }, false},
      {"a link to a live process's lock",
       [&](const QString& lock) { return symlink(Native(target).constData(), Native(lock).constData()) == 0; }, false},
      {"a link to nothing",
       [](const QString& lock) { return symlink("/nonexistent/quarnex.lock", Native(lock).constData()) == 0; }, false},
      {"a FIFO", [](const QString& lock) { return mkfifo(Native(lock).constData(), 0600) == 0; }, false},
      {"a folder", [](const QString& lock) { return mkdir(Native(lock).constData(), 0700) == 0; }, false},
      {"an unreadable lock naming a live process",
       [](const QString& lock) { return Write(lock, LiveLockText()) && chmod(Native(lock).constData(), 0) == 0; },
       false},
      {"another user's lock naming a live process",
       [](const QString& lock) { return Write(lock, LiveLockText()) && chown(Native(lock).constData(), Nobody(), 0) == 0; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0) continue;
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    ASSERT_TRUE(c.plant(first.LockPath()));
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst) << first.Problem().toStdString();
    struct stat info {};
    ASSERT_EQ(lstat(Native(first.LockPath()), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_TRUE(Read(first.LockPath()).startsWith(QByteArray::number(getpid()) + "\n"));
    // What a link pointed at is untouched.
    EXPECT_EQ(Read(target), LiveLockText());
    // And the lock holds: a second start sees it.
    SingleInstance second(runtime.path());
    EXPECT_TRUE(second.AnotherRuns());
    EXPECT_EQ(second.Acquire(), SingleInstance::Role::kSecond);
  }
}

// A lock whose holder ended, however it ended, is taken by the next start.
TEST(InstanceLockFile, TheLockOfAnEndedHolderIsTaken) {
  QTemporaryDir runtime;
  {
    SingleInstance first(runtime.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst);
  }
  // A lock file left behind with the pid of a process that is gone.
  ASSERT_TRUE(Write(runtime.filePath("quarnex-qx.lock"), "999999\nQX\nsomewhere\n"));
  SingleInstance next(runtime.path());
  EXPECT_FALSE(next.AnotherRuns());
  EXPECT_EQ(next.Acquire(), SingleInstance::Role::kFirst);
}

// The running QX's socket file removed, or replaced by a link to another
// program's socket: a hand-over never goes through the link, and reaches the
// running QX once it has made its socket again.
TEST(InstanceSocketFile, ARemovedOrReplacedSocketIsMadeAgainAndALinkNeverFollowed) {
  const struct {
    const char* what;
    bool link;
  } cases[] = {{"removed", false}, {"replaced by a link to another program's socket", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir runtime, elsewhere;
    SingleInstance first(runtime.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst);
    std::vector<InstanceCommand> received;
    first.SetReceiver([&](const InstanceCommand& command) { received.push_back(command); });
    QLocalServer other;
    int otherConnections = 0;
    QObject::connect(&other, &QLocalServer::newConnection, [&] {
      while (QLocalSocket* socket = other.nextPendingConnection()) {
        ++otherConnections;
        socket->deleteLater();
      }
    });
    ASSERT_TRUE(other.listen(elsewhere.filePath("other.sock")));
    ASSERT_EQ(unlink(Native(first.SocketPath())), 0);
    if (c.link) {
      ASSERT_EQ(symlink(Native(other.fullServerName()).constData(), Native(first.SocketPath()).constData()), 0);
    }

    std::atomic<bool> done{false}, handed{false};
    std::thread sender([&] {
      SingleInstance client(runtime.path());
      handed = client.HandOver("activate\nload /tmp/x.qxwscan\n", 5000);
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 8000);
    sender.join();
    EXPECT_TRUE(handed.load());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), std::size_t{2}, 3000);
    EXPECT_EQ(received[1].path, "/tmp/x.qxwscan");
    EXPECT_EQ(otherConnections, 0);
    struct stat info {};
    ASSERT_EQ(lstat(Native(first.SocketPath()), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(first.Server()->Listens(), 2);
  }
}

// A connection that sends nothing is closed at its deadline, and one that
// sends more than four lines after the fourth: the slots come free.
TEST(InstanceSocketFile, SilentAndEndlessConnectionsAreClosed) {
  QTemporaryDir runtime;
  SingleInstance first(runtime.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst);
  int activations = 0;
  first.SetReceiver([&](const InstanceCommand&) { ++activations; });
  QLocalSocket silent, endless;
  silent.connectToServer(first.SocketPath());
  endless.connectToServer(first.SocketPath());
  ASSERT_TRUE(silent.waitForConnected(2000));
  ASSERT_TRUE(endless.waitForConnected(2000));
  QByteArray many;
  for (int i = 0; i < 100; ++i) many += "activate\n";
  endless.write(many);
  QTRY_VERIFY_WITH_TIMEOUT(endless.state() == QLocalSocket::UnconnectedState, 2000);
  EXPECT_EQ(activations, InstanceServer::kMaxLinesPerConnection);
  QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QLocalSocket::UnconnectedState,
                           static_cast<int>(InstanceServer::kConnectionDeadline.count()) + 2000);
  EXPECT_EQ(first.Server()->OpenConnections(), 0);
}

}  // namespace
}  // namespace qx
