// The program's shell in process: the single-instance protocol and its
// hostile streams, the "INSTALL" rule, the desktop entry and the saved-scan
// type written per user (and checked with the desktop's own tools), and the
// notification-area icon's events.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <thread>

#include "app/main/main_frame.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/qx_app.h"
#include "app/shell/single_instance.h"
#include "app/shell/tray_notify_icon.h"

namespace qx {
namespace {

using Kind = InstanceCommand::Kind;

// Each row feeds one raw stream to ParseInstanceCommands, which takes whole lines out of the
// buffer it is given and leaves an unfinished one there. "activate\nload /x" gives one command and
// leaves "load /x" to be completed by the next read. A line that is not a known command, or a load
// without an absolute path, is dropped without refusing the stream. The row with a NUL gives its
// length, 10, because a plain C string would end at the NUL.
TEST(InstanceProtocol, CommandsOfAStream) {
  struct Case {
    const char* what;
    QByteArray stream;
    std::vector<InstanceCommand> commands;
    QByteArray left;  // what waits for the rest of its line
    // The expected return value. The two rows with an overlong line expect false, no commands and
    // an emptied buffer, so the "activate" that follows the long line in the last row must not run
    // either.
    bool ours = true;
  } cases[] = {
      {"activate", "activate\n", {{Kind::kActivate, {}}}, ""},
      {"activate then load", "activate\nload /a b/c.qxwscan\n",
       {{Kind::kActivate, {}}, {Kind::kLoad, "/a b/c.qxwscan"}}, ""},
      {"CRLF line ends", "activate\r\nload /x.img\r\n", {{Kind::kActivate, {}}, {Kind::kLoad, "/x.img"}}, ""},
      {"UTF-8 path", "load /tmp/\xc3\xa9t\xc3\xa9.qxwscan\n", {{Kind::kLoad, QString::fromUtf8("/tmp/été.qxwscan")}}, ""},
      {"a path that ends in INSTALL", "load /tmp/INSTALL\n", {{Kind::kLoad, "/tmp/INSTALL"}}, ""},
      {"half a line waits", "activate\nload /x", {{Kind::kActivate, {}}}, "load /x"},
      {"relative path ignored", "load x.qxwscan\n", {}, ""},
      {"empty path ignored", "load \n", {}, ""},
      {"no blank after load", "load/x\n", {}, ""},
      {"unknown commands ignored", "quit\nrm -rf /\nACTIVATE\n\n", {}, ""},
      {"NUL inside a path ignored", QByteArray("load /a\0b\n", 10), {}, ""},
      {"a long path is whole", "load /" + QByteArray(4000, 'p') + "\n", {{Kind::kLoad, "/" + QString(4000, 'p')}}, ""},
      {"an endless line is refused", QByteArray(kMaxCommandLine + 2, 'a'), {}, "", false},
      {"a line too long is refused", "load /" + QByteArray(kMaxCommandLine + 2, 'a') + "\nactivate\n", {}, "",
       false},
  };
  for (const Case& c : cases) {
    // The parser edits its buffer in place, so each row works on a copy of its stream.
    QByteArray buffer = c.stream;
    std::vector<InstanceCommand> commands;
    EXPECT_EQ(ParseInstanceCommands(buffer, &commands), c.ours) << c.what;
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(buffer, c.left) << c.what;
  }
}

// The second argument is the folder the second start runs in. A relative name is resolved against
// it and cleaned before it is sent, since the first instance may run in another folder and the
// parser ignores relative paths: "../b.img" from /home/u/x becomes /home/u/b.img.
TEST(InstanceProtocol, ASecondStartSendsActivateThenTheAbsolutePath) {
  // An empty name means no file was given, so only the window is asked for.
  EXPECT_EQ(InstanceCommandStream(QString(), "/home/u"), QByteArray("activate\n"));
  EXPECT_EQ(InstanceCommandStream("scans/a.qxwscan", "/home/u"), QByteArray("activate\nload /home/u/scans/a.qxwscan\n"));
  EXPECT_EQ(InstanceCommandStream("../b.img", "/home/u/x"), QByteArray("activate\nload /home/u/b.img\n"));
  EXPECT_EQ(InstanceCommandStream("/abs/c.iso", "/home/u"), QByteArray("activate\nload /abs/c.iso\n"));
  // A name with a newline cannot travel as one line: only "activate".
  EXPECT_EQ(InstanceCommandStream("/abs/two\nlines", "/"), QByteArray("activate\n"));
  // What a second start sends is what the first reads.
  QByteArray stream = InstanceCommandStream(QString::fromUtf8("dossier/scan été.qxwscan"), "/home/u");
  std::vector<InstanceCommand> commands;
  ASSERT_TRUE(ParseInstanceCommands(stream, &commands));
  // Asserted, not expected, because the next line indexes the second command.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].path, QString::fromUtf8("/home/u/dossier/scan été.qxwscan"));
}

// Only the last argument counts, compared whole and with its case: "install", "/tmp/REINSTALL" and
// an INSTALL followed by a file name all start the program as usual.
TEST(InstanceProtocol, TheRestartIsAskedOnlyByALastArgumentOfExactlyInstall) {
  struct Case {
    QStringList arguments;
    bool restart;
    bool launchWorks;
    int exitCode;
  } cases[] = {
      {{"QX", "INSTALL"}, true, true, 0},
      {{"QX", "a.img", "INSTALL"}, true, true, 0},
      {{"QX", "INSTALL"}, true, false, 1},
      {{"QX", "install"}, false, true, 0},
      {{"QX", "/tmp/REINSTALL"}, false, true, 0},
      {{"QX", "/tmp/INSTALL/scan.qxwscan"}, false, true, 0},
      {{"QX", "INSTALL", "a.img"}, false, true, 0},
      {{"QX"}, false, true, 0},
  };
  for (const Case& c : cases) {
    QStringList launched;
    int launches = 0;
    int exitCode = 0;
    const bool restarted = CQXApp::RestartWhenAsked(
        c.arguments, "/opt/qx/QX",
        [&](const QString& program, const QStringList& arguments) {
          // This stands in for the real launcher: it starts no process, records the call and
          // answers success or failure as the row says.
          ++launches;
          launched = arguments;
          EXPECT_EQ(program, "/opt/qx/QX");
          return c.launchWorks;
        },
        &exitCode);
    const QString what = c.arguments.join(' ');
    EXPECT_EQ(restarted, c.restart) << what.toStdString();
    // A launch that fails is tried once and still counts as a restart that was asked for:
    // RestartWhenAsked returns true and the failure shows only as exit code 1.
    EXPECT_EQ(launches, c.restart ? 1 : 0) << what.toStdString();
    // Passing INSTALL on would make the new process ask for a restart in its turn. In the rows
    // without a launch the list is empty because nothing fills it.
    EXPECT_TRUE(launched.isEmpty()) << "the restart has no arguments";
    // The exit code is compared only when a restart was asked for; for the other rows the table's
    // value is not checked.
    if (c.restart) {
      EXPECT_EQ(exitCode, c.exitCode) << what.toStdString();
    }
  }
}

TEST(InstanceServer, HandOverReachesTheReceiverOnlyOnceOneIsSet) {
  QTemporaryDir runtime;
  SingleInstance first(runtime.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst) << first.Problem().toStdString();
  EXPECT_TRUE(first.Problem().isEmpty());
  // The socket is the user's alone.
  EXPECT_EQ(QFileInfo(first.SocketPath()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                          QFile::WriteOther),
            QFile::Permissions());

  // The lock tells two objects of one process apart, so a second start can be played here without
  // a second program.
  SingleInstance second(runtime.path());
  EXPECT_EQ(second.Acquire(), SingleInstance::Role::kSecond);
  // The second start blocks in its hand-over; the first serves it from its
  // event loop, so the sender runs beside it.
  bool handed = false;
  std::thread sender([&] {
    // The client hands over without calling Acquire first: it needs only the runtime folder to
    // find the socket.
    SingleInstance client(runtime.path());
    handed = client.HandOver("activate\nload /tmp/x.qxwscan\n");
  });
  std::vector<InstanceCommand> received;
  // The wait runs the event loop, and that is what lets the first instance serve the connection.
  // Joining the thread before this would block the loop the sender depends on.
  QTRY_VERIFY_WITH_TIMEOUT(handed, 3000);
  sender.join();
  // Gives the first instance time to read the stream to its end, because the count after
  // SetReceiver is checked without running the event loop again.
  QTest::qWait(100);
  EXPECT_TRUE(received.empty()) << "kept until the window exists";
  // Commands that came before a receiver was set are delivered, in order, inside this call.
  first.SetReceiver([&](const InstanceCommand& command) { received.push_back(command); });
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].kind, Kind::kActivate);
  EXPECT_EQ(received[1].path, "/tmp/x.qxwscan");
}

