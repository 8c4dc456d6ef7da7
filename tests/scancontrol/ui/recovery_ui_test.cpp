// The windows of recovery on a plain host window: the folder dialog driven
// by keys, the write probe that never touches the user's files, a folder
// that cannot be written, the finish notice with a recording tray and
// sound, and the balloon click that opens the folder.
#include <gtest/gtest.h>

#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/recovery_ui.h"
#include "storage/disks/part.h"
#include "tests/scancontrol/ui/modal.h"
#include "tests/scancontrol/ui/ui_harness.h"

namespace qx::test {
namespace {

// Types `path` into the dialog's name field and presses Enter. (A path with
// separators typed key by key makes the dialog select the folders it names
// on the way, so tests type a name inside the folder the dialog shows.)
void TypePathAndEnter(QFileDialog& dialog, const QString& path) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  // The completer's popup would take the keys meant for the field (the
  // offscreen platform shows it where a desktop might not).
  edit->setCompleter(nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, path);
  QTest::keyClick(edit, Qt::Key_Return);
}

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

class RecoveryUi : public ::testing::Test {
 protected:
  void SetUp() override { QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).clear(); }
  TempDir dir{"qx-scanui-recovery"};
};

TEST_F(RecoveryUi, TheFolderDialogDrivenByKeysSetsTheFolderAndTheUsersFileStaysIntact) {
  TestHost host;
  const QString chosen = QString::fromStdString(dir.MakeSubdir("rescued"));
  WriteProfileString(kProfileLastRecoverPath, QString::fromStdString(dir.Path()));  // where it opens
  // The user's own "check.txt", which an older probe would have replaced.
  const std::string userFile = chosen.toStdString() + "/check.txt";
  const std::string bytes = "the user's own check list\n\x01\x02";
  WriteFile(userFile, bytes);
  QString title;
  WhenModal<QFileDialog>([&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    EXPECT_EQ(dialog.directory().path(), QString::fromStdString(dir.Path()));
    TypePathAndEnter(dialog, QStringLiteral("rescued"));
  });
  ChooseRecoveryFolder(host);
  EXPECT_EQ(title, QStringLiteral("Choose folder..."));
  EXPECT_EQ(ProfileString(kProfileLastRecoverPath), chosen);
  EXPECT_EQ(host.RecoveryFolderText(), chosen);
  EXPECT_EQ(ReadFile(userFile), bytes);                       // byte for byte
  EXPECT_EQ(Entries(chosen), QStringList{"check.txt"});      // the probe is gone
}

TEST_F(RecoveryUi, CancelChangesNothing) {
  TestHost host;
  WriteProfileString(kProfileLastRecoverPath, QString::fromStdString(dir.Path()));
  host.SetRecoveryFolderText(QStringLiteral("as it was"));
  WhenModal<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  ChooseRecoveryFolder(host);
  EXPECT_EQ(ProfileString(kProfileLastRecoverPath), QString::fromStdString(dir.Path()));
  EXPECT_EQ(host.RecoveryFolderText(), QStringLiteral("as it was"));
}

TEST_F(RecoveryUi, AFolderThatCannotBeWrittenIsToldAndThePreviousOneStays) {
  TestHost host;
  const QString previous = QString::fromStdString(dir.MakeSubdir("previous"));
  WriteProfileString(kProfileLastRecoverPath, previous);
  WriteFile(dir.File("plain"), "a regular file");
  const QString below = QString::fromStdString(dir.File("plain")) + QStringLiteral("/sub");
  QString told;
  WhenModal<QMessageBox>([&](QMessageBox& box) {
    told = box.text();
    box.button(QMessageBox::Ok)->click();
  });
  ChooseRecoveryFolder(host, [&](QWidget*, const QString&, const QString&) { return below; });
  EXPECT_EQ(told, QStringLiteral("Destination folder %1 is read-only. Please choose another one.").arg(below));
  EXPECT_EQ(ProfileString(kProfileLastRecoverPath), previous);
  EXPECT_EQ(host.RecoveryFolderText(), previous);
  EXPECT_EQ(ReadFile(dir.File("plain")), "a regular file");
}

