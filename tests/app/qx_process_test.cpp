// The real QX program, started as a user starts it (offscreen, with its own
// HOME and XDG folders): the log of a first start, the hand-over of a second
// start, two first starts at once, a killed instance's leftovers, the
// "INSTALL" restart, the crash record of a SIGSEGV, and saved scans of a
// loop device and of an image opened as the file manager opens them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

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
    return env;
  }
  // Starts QX; the caller waits. No core file is left by the crash test.
  std::unique_ptr<QProcess> Start(const QStringList& arguments, const QString& workingFolder = QString()) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Environment());
    process->setWorkingDirectory(workingFolder.isEmpty() ? Path("work") : workingFolder);
    process->setChildProcessModifier([] {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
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
  const QStringList lines = log.mid(record).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4);
  EXPECT_TRUE(lines[0].contains("SIGSEGV (signal 11")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "backtrace:");
  int frames = 0;
  for (const QString& line : lines.mid(2))
    if (line.contains("[0x")) ++frames;
  EXPECT_GE(frames, 3);
  EXPECT_TRUE(lines.back().startsWith("end of crash record"));
  EXPECT_TRUE(log.contains("QX(")) << "frames of the program itself";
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

}  // namespace
}  // namespace qx