// Nothing has called Acquire in this folder, so there is no socket to reach. The lower bound shows
// that HandOver uses its 300 ms instead of giving up at the first failure, with 50 ms of slack for
// timers; the upper bound leaves room for a slow machine.
TEST(InstanceServer, ANoOneListeningHandOverGivesUpAfterItsTime) {
  QTemporaryDir runtime;
  SingleInstance client(runtime.path());
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(client.HandOver("activate\n", 300));
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(client.Problem().isEmpty());
}

TEST(InstanceServer, AnUnwritableRuntimeFolderLetsTheProgramRunAlone) {
  // A folder that cannot exist: even root cannot make a lock there.
  SingleInstance alone(QStringLiteral("/proc/no-such-folder/quarnex"));
  // A lock that cannot be made has a role of its own. Answering kSecond would send this start to
  // hand over to an instance that is not there.
  EXPECT_EQ(alone.Acquire(), SingleInstance::Role::kUnlocked);
  EXPECT_FALSE(alone.Problem().isEmpty());
}

// ---- desktop files -----------------------------------------------------

class DesktopFiles : public testing::Test {
 protected:
  QString DesktopPath() const { return data.path() + "/applications/com.zentavo.Quarnex.desktop"; }
  QString MimePath() const { return data.path() + "/mime/packages/com.zentavo.Quarnex.xml"; }
  // Registers with a tool runner that only notes each command line and reports success, so tests
  // using it can check which cache tools would run, and in what order.
  ShellRegistration Register(const QString& program) {
    return RegisterShellIntegration(program, data.path(), [this](const QString& tool, const QStringList& args) {
      tools << tool + " " + args.join(' ');
      return true;
    });
  }
  // A file that cannot be opened reads as empty text, so a missing file fails the content checks
  // that follow.
  static QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // GoogleTest builds a new fixture for each test, so each one starts with an empty data folder
  // that is removed afterwards.
  QTemporaryDir data;
  QStringList tools;
};