TEST(WriteProbe, Table) {
  TempDir dir("qx-scanui-probe");
  WriteFile(dir.File("file"), "x");
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(dir.Path().c_str(), link.c_str()), 0);
  struct Case {
    std::string folder;
    bool writable;
  };
  const Case cases[] = {
      {dir.Path(), true},
      {link, true},  // a link to a folder is that folder
      {dir.File("file"), false},
      {dir.File("file") + "/sub", false},
      {dir.File("missing"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteProbeProblem(QString::fromStdString(c.folder)).isEmpty(), c.writable) << c.folder;
  EXPECT_EQ(Entries(QString::fromStdString(dir.Path())), (QStringList{"file", "link"}));
}

// Records the addresses QDesktopServices is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public slots:
  void handle(const QUrl& url) { opened << url; }

 public:
  QList<QUrl> opened;
};

TEST_F(RecoveryUi, FinishNoticeTrayAndSoundUnlessCancelledAndTheBalloonOpensTheFolder) {
  TestHost host;
  CPart part;
  part.displayName = u"Data";
  host.frame.SelectPartition(&part, u"Data", 1 << 20, nullptr);
  host.frame.SetUiMode(kModeProtection);
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "handle");
  const QString folder = QString::fromStdString(dir.Path());
  WriteProfileString(kProfileLastRecoverPath, folder);

  // A balloon before the finish notice opens nothing.
  OnOpenRecoveryFolder(host);
  host.ShowTrayNotice(QStringLiteral("Image creation complete"), QStringLiteral("another notice"));
  OnOpenRecoveryFolder(host);
  EXPECT_TRUE(recorder.opened.isEmpty());

  // A cancelled recovery: neither notice nor sound.
  host.frame.recoveryCancelRequested = 1;
  host.frame.NotifyRecoveryFinished();
  EXPECT_EQ(host.trayNotices.size(), 1);
  EXPECT_EQ(host.sound.plays, 0);
  EXPECT_EQ(host.frame.progressPos.load(), 1u);  // the progress went back to rest all the same
  host.frame.recoveryCancelRequested = 0;

  host.frame.NotifyRecoveryFinished();
  ASSERT_EQ(host.trayNotices.size(), 2);
  EXPECT_EQ(host.trayNotices.last(),
            QStringLiteral("Data recovery finished: Quarnex finished recovery. Click here to see the recovery results."));
  EXPECT_EQ(host.sound.plays, 1);
  OnOpenRecoveryFolder(host);
  ASSERT_EQ(recorder.opened.size(), 1);
  EXPECT_EQ(recorder.opened[0], QUrl::fromLocalFile(folder));

  // Without a tray nothing is shown, and a click has nothing to open.
  host.trayExists = false;
  host.lastTrayText.clear();
  host.frame.NotifyRecoveryFinished();
  EXPECT_EQ(host.sound.plays, 2);
  OnOpenRecoveryFolder(host);
  EXPECT_EQ(recorder.opened.size(), 1);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  host.frame.SetUiMode(kModeNoDrive);
}

TEST(FinishSound, TheChimeIsAWaveResource) {
  const QString path = QString::fromLatin1(WavFinishSound::ResourcePath());
  if (path.isEmpty()) GTEST_SKIP() << "built without sox: the program beeps";
  QFile chime(path);
  ASSERT_TRUE(chime.open(QIODevice::ReadOnly));
  const QByteArray bytes = chime.readAll();
  ASSERT_GT(bytes.size(), 1000);
  EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
  EXPECT_EQ(bytes.mid(8, 4), QByteArray("WAVE"));
}

}  // namespace
}  // namespace qx::test

#include "recovery_ui_test.moc"
