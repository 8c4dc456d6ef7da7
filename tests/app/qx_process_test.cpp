// The real QX program, started as a user starts it (offscreen, with its own
// HOME and XDG folders): the log of a first start, the hand-over of a second
// start, two first starts at once, a killed instance's leftovers, the
// "INSTALL" restart, the crash record of a SIGSEGV, and saved scans of a
// loop device and of an image opened as the file manager opens them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/shell/term_signal.h"
#include "tests/support/command.h"
#include "tests/support/mounts.h"

namespace qx {
namespace {

// One user's world: HOME, XDG folders, no protection service.
class QxWorld {
 public:
  QxWorld() {
    for (const char* folder : {"home", "config", "data", "runtime", "work"}) QDir(root_.path()).mkpath(folder);
    QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The notice of disks this user may not read, answered "OK" with "Do not
    // show again" ticked at an earlier start: where the machine has such a
    // disk (a container's), the notice would stay open, and a hand-over
    // waits while a box is open.
    QDir(Path("config")).mkpath("Zentavo");
    QFile profile(Path("config/Zentavo/Quarnex.conf"));
    if (profile.open(QIODevice::WriteOnly)) profile.write("[PPMessageBox]\nZentavo20101=23\n");
  }
  QString Path(const QString& name) const { return root_.path() + "/" + name; }
  QString LogPath() const { return Path("data/Quarnex/qx.log"); }
  QString Log() const {
    QFile file(LogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", Path("home"));
    env.insert("XDG_CONFIG_HOME", Path("config"));
    env.insert("XDG_DATA_HOME", Path("data"));
    env.insert("XDG_RUNTIME_DIR", Path("runtime"));
    env.insert("QUARNEX_VAULTD_SOCKET", Path("no-vaultd.sock"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    for (auto it = extra_.cbegin(); it != extra_.cend(); ++it) env.insert(it.key(), it.value());
    return env;
  }
  // An environment variable of every later start.
  void Set(const QString& name, const QString& value) { extra_.insert(name, value); }
  // The descriptors every later start may have (0: as the test has).
  void LimitDescriptors(rlim_t most) { descriptors_ = most; }
  // Starts QX; the caller waits. No core file is left by the crash test.
  std::unique_ptr<QProcess> Start(const QStringList& arguments, const QString& workingFolder = QString()) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Environment());
    process->setWorkingDirectory(workingFolder.isEmpty() ? Path("work") : workingFolder);
    process->setChildProcessModifier([most = descriptors_] {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      if (most > 0) {
        const rlimit descriptors{most, most};
        setrlimit(RLIMIT_NOFILE, &descriptors);
      }
    });
    process->start(QStringLiteral(QX_PATH), arguments);
    return process;
  }
  // Waits until the log holds `text` `count` times.
  bool WaitForLog(const QString& text, int count = 1, int ms = 15000) const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      if (Log().count(text) >= count) return true;
      QTest::qWait(25);
    }
    return false;
  }
  // A running first instance, its window made and its socket listening.
  std::unique_ptr<QProcess> StartFirst() const {
    auto first = Start({});
    EXPECT_TRUE(first->waitForStarted(5000));
    EXPECT_TRUE(WaitForLog("Start QX version")) << Log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path("runtime/quarnex-qx.sock")));
    return first;
  }

 private:
  QTemporaryDir root_;
  QMap<QString, QString> extra_;
  rlim_t descriptors_ = 0;
};

void Stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

TEST(QxProgram, AFirstStartMakesTheDataFolderAndItsLog) {
  QxWorld world;
  ASSERT_FALSE(QFileInfo::exists(world.Path("data/Quarnex")));
  auto first = world.StartFirst();
  const QString log = world.Log();
  // The first record of the window comes first in the file.
  EXPECT_TRUE(log.startsWith("\r\n")) << log.toStdString();
  EXPECT_TRUE(log.mid(2, 60).contains(" - Start QX version ")) << log.toStdString();
  EXPECT_TRUE(QFileInfo::exists(world.Path("data/applications/com.zentavo.Quarnex.desktop")));
  EXPECT_TRUE(QFileInfo::exists(world.Path("data/mime/packages/com.zentavo.Quarnex.xml")));
  Stop(*first);
}