TEST_F(DesktopFiles, FirstRunWritesBothSecondTouchesNothingAMovedProgramRewrites) {
  ShellRegistration first = Register("/opt/build one/QX");
  EXPECT_EQ(first.mimePackage, RegistrationWrite::kWritten);
  EXPECT_EQ(first.desktopEntry, RegistrationWrite::kWritten);
  EXPECT_EQ(tools, QStringList({"update-mime-database " + data.path() + "/mime",
                                "update-desktop-database " + data.path() + "/applications"}));
  const QString entry = Read(DesktopPath());
  // The blank in the path makes quotes necessary. The field code %f stays outside them, as it
  // would not be expanded reliably inside.
  EXPECT_TRUE(entry.contains("Exec=\"/opt/build one/QX\" %f\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("Categories=System;Utility;\n"));
  EXPECT_TRUE(entry.contains("MimeType=application/x-qxwscan;application/x-apple-diskimage;"
                             "application/x-raw-disk-image;application/x-cd-image;\n"));
  const QString mime = Read(MimePath());
  EXPECT_TRUE(mime.contains("<mime-type type=\"application/x-qxwscan\">"));
  EXPECT_TRUE(mime.contains("<comment>Quarnex Scan</comment>"));
  EXPECT_TRUE(mime.contains("<glob pattern=\"*.qxwscan\"/>"));
  EXPECT_TRUE(mime.contains("<icon name=\"application-x-qxwscan\"/>"));

  const QDateTime entryTime = QFileInfo(DesktopPath()).lastModified();
  const QDateTime mimeTime = QFileInfo(MimePath()).lastModified();
  // Lets the clock move on, so that a rewrite would show as a later modification time instead of
  // falling on the same one.
  QTest::qWait(20);
  // Forgets the first run's two calls, so the list below holds only what the later registrations
  // ask for.
  tools.clear();
  ShellRegistration again = Register("/opt/build one/QX");
  EXPECT_EQ(again.mimePackage, RegistrationWrite::kUnchanged);
  EXPECT_EQ(again.desktopEntry, RegistrationWrite::kUnchanged);
  EXPECT_TRUE(tools.isEmpty()) << "no cache tool runs when nothing changed";
  EXPECT_EQ(QFileInfo(DesktopPath()).lastModified(), entryTime);
  EXPECT_EQ(QFileInfo(MimePath()).lastModified(), mimeTime);

  ShellRegistration moved = Register("/opt/elsewhere/QX");
  EXPECT_EQ(moved.desktopEntry, RegistrationWrite::kWritten);
  // The type's package does not depend on where the program lies, so a move rewrites the desktop
  // entry alone and only that entry's cache tool runs.
  EXPECT_EQ(moved.mimePackage, RegistrationWrite::kUnchanged);
  // A path without special characters is written without quotes.
  EXPECT_TRUE(Read(DesktopPath()).contains("Exec=/opt/elsewhere/QX %f\n"));
  EXPECT_EQ(tools, QStringList({"update-desktop-database " + data.path() + "/applications"}));
}

TEST_F(DesktopFiles, TheDesktopToolsAcceptWhatIsWritten) {
  if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  // Names that need the Exec line's quoting rules.
  for (const QString& program : {QStringLiteral("/opt/qx/QX"), QStringLiteral("/opt/a b/$HOME \"q\" 100%/back\\slash/QX")}) {
    // A folder for each name, so the validator sees an entry written from nothing and not one left
    // by the previous name.
    QTemporaryDir folder;
    RegisterShellIntegration(program, folder.path(), nullptr);
    QProcess validate;
    validate.start("desktop-file-validate", {folder.path() + "/applications/com.zentavo.Quarnex.desktop"});
    ASSERT_TRUE(validate.waitForFinished(10000));
    const QString said = QString::fromUtf8(validate.readAllStandardOutput());
    EXPECT_EQ(validate.exitCode(), 0) << program.toStdString() << ": " << said.toStdString();
    // Hints are allowed (two main categories are asked for); no error or warning.
    EXPECT_FALSE(said.contains("error:") || said.contains("warning:")) << said.toStdString();
  }
  // xmllint is optional: without it the checks of the desktop entry above still count. With
  // --noout it reports errors but does not print the document.
  if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
    RegisterShellIntegration("/opt/qx/QX", data.path(), nullptr);
    QProcess lint;
    lint.start("xmllint", {"--noout", MimePath()});
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
  }
}

// Asks the real desktop tools, in an environment pointed at temporary folders, whether they
// recognise a *.qxwscan file and name this program as its default.
TEST_F(DesktopFiles, TheDesktopKnowsTheTypeAndItsProgramAfterTheCachesAreUpdated) {
  for (const char* tool : {"update-mime-database", "gio", "xdg-mime"})
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  RegisterShellIntegration("/opt/qx/QX", data.path(), nullptr);
  QProcess update;
  // File types are looked up in the database this tool builds from mime/packages, so the XML file
  // alone would not be enough for the queries below.
  update.start("update-mime-database", {data.path() + "/mime"});
  ASSERT_TRUE(update.waitForFinished(30000));
  ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
  QTemporaryDir home;
  QFile sample(home.path() + "/x.qxwscan");
  ASSERT_TRUE(sample.open(QIODevice::WriteOnly));
  sample.write(QByteArray(64, '\x01'));
  sample.close();

  // Only the child processes get this environment. XDG_DATA_HOME makes the folder just registered
  // the user's data folder, while HOME and XDG_CONFIG_HOME keep the tester's own choice of default
  // programs out of the answer.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", data.path());
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  // Desktops may have default lists named after this variable, which could answer in place of the
  // entry under test.
  env.remove("XDG_CURRENT_DESKTOP");
  // Runs one tool in that environment and returns its output without the final newline, so an
  // answer can be compared whole. A tool that does not finish in 30 seconds fails the test but
  // does not stop it.
  auto run = [&](const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  };
  EXPECT_TRUE(run("gio", {"info", "-a", "standard::content-type", home.path() + "/x.qxwscan"})
                  .contains("standard::content-type: application/x-qxwscan"));
  EXPECT_EQ(run("xdg-mime", {"query", "default", "application/x-qxwscan"}), "com.zentavo.Quarnex.desktop");
}

// A program counts as installed when its path is <prefix>/bin/QX and the desktop entry lies in
// <prefix>/share/applications. Registration is then skipped, so no per-user copies are made beside
// the installed files.
TEST(DesktopFilesInstall, AProgramInAnInstallPrefixLeavesTheUsersFoldersAlone) {
  QTemporaryDir prefix, data;
  QDir(prefix.path()).mkpath("bin");
  QDir(prefix.path()).mkpath("share/applications");
  QFile entry(prefix.path() + "/share/applications/com.zentavo.Quarnex.desktop");
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  // The entry stays empty: its presence decides, not its contents.
  entry.close();
  // No program file is made in bin; the path alone is examined.
  EXPECT_TRUE(RunsFromInstallPrefix(prefix.path() + "/bin/QX"));
  // The same prefix holds the entry, but a program in build rather than bin is not an installed
  // one.
  EXPECT_FALSE(RunsFromInstallPrefix(prefix.path() + "/build/QX"));
  const ShellRegistration outcome = RegisterShellIntegration(prefix.path() + "/bin/QX", data.path(), nullptr);
  EXPECT_TRUE(outcome.skipped);
  EXPECT_FALSE(QFileInfo::exists(data.path() + "/applications"));
  EXPECT_FALSE(QFileInfo::exists(data.path() + "/mime"));
}

// An empty path or an empty text is reported as kFailed and leaves no file behind. A default-made
// CGCFileTypeAccess has no package text, so registering it fails as well.
TEST(DesktopFilesInstall, TheWriteHelperRefusesEmptyArguments) {
  QTemporaryDir folder;
  EXPECT_EQ(CGCFileTypeAccess::WriteWhenDifferent(QString(), "text"), RegistrationWrite::kFailed);
  EXPECT_EQ(CGCFileTypeAccess::WriteWhenDifferent(folder.path() + "/f", QString()), RegistrationWrite::kFailed);
  EXPECT_FALSE(QFileInfo::exists(folder.path() + "/f"));
  CGCFileTypeAccess empty;
  EXPECT_TRUE(empty.PackageText().isEmpty());
  EXPECT_EQ(empty.RegisterAll(folder.path()), RegistrationWrite::kFailed);
}

// ---- notification-area icon -------------------------------------------

struct TrayRecord {
  int commands = 0;
  // Means something only when commands is above zero, as 0 is also the starting value.
  int lastCommand = 0;
  int recoveryFolder = 0;
};

TEST(TrayIcon, WithoutATrayHostCreateAnswersFalse) {
  // The function given to the constructor answers whether a tray host is present, so the result
  // does not depend on the desktop the test runs on.
  CTrayNotifyIcon icon([] { return false; });
  EXPECT_FALSE(icon.Create("tip", QIcon()));
  EXPECT_FALSE(icon.Exists());
  icon.ShowBalloon("title", "text", 10, QIcon());  // nothing to show it on, no crash
}

TEST(TrayIcon, TheTipIsCutTo127Characters) {
  // Claims a tray host, so that Create makes the system icon even where there is none.
  CTrayNotifyIcon icon([] { return true; });
  ASSERT_TRUE(icon.Create(QString(300, 'x'), QIcon()));
  EXPECT_EQ(icon.SystemIcon()->toolTip().size(), 127);
}

// Events are passed straight to OnTrayNotification, so no tray host is needed. A double click does
// two separate things, running the menu's default item and showing the window; the row without a
// menu shows that the second does not depend on the first.
TEST(TrayIcon, EventsTable) {
  struct Case {
    const char* what;
    // An int and not Qt's own enum, so that the icon's kBalloonClick and the unknown 0x7777 fit in
    // the same column.
    int event;
    bool withMenu;
    bool minimised;
    int commands;       // default item runs
    int recovery;       // recovery folder opened
    bool shown;         // the window is shown normally
  } cases[] = {
      {"double click", QSystemTrayIcon::DoubleClick, true, true, 1, 0, true},
      {"double click, no default item", QSystemTrayIcon::DoubleClick, false, true, 0, 0, true},
      {"context menu", QSystemTrayIcon::Context, true, true, 0, 0, false},
      {"single click", QSystemTrayIcon::Trigger, true, true, 0, 0, false},
      {"middle click", QSystemTrayIcon::MiddleClick, true, true, 0, 0, false},
      {"balloon click", CTrayNotifyIcon::kBalloonClick, true, true, 0, 1, false},
      {"unknown event", 0x7777, true, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    QWidget window;
    // Each window starts minimised, so one that is no longer minimised at the end must have been
    // shown by the event.
    window.showMinimized();
    TrayRecord record;
    CTrayNotifyIcon icon([] { return false; });
    icon.SetOwner({&window, nullptr, [&] { ++record.recoveryFolder; }});
    if (c.withMenu)
      icon.SetMenu({{1030, "Show"}, {0, {}}, {1038, "Quit"}}, [&](int id) {
        ++record.commands;
        record.lastCommand = id;
      });
    // The answer is true for every row, the unknown event included, so it does not tell whether
    // anything was done.
    EXPECT_TRUE(icon.OnTrayNotification(c.event)) << c.what;
    EXPECT_EQ(record.commands, c.commands) << c.what;
    if (c.commands) {
      EXPECT_EQ(record.lastCommand, 1030) << c.what;
    }
    EXPECT_EQ(record.recoveryFolder, c.recovery) << c.what;
    EXPECT_EQ(!window.isMinimized(), c.shown) << c.what;
  }
}

TEST(TrayIcon, TheMenuRunsItsCommandsAndTheFirstIsTheDefault) {
  CTrayNotifyIcon icon([] { return false; });
  std::vector<int> ran;
  // An item with id 0 becomes a separator, and the other ids are what the callback receives.
  icon.SetMenu({{1030, "Show"}, {0, {}}, {1036, "About"}, {1038, "Quit"}}, [&](int id) { ran.push_back(id); });
  ASSERT_NE(icon.Menu(), nullptr);
  EXPECT_EQ(icon.Menu()->defaultAction()->data().toInt(), 1030);
  EXPECT_EQ(icon.DefaultCommand(), 1030);
  QList<QAction*> actions = icon.Menu()->actions();
  // The separator counts as an action too, so Quit is at index 3.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[1]->isSeparator());
  actions[3]->trigger();
  EXPECT_EQ(ran, std::vector<int>({1038}));
}

// Two guards are checked against one modal box: the main window's filter, through a fake icon, and
// the real icon's menu, which refreshes its items each time it is about to open.
TEST(TrayIcon, WhileAModalBoxIsOpenTheMenuIsDisabledAndTheWindowIgnoresEvents) {
  // The main window's filter, with a fake icon that counts what reaches it.
  class CountingTray final : public TrayIcon {
   public:
    bool Create(const QString&, const QIcon&) override { return false; }
    void SetMenu(const std::vector<MenuItem>&, std::function<void(int)>) override {}
    void ShowBalloon(const QString&, const QString&, int, const QIcon&) override {}
    bool Exists() const override { return false; }
    bool OnTrayNotification(int event) override {
      events.push_back(event);
      return true;
    }
    std::vector<int> events;
  } tray;
  MainFrameSeams seams;
  // The frame is given a plain pointer, so the fake is declared before the frame and outlives it.
  seams.tray = &tray;
  CMainFrame frame(seams);
  // Without a box the event passes, which shows that the silence later comes from the box and not
  // from the wiring.
  frame.OnTrayNotify(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(tray.events, std::vector<int>({QSystemTrayIcon::DoubleClick}));

  // The fake has no menu to examine, so the menu's half of the test uses a real icon.
  CTrayNotifyIcon icon([] { return false; });
  int ran = 0;
  icon.SetMenu({{1030, "Show"}, {1038, "Quit"}}, [&](int) { ++ran; });

  QDialog box;
  box.setModal(true);
  // Unlike exec(), show() returns at once, so the test goes on while the box is open.
  box.show();
  QTRY_VERIFY(QApplication::activeModalWidget() == &box);
  frame.OnTrayNotify(QSystemTrayIcon::DoubleClick);
  frame.OnTrayNotify(CTrayNotifyIcon::kBalloonClick);
  EXPECT_EQ(tray.events.size(), 1u) << "events wait while the box is open";
  // The items are enabled or disabled when the menu is about to open. The test does not open it,
  // so it sends the signal itself.
  emit icon.Menu()->aboutToShow();
  for (QAction* action : icon.Menu()->actions()) EXPECT_FALSE(action->isEnabled());
  // Qt ignores trigger() on a disabled action, so the callback must not run.
  icon.Menu()->actions()[1]->trigger();
  EXPECT_EQ(ran, 0);

  box.close();
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  frame.OnTrayNotify(CTrayNotifyIcon::kBalloonClick);
  // One event from before the box plus this one. The two sent while it was open were dropped, not
  // kept for later; otherwise there would be four.
  EXPECT_EQ(tray.events.size(), 2u);
  // The state set while the box was open stays until the menu is next about to open, so the signal
  // is needed again.
  emit icon.Menu()->aboutToShow();
  for (QAction* action : icon.Menu()->actions()) EXPECT_TRUE(action->isEnabled());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The files in the source tree are compared whole with the text the program generates, so a change
// to either must be made in both.
TEST(DesktopFilesInstall, TheInstalledFilesAreWhatTheProgramWritesPerUser) {
  auto read = [](const char* name) {
    QFile file(QStringLiteral(QX_SOURCE_DIR "/app/shell/desktop/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
  };
  // The installed entry names the bare program, to be found through PATH, where the per-user entry
  // holds its full path.
  EXPECT_EQ(read("com.zentavo.Quarnex.desktop"), DesktopEntryText(QStringLiteral("QX")));
  EXPECT_EQ(read("com.zentavo.Quarnex.xml"), ScanFileType(QStringLiteral("/usr/bin/QX")).PackageText());
}

}  // namespace
}  // namespace qx

#include "scancontrol/ui/finish_sound.h"
#include "scancontrol/ui/scan_ui_view.h"

namespace qx {
namespace {

// Checks both ways a notice can reach the user: ShowTrayNotice plays the finish sound when there
// is no icon, and shows a balloon without a sound when there is one.
TEST(TrayIcon, WithoutATrayANoticePlaysTheFinishSoundInstead) {
  class CountingSound final : public FinishSound {
   public:
    void Play() override { ++plays; }
    int plays = 0;
  } sound;
  CTrayNotifyIcon icon([] { return false; });
  MainFrameSeams seams;
  seams.tray = &icon;
  CMainFrame frame(seams);
  // The views must exist before View() is used below.
  frame.CreateViews();
  EXPECT_FALSE(icon.Exists());
  frame.View().SetFinishSound(&sound);
  frame.View().ShowTrayNotice(u"Scan finished", u"The scan of Photos is complete.");
  EXPECT_EQ(sound.plays, 1);
  // The frame records a notice's text only when it went out as a balloon.
  EXPECT_TRUE(frame.LastTrayNoticeText().isEmpty()) << "no balloon was shown";

  // With an icon, the balloon is the notice and the view plays nothing.
  CTrayNotifyIcon shown([] { return true; });
  ASSERT_TRUE(shown.Create("tip", QIcon()));
  MainFrameSeams withTray;
  withTray.tray = &shown;
  // A second frame, so neither the recorded notice nor the sound of the first can affect these
  // checks.
  CMainFrame other(withTray);
  other.CreateViews();
  CountingSound quiet;
  other.View().SetFinishSound(&quiet);
  other.View().ShowTrayNotice(u"Scan finished", u"done");
  EXPECT_EQ(quiet.plays, 0);
  // What is recorded is the notice's text, not its title.
  EXPECT_EQ(other.LastTrayNoticeText(), "done");
}

}  // namespace
}  // namespace qx