TEST(QxProgram, ASecondStartHandsOverTheAbsolutePathAndEnds) {
  QxWorld world;
  auto first = world.StartFirst();
  QDir(world.Path("work")).mkpath("elsewhere/scans");
  const QString scan = world.Path("work/elsewhere/scans/my scan.qxwscan");
  QFile file(scan);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not really a scan");
  file.close();

  QElapsedTimer clock;
  clock.start();
  auto second = world.Start({"scans/my scan.qxwscan"}, world.Path("work/elsewhere"));
  ASSERT_TRUE(second->waitForFinished(5000));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
  ASSERT_TRUE(world.WaitForLog("second instance: load " + scan)) << world.Log().toStdString();
  EXPECT_TRUE(world.WaitForLog("Explorer load: " + scan));
  EXPECT_EQ(world.Log().count("second instance: activate"), 1);
  EXPECT_EQ(world.Log().count("Start QX version"), 1) << "the second start made no window";
  EXPECT_EQ(first->state(), QProcess::Running);
  Stop(*first);
}

TEST(QxProgram, ASecondStartWithoutArgumentOnlyActivates) {
  QxWorld world;
  auto first = world.StartFirst();
  auto second = world.Start({});
  ASSERT_TRUE(second->waitForFinished(5000));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(world.WaitForLog("second instance: activate"));
  QTest::qWait(200);
  EXPECT_FALSE(world.Log().contains("second instance: load"));
  EXPECT_FALSE(world.Log().contains("Explorer load"));
  Stop(*first);
}

TEST(QxProgram, AHandedOverPathThatIsNoFileIsNotOpened) {
  QxWorld world;
  auto first = world.StartFirst();
  QDir(world.Path("work")).mkpath("a folder.img");
  for (const QString& argument : {QStringLiteral("missing.qxwscan"), QStringLiteral("a folder.img")}) {
    auto second = world.Start({argument});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(world.WaitForLog("is not a file; nothing is opened")) << argument.toStdString();
  }
  EXPECT_FALSE(world.Log().contains("Explorer load"));
  Stop(*first);
}

TEST(QxProgram, TwoFirstStartsAtOnceGiveOneWindow) {
  QxWorld world;
  auto a = world.Start({});
  auto b = world.Start({});
  // One of them hands over and ends; the other runs on.
  QElapsedTimer clock;
  clock.start();
  while (a->state() != QProcess::NotRunning && b->state() != QProcess::NotRunning && clock.elapsed() < 10000)
    QTest::qWait(25);
  QProcess& ended = a->state() == QProcess::NotRunning ? *a : *b;
  QProcess& running = &ended == a.get() ? *b : *a;
  ASSERT_EQ(ended.state(), QProcess::NotRunning);
  EXPECT_EQ(ended.exitCode(), 0);
  EXPECT_EQ(running.state(), QProcess::Running);
  EXPECT_TRUE(world.WaitForLog("second instance: activate"));
  EXPECT_EQ(world.Log().count("Start QX version"), 1);
  Stop(running);
}

TEST(QxProgram, AfterKillTheNextStartClearsTheStaleLockAndSocket) {
  QxWorld world;
  auto first = world.StartFirst();
  first->kill();
  ASSERT_TRUE(first->waitForFinished(5000));
  ASSERT_TRUE(QFileInfo::exists(world.Path("runtime/quarnex-qx.lock")));
  ASSERT_TRUE(QFileInfo::exists(world.Path("runtime/quarnex-qx.sock")));
  auto next = world.Start({});
  ASSERT_TRUE(world.WaitForLog("Start QX version", 2)) << world.Log().toStdString();
  EXPECT_EQ(next->state(), QProcess::Running);
  // And it serves: a third start hands over to it.
  auto third = world.Start({});
  ASSERT_TRUE(third->waitForFinished(5000));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_TRUE(world.WaitForLog("second instance: activate"));
  Stop(*next);
}

TEST(QxProgram, InstallStartsTheProgramAgainWithoutArguments) {
  QxWorld world;
  auto installer = world.Start({"INSTALL"});
  ASSERT_TRUE(installer->waitForFinished(5000));
  EXPECT_EQ(installer->exitCode(), 0);
  // The restarted program is a first start of its own, without "INSTALL".
  ASSERT_TRUE(world.WaitForLog("Start QX version")) << world.Log().toStdString();
  EXPECT_FALSE(world.Log().contains("Explorer load"));
  // Ends it through the socket's owner: a second start finds it running.
  auto second = world.Start({});
  ASSERT_TRUE(second->waitForFinished(5000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(world.WaitForLog("second instance: activate"));
  const QString lock = QFile(world.Path("runtime/quarnex-qx.lock")).exists() ? world.Path("runtime/quarnex-qx.lock") : QString();
  ASSERT_FALSE(lock.isEmpty());
  QFile lockFile(lock);
  ASSERT_TRUE(lockFile.open(QIODevice::ReadOnly));
  const qint64 pid = lockFile.readLine().trimmed().toLongLong();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// SIGTERM (a logout, a shutdown, kill) ends QX as Quit does: the event
// loop ends, the window goes, the process exits normally, the log says why.
// Its end is not timed: on a busy machine it may take longer than the
// watchdog's grace; a status of 0 says the watchdog did not cut it.
TEST(QxProgram, SigtermEndsTheProgramAsQuitDoes) {
  QxWorld world;
  auto first = world.StartFirst();
  // The handler is installed around the event loop: the process catches
  // SIGTERM once its mask says so.
  const QString status = QStringLiteral("/proc/%1/status").arg(first->processId());
  auto catchesTerm = [&] {
    QFile file(status);
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(catchesTerm, 15000)) << "the SIGTERM handler was never installed";
  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  // The watchdog's overall bound ends any end; past it the program hangs.
  ASSERT_TRUE(first->waitForFinished(TermSignalEnding::kBoundMs + 5000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
  EXPECT_TRUE(world.Log().contains("SIGTERM: the program ends")) << world.Log().toStdString();
}

// An end that cannot finish (a worker stuck in a read keeps its join
// waiting): the watchdog ends the process kGraceMs after its last step,
// with the status of a process ended by SIGTERM and a record on standard
// error. An end that makes steps, or waits for a sync out of sight, for
// longer than the grace runs to its own end; one that waits for a sync
// that never ends is ended at the overall bound (shortened by the probe).
TEST(QxProgram, SigtermEndsTheProgramWithinTheGraceEvenWithAReadHanging) {
  const struct {
    const char* end;
    int status;
    qint64 atLeastMs;  // the probe's end takes this long before it exits, or is ended
    const char* told;  // the watchdog's record
  } cases[] = {
      {"", 0, 0, ""},
      {"stuck", TermSignalEnding::kWatchdogStatus, TermSignalEnding::kGraceMs - 100,
       "no progress for 3 s in the end after SIGTERM"},
      {"progressing", 0, 2 * TermSignalEnding::kGraceMs, ""},
      {"syncing", 0, 2 * TermSignalEnding::kGraceMs, ""},
      {"hung-sync", TermSignalEnding::kWatchdogStatus, 2 * TermSignalEnding::kGraceMs - 100,
       "still ending 6 s after SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.end ? c.end : "free");
    QProcess probe;
    probe.start(QStringLiteral(TERM_SIGNAL_PROBE_PATH), *c.end ? QStringList{c.end} : QStringList{});
    ASSERT_TRUE(probe.waitForReadyRead(10000));
    ASSERT_EQ(probe.readAllStandardOutput().trimmed(), "ready");
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
    // Past the overall bound the watchdog failed.
    ASSERT_TRUE(probe.waitForFinished(TermSignalEnding::kBoundMs + 5000));
    const QByteArray error = probe.readAllStandardError();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), c.status) << error.toStdString();
    EXPECT_GE(clock.elapsed(), c.atLeastMs);
    EXPECT_TRUE(error.contains(c.told)) << error.toStdString();
    // The probe writes no file: an end cut short names no pending copies.
    if (c.status != 0)
      EXPECT_TRUE(error.contains("; no file is left under a pending name")) << error.toStdString();
  }
}

TEST(QxProgram, SigsegvLeavesACrashRecordAndEndsTheProcessBySigsegv) {
  QxWorld world;
  auto first = world.StartFirst();
  // The handler is installed around the event loop: the process catches
  // SIGSEGV once its mask says so.
  const QString status = QStringLiteral("/proc/%1/status").arg(first->processId());
  auto catchesSegv = [&] {
    QFile file(status);
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGSEGV - 1)) & 1) != 0;
    return false;
  };
  QElapsedTimer clock;
  clock.start();
  while (!catchesSegv() && clock.elapsed() < 15000) QTest::qWait(20);
  ASSERT_TRUE(catchesSegv()) << "the crash handler was never installed";
  ::kill(static_cast<pid_t>(first->processId()), SIGSEGV);
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(first->exitCode(), SIGSEGV);
  const QString log = world.Log();
  const qsizetype record = log.lastIndexOf("Crash of QuarnexWin ");
  ASSERT_GE(record, 0) << log.toStdString();
  // The program's other threads go on logging while the crashed one writes
  // its record, so their lines may fall between the record's and after it.
  const QStringList lines = log.mid(record).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4);
  EXPECT_TRUE(lines[0].contains("SIGSEGV (signal 11")) << lines[0].toStdString();
  const qsizetype backtrace = lines.indexOf("backtrace:");
  qsizetype end = -1;
  for (qsizetype i = 0; i < lines.size() && end < 0; ++i)
    if (lines[i].startsWith("end of crash record")) end = i;
  ASSERT_GT(backtrace, 0) << log.mid(record).toStdString();
  ASSERT_GT(end, backtrace) << log.mid(record).toStdString();
  int frames = 0;
  for (const QString& line : lines.mid(backtrace + 1, end - backtrace - 1))
    if (line.contains("[0x")) ++frames;
  EXPECT_GE(frames, 3);
  EXPECT_TRUE(log.contains("QX(")) << "frames of the program itself";
}

// Root's QX started with another user's runtime folder (su without "-",
// sudo -E), where that user planted a lock naming a live process of theirs
// and a socket of their own: QX keeps out of the folder, starts its own
// window from a folder of its own, and hands the user nothing.
TEST(QxProgram, AnotherUsersRuntimeFolderWithAPlantedLockAndSocketGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  QxWorld world;
  const QString theirs = world.Path("theirs");
  ASSERT_TRUE(QDir().mkpath(theirs));
  ASSERT_TRUE(QDir().mkpath(world.Path("tmp")));
  ASSERT_EQ(chown(QFile::encodeName(theirs).constData(), nobody->pw_uid, nobody->pw_gid), 0);
  world.Set("XDG_RUNTIME_DIR", theirs);
  world.Set("TMPDIR", world.Path("tmp"));

  // The other user's live process, and a lock naming it as Qt writes one.
  QProcess sleeper;
  sleeper.setProgram("setpriv");
  sleeper.setArguments({QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                        "--clear-groups", "sleep", "60"});
  sleeper.start();
  ASSERT_TRUE(sleeper.waitForStarted(5000));
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  const QString lock = theirs + "/quarnex-qx.lock";
  const QByteArray lockText = QByteArray::number(sleeper.processId()) + "\nsleep\n" + host + "\n";
  {
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lockText);
  }
  ASSERT_EQ(chown(QFile::encodeName(lock).constData(), nobody->pw_uid, nobody->pw_gid), 0);
  // Their socket, recording what reaches it.
  QLocalServer planted;
  QByteArray received;
  int connections = 0;
  QObject::connect(&planted, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* socket = planted.nextPendingConnection()) {
      ++connections;
      QObject::connect(socket, &QLocalSocket::readyRead, [&, socket] { received += socket->readAll(); });
    }
  });
  ASSERT_TRUE(planted.listen(theirs + "/quarnex-qx.sock"));
  ASSERT_EQ(lchown(QFile::encodeName(planted.fullServerName()).constData(), nobody->pw_uid, nobody->pw_gid), 0);

  const QString image = world.Path("work/disk.img");
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\0'));
  }
  auto qx = world.Start({image});
  ASSERT_TRUE(qx->waitForStarted(5000));
  QElapsedTimer clock;
  clock.start();
  while (qx->state() == QProcess::Running && !world.Log().contains("Start QX version") && clock.elapsed() < 15000)
    QTest::qWait(25);
  QTest::qWait(300);
  EXPECT_EQ(qx->state(), QProcess::Running) << "exit " << qx->exitCode() << ": "
                                            << qx->readAllStandardError().toStdString();
  EXPECT_TRUE(world.Log().contains("Start QX version")) << world.Log().toStdString();
  EXPECT_TRUE(world.Log().contains("$XDG_RUNTIME_DIR " + theirs + " is owned by uid")) << world.Log().toStdString();
  EXPECT_EQ(connections, 0);
  EXPECT_EQ(received, QByteArray());
  EXPECT_TRUE(QFileInfo(world.Path("tmp/quarnex-0/quarnex-qx.sock")).exists());
  QFile planted_lock(lock);
  ASSERT_TRUE(planted_lock.open(QIODevice::ReadOnly));
  EXPECT_EQ(planted_lock.readAll(), lockText) << "their lock untouched";
  Stop(*qx);
  sleeper.kill();
  sleeper.waitForFinished(5000);
}

// The descriptors of the open sockets beside the running QX's socket file,
// as many as will connect (at most `most`, for at most 15 s): connecting stops
// when the socket is gone or no connection has gone through for a second.
std::vector<int> FloodWithConnections(const QString& path, std::size_t most) {
  std::vector<int> open;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
  QElapsedTimer clock, sinceLast;
  clock.start();
  sinceLast.start();
  while (open.size() < most && clock.elapsed() < 15000 && sinceLast.elapsed() < 1000) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;  // the test's own descriptors are used up
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      open.push_back(fd);
      sinceLast.restart();
      continue;
    }
    const int error = errno;
    close(fd);
    if (error != EAGAIN) break;  // no socket there any more
    usleep(2000);
  }
  return open;
}

int OpenDescriptors(qint64 pid) { return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size(); }

// A flood of connections from the same user costs the running QX a bounded
// number of descriptors, and its socket outlives it: the next start hands
// its file over.
TEST(QxProgram, AFloodOfConnectionsLeavesTheSocketServingTheNextStart) {
  QxWorld world;
  world.LimitDescriptors(256);
  auto first = world.StartFirst();
  const int before = OpenDescriptors(first->processId());
  rlimit ours{};
  getrlimit(RLIMIT_NOFILE, &ours);
  const rlimit raised{std::min<rlim_t>(ours.rlim_max, 8192), ours.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  std::vector<int> flood = FloodWithConnections(world.Path("runtime/quarnex-qx.sock"), 2000);
  const int during = OpenDescriptors(first->processId());
  const std::size_t connected = flood.size();
  for (int fd : flood) close(fd);
  setrlimit(RLIMIT_NOFILE, &ours);
  ASSERT_EQ(first->state(), QProcess::Running);
  EXPECT_LT(during - before, 64) << connected << " connections went through";

  const QString file = world.Path("work/after the flood.qxwscan");
  QFile scan(file);
  ASSERT_TRUE(scan.open(QIODevice::WriteOnly));
  scan.write("not really a scan");
  scan.close();
  auto second = world.Start({file});
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
  EXPECT_TRUE(world.WaitForLog("second instance: load " + file)) << world.Log().toStdString();
  EXPECT_TRUE(QFileInfo(world.Path("runtime/quarnex-qx.sock")).exists());
  Stop(*first);
}

// A small FAT32 volume holding one file, in `folder`.
QString MakeFatImage(const QString& folder) {
  const QString image = folder + "/disk.img";
  const QString file = folder + "/a.txt";
  QFile text(file);
  if (!text.open(QIODevice::WriteOnly)) return {};
  text.write("the bytes of a file\n");
  text.close();
  if (!test::RunCommand({"truncate", "-s", "40M", image.toStdString()}).Ok() ||
      !test::RunCommand({"mkfs.vfat", "-F", "32", image.toStdString()}).Ok() ||
      !test::RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image.toStdString(), file.toStdString(),
                         "::/a.txt"}).Ok())
    return {};
  return image;
}

bool SaveQuickScan(const QString& source, const QString& scan) {
  return test::RunQxscan(QXSCAN_PATH, {"quick", source.toStdString(), "--all", "--save", scan.toStdString()}).Ok();
}

// A saved scan is matched to a listed disk: opened as the program's own
// argument (the file manager starting QX) it waits for the disk list, which
// is read after the first paint, instead of finding no disk ("Disk is
// offline"); handed to a running QX it opens the same. The scan was saved by
// the driver from the loop device, whose key is the disk list's.
TEST(QxProgram, ASavedScanOfALoopDeviceOpensAsArgumentAndWhenHandedOver) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  QxWorld world;
  const QString image = MakeFatImage(world.Path("work"));
  ASSERT_FALSE(image.isEmpty());
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image.toStdString()));
  const QString scan = world.Path("work/loop scan.qxwscan");
  ASSERT_TRUE(SaveQuickScan(QString::fromStdString(loop.Path()), scan));

  {
    auto first = world.Start({scan});
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(world.WaitForLog("saved scan loaded: " + scan) || world.Log().contains("no listed disk"));
    EXPECT_FALSE(world.Log().contains("no listed disk")) << world.Log().toStdString();
    // Held until the disks were listed, then opened.
    const QString log = world.Log();
    EXPECT_LT(log.indexOf(QStringLiteral("disk %1").arg(QString::fromStdString(loop.Path()))),
              log.indexOf("saved scan loaded"));
    Stop(*first);
  }
  QFile::remove(world.LogPath());
  auto first = world.StartFirst();
  ASSERT_TRUE(world.WaitForLog(QStringLiteral("disk %1").arg(QString::fromStdString(loop.Path()))));
  auto second = world.Start({scan});
  ASSERT_TRUE(second->waitForFinished(5000));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(world.WaitForLog("saved scan loaded: " + scan) || world.Log().contains("no listed disk"));
  EXPECT_FALSE(world.Log().contains("no listed disk")) << world.Log().toStdString();
  Stop(*first);
}

// The desktop's route for an image and its saved scan: the image handed over
// is attached, then the scan the driver saved of it opens on it.
TEST(QxProgram, AnImageAndThenItsSavedScanHandedOverOpenTheScan) {
  QxWorld world;
  const QString image = MakeFatImage(world.Path("work"));
  ASSERT_FALSE(image.isEmpty());
  const QString scan = world.Path("work/disk scan.qxwscan");
  ASSERT_TRUE(SaveQuickScan(image, scan));
  auto first = world.StartFirst();
  for (const QString& path : {image, scan}) {
    auto second = world.Start({path});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(world.WaitForLog("Explorer load: " + path));
  }
  ASSERT_TRUE(world.WaitForLog("saved scan loaded: " + scan) || world.Log().contains("no listed disk"));
  EXPECT_FALSE(world.Log().contains("no listed disk")) << world.Log().toStdString();
  Stop(*first);
}

// A saved scan of an image that is not attached, opened as QX's argument
// after a restart: found where QX attached it before, or beside the saved
// scan, the image is attached and the scan opens on it; gone, the user is
// told which image it was (no "Disk is offline.", which names no disk).
TEST(QxProgram, ASavedScanOfAnImageThatIsNotAttachedAttachesItOrNamesIt) {
  QxWorld world;
  QDir(world.Path("work")).mkpath("images");
  QDir(world.Path("work")).mkpath("scans");
  const QString image = MakeFatImage(world.Path("work/images"));
  ASSERT_FALSE(image.isEmpty());
  const QString scan = world.Path("work/scans/disk scan.qxwscan");
  ASSERT_TRUE(SaveQuickScan(image, scan));
  {
    // A first run attaches the image (the file manager opened it with QX).
    auto first = world.Start({image});
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(world.WaitForLog("Explorer load: " + image));
    // Attached, QX notes where the image is.
    const QString profile = world.Path("config/Zentavo/Quarnex.conf");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          QFile file(profile);
          return file.open(QIODevice::ReadOnly) && file.readAll().contains("[KnownImages]");
        },
        15000))
        << world.Log().toStdString();
    Stop(*first);
  }
  {
    QFile::remove(world.LogPath());
    auto restarted = world.Start({scan});
    ASSERT_TRUE(restarted->waitForStarted(5000));
    ASSERT_TRUE(world.WaitForLog("saved scan loaded: " + scan) || world.WaitForLog("is not attached", 1, 2000))
        << world.Log().toStdString();
    EXPECT_TRUE(world.Log().contains("attaching its disk image " + image)) << world.Log().toStdString();
    Stop(*restarted);
  }
  {
    // Moved away: QX names the image and the place it was attached from.
    const QString moved = world.Path("work/moved.img");
    ASSERT_TRUE(QFile::rename(image, moved));
    QFile::remove(world.LogPath());
    auto restarted = world.Start({scan});
    ASSERT_TRUE(restarted->waitForStarted(5000));
    EXPECT_TRUE(world.WaitForLog(QStringLiteral("its disk image (%1 bytes, last at %2) is not attached")
                                     .arg(40 << 20)
                                     .arg(image)))
        << world.Log().toStdString();
    EXPECT_FALSE(world.Log().contains("saved scan loaded"));
    Stop(*restarted);
    // Beside the saved scan, under the name it was scanned by, it is found
    // without QX having noted it there.
    ASSERT_TRUE(QFile::rename(moved, image));
    const QString besideScan = world.Path("work/images/disk scan.qxwscan");
    ASSERT_TRUE(QFile::rename(scan, besideScan));
    QSettings profile(world.Path("config/Zentavo/Quarnex.conf"), QSettings::IniFormat);
    profile.remove("KnownImages");
    profile.sync();
    QFile::remove(world.LogPath());
    auto beside = world.Start({besideScan});
    ASSERT_TRUE(beside->waitForStarted(5000));
    ASSERT_TRUE(world.WaitForLog("saved scan loaded: " + besideScan) || world.WaitForLog("is not attached", 1, 2000))
        << world.Log().toStdString();
    Stop(*beside);
  }
}

}  // namespace
}  // namespace qx
