// End to end in a real X server, as a user sets protection up: a real
// vaultd in console mode over its own socket, an ext4 test volume and an
// ntfs-3g volume on loop devices, the screen driven through its buttons and
// lists and through Qt's folder dialog, typed into. Protection goes on, the
// "/" folder goes, "keep" comes in through the dialog and the mask "*.tmp"
// (files) is typed; then files are written, left to settle and deleted, and
// `qxscan protected` brings back exactly the protected one, MD5-identical.
// The volume's "pref.plist" says what the screen set; "Reset Storage" and
// OFF are checked there and in the service. Screenshots of the three
// section states are kept beside the test's output, and so are the
// gallery's screenshots of the same volume.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#pragma push_macro("slots")
#undef slots
#include "scancontrol/scan/headless_scan.h"
#pragma pop_macro("slots")

#include "common/text/ui_strings.h"
#include "protect_screen_fixture.h"
#include "session/protection_screen_notice.h"
#include "uikit/grid/grid_editor_text.h"
#include "uikit/msgbox/message_box_dialog.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 90s;

class ScreenView : public HeadlessView {
 public:
  using HeadlessView::HeadlessView;
  CProtectScreen* screen = nullptr;
  void RefreshProtectionScreen() override {
    if (screen) screen->Refresh();
  }
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

// The volume's settings as python3's plistlib reads them: "isActive",
// then one line per folder and per pattern with its flag.
std::string ReadPrefPlist(const std::string& root) {
  const CommandResult read = RunCommand(
      {"python3", "-c",
       "import plistlib,sys\n"
       "d=plistlib.load(open(sys.argv[1],'rb'))\n"
       "print('isActive', d.get('isActive'))\n"
       "for f in d.get('folders',[]): print('folder', f)\n"
       "for p,f in zip(d.get('patterns',[]), d.get('patternsFlags',[])): print('pattern', p, f)\n",
       root + "/.zentavo/pref.plist"});
  EXPECT_TRUE(read.Ok()) << read.Describe();
  return read.out;
}

class ProtectScreenEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ntfs_ = GetParam() == "ntfs";
    QX_REQUIRE_FIXTURE(disk_.Make("256M", ntfs_ ? VaultdTestVolume::Kind::kNtfs : VaultdTestVolume::Kind::kExt4));
    root_ = disk_.root();
    ASSERT_TRUE(disk_.StartVaultd(VAULTD_PATH, kBound));
    vaultd_ = &disk_.vaultd();

    CServiceOptions options;
    options.socketPath = disk_.socket();
    service_ = std::make_unique<CService>(options);
    scan_ = std::make_unique<HeadlessScan>(service_.get());
    // As the window connects it.
    service_->SetRecordsErasedNotice([bridge = scan_->Frame().Bridge()] { PostProtectionScreenRefresh(*bridge); });
    const std::string opened = scan_->OpenMounted(root_);
    ASSERT_EQ(opened, "");
    ASSERT_TRUE(service_->isConnected());
    part_ = scan_->Partition();
    part_->GetFreeSpace();
    host_.partition = part_;
    view_ = std::make_unique<ScreenView>(scan_->Frame());
    scan_->Frame().SetView(view_.get());
    scan_->Frame().protectionScreen = 1;
    screen_ = std::make_unique<CProtectScreen>(QRect(0, 0, 980, 600), nullptr, *service_, host_);
    view_->screen = screen_.get();
    screen_->show();
    QApplication::setActiveWindow(screen_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
    screen_->Refresh();
    Settle();
  }
  void TearDown() override {
    if (view_) view_->screen = nullptr;
    screen_.reset();
    if (scan_) scan_->Frame().SetView(nullptr);
    scan_.reset();
    service_.reset();
    vaultd_ = nullptr;
    const std::string log = disk_.StopVaultd(SIGTERM, kBound);
    if (HasFailure()) std::printf("== vaultd's log\n%s\n", log.c_str());
  }

  // Handles events (and the frame's bridge) until the screen has its
  // answers from the service, which it asks on a worker of its own.
  void Settle() {
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < end;) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      scan_->Frame().Bridge()->Pump();
      if (screen_ && screen_->Busy()) {
        quiet = 0;
        QTest::qSleep(2);
      } else {
        ++quiet;
      }
    }
  }
  void Click(ProtectButton which) {
    CDoButton* button = screen_->Button(which);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(button->width() / 2, button->height() / 2));
    Settle();
  }
  // Waits, handling events, until `done` holds.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Settle();
      vaultd_->WaitForError("\x01", 50ms);
    }
    return true;
  }
  // The service's counts, asked as the screen asks them.
  VaultInfo Counts() { return service_->retrieveVaultInfo(part_->volumeInterfacePath, root_); }
  void Screenshot(const std::string& name) {
    const QString path = QString::fromStdString("protect_screen_" + GetParam() + "_" + name + ".png");
    EXPECT_TRUE(screen_->grab().save(path, "PNG")) << path.toStdString();
  }
  // "Add folder" with Qt's folder dialog, which opens at the mount point:
  // the folder's name typed into its name field, then Enter, as a user does.
  // With `refused`, the program's message box must follow; its caption and
  // text are checked and its button pressed with Enter.
  void AddFolderThroughTheDialog(const std::string& name, const std::string& path, bool refused = false) {
    bool typed = false;
    bool boxSeen = false;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (auto* box = dynamic_cast<MessageBoxDialog*>(modal); box != nullptr && refused && !boxSeen) {
        boxSeen = true;
        EXPECT_EQ(box->windowTitle(), QString::fromStdU16String(LoadUiString(10643)));
        // Text 10333 with the partition's name and mount point (the box
        // wraps it in its markup).
        const std::string text = box->Template().params.messageText.toStdString();
        EXPECT_NE(text.find("(" + root_ + ")"), std::string::npos) << text;
        for (const char* words : {"You", "currently", "protecting", "partition", "cannot", "now."})
          EXPECT_NE(text.find(words), std::string::npos) << text;
        ASSERT_EQ(box->Template().buttons.size(), 1u);
        EXPECT_EQ(box->Template().buttons[0].window->text(), QString::fromStdU16String(LoadUiString(10150)));
        QTest::keyClick(box, Qt::Key_Return);
        return;
      }
      // Never wait for ever on a window that took no answer.
      if (modal != nullptr && (dialog == nullptr || waited.elapsed() > 20000)) {
        ADD_FAILURE() << "a window stayed open: " << modal->metaObject()->className() << " "
                      << modal->windowTitle().toStdString();
        if (auto* other = qobject_cast<QDialog*>(modal)) other->done(0);
        poll.stop();
        return;
      }
      if (dialog == nullptr || typed) return;
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (field == nullptr || !field->isVisible()) return;
      typed = true;
      field->setFocus();
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, QString::fromStdString(name));
      QTest::keyClick(field, Qt::Key_Return);
      // A completer may take the first Enter; a second one chooses.
      QTimer::singleShot(300, dialog, [dialog] {
        if (dialog->isVisible()) {
          QTest::keyClick(dialog, Qt::Key_Return);
        }
      });
    });
    poll.start(50);
    // Qt's own folder dialog, as the screen opens it; what it answered is
    // kept for the report.
    screen_->SetFolderPicker([this](QWidget* owner, const QString& title, const QString& start) {
      chosen_ = QFileDialog::getExistingDirectory(owner, title, start,
                                                  QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
      std::printf("the folder dialog answered %s\n", qPrintable(chosen_));
      return chosen_;
    });
    Click(ProtectButton::kAddFolder);
    poll.stop();
    EXPECT_TRUE(typed) << "the folder dialog did not appear";
    EXPECT_EQ(chosen_.toStdString(), path);
    EXPECT_EQ(boxSeen, refused);
  }

  VaultdTestVolume disk_{"protect-screen-e2e"};
  ScopedEnvironment socketForQxscan_{"QUARNEX_VAULTD_SOCKET", disk_.socket()};
  std::string root_;
  bool ntfs_ = false;
  ChildProcess* vaultd_ = nullptr;  // disk_'s, while it runs
  std::unique_ptr<CService> service_;
  std::unique_ptr<HeadlessScan> scan_;
  CPart* part_ = nullptr;
  PlainProtectScreenHost host_;
  std::unique_ptr<ScreenView> view_;
  std::unique_ptr<CProtectScreen> screen_;
  QString chosen_;
};

TEST_P(ProtectScreenEndToEnd, ScreenSetsWhatVaultdKeepsAndBringsBack) {
  Screenshot("closed");
  // Protection on: the configuration came from the default, so it protects
  // the whole volume.
  Click(ProtectButton::kOn);
  ASSERT_TRUE(screen_->Configuration().isActive);
  ASSERT_TRUE(part_->protectionConf.has_value() && part_->protectionConf->isActive);

  // The "/" folder goes, "keep" comes in through the folder dialog.
  Click(ProtectButton::kFoldersHeader);
  MyGridListCtrl* folders = screen_->FoldersGrid();
  ASSERT_EQ(folders->GetItemCount(), 1);
  QRect cell;
  ASSERT_TRUE(folders->GetCellRect(0, 1, LVIR_LABEL, cell));
  QTest::mouseClick(folders->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  Settle();
  Click(ProtectButton::kDeleteFolders);
  EXPECT_EQ(folders->GetItemCount(), 0);
  fs::create_directory(root_ + "/keep");
  // A link on the volume to a folder beside it leads off the volume: the
  // box says so and nothing changes.
  fs::create_directory_symlink(disk_.dir().MakeSubdir("outside"), root_ + "/elsewhere");
  AddFolderThroughTheDialog("elsewhere", root_ + "/elsewhere", true);
  EXPECT_EQ(folders->GetItemCount(), 0);
  AddFolderThroughTheDialog("keep", root_ + "/keep");
  ASSERT_EQ(folders->GetItemCount(), 1);
  EXPECT_EQ(folders->GetItemText(0, 1), QStringLiteral("/keep"));
  Screenshot("folders");

  // The mask "*.tmp", typed; a new mask applies to files.
  Click(ProtectButton::kMasksHeader);
  Click(ProtectButton::kAddMask);
  MyGridListCtrl* masks = screen_->MasksGrid();
  auto* editor = qobject_cast<CGridEditorText*>(masks->GetCellEditor());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "*.tmp");
  QTest::keyClick(editor, Qt::Key_Return);
  Settle();
  const int last = masks->GetItemCount() - 1;
  EXPECT_EQ(masks->GetItemText(last, kMaskText), QStringLiteral("*.tmp"));
  Screenshot("masks");

  // What the volume's settings file holds.
  const std::string pref = ReadPrefPlist(root_);
  EXPECT_NE(pref.find("isActive True\n"), std::string::npos) << pref;
  EXPECT_NE(pref.find("folder /keep\n"), std::string::npos) << pref;
  EXPECT_EQ(pref.find("folder /\n"), std::string::npos) << pref;
  EXPECT_NE(pref.find("pattern *.tmp 1\n"), std::string::npos) << pref;

  // Files written, left to settle, deleted.
  ASSERT_TRUE(WaitUntil([&] { return vaultd_->Error().find("Analyzer ends\n") != std::string::npos; }));
  const std::string kept = RandomBytes(70000, 7);
  const size_t logBefore = vaultd_->Error().size();
  ASSERT_TRUE(WriteFile(root_ + "/keep/a.tmp", RandomBytes(30000, 1)));
  ASSERT_TRUE(WriteFile(root_ + "/keep/b.txt", kept));
  ASSERT_TRUE(WriteFile(root_ + "/c.txt", RandomBytes(40000, 3)));
  ::sync();
  ASSERT_TRUE(WaitUntil([&] { return vaultd_->Error().find("insert entry /keep/b.txt (rs:1)", logBefore) != std::string::npos; }))
      << vaultd_->Error();
  const VaultInfo settled = Counts();
  fs::remove(root_ + "/keep/a.tmp");
  fs::remove(root_ + "/keep/b.txt");
  fs::remove(root_ + "/c.txt");
  ::sync();
  ASSERT_TRUE(WaitUntil([&] { return Counts().deletedFiles >= settled.deletedFiles + 1; })) << vaultd_->Error();
  // The analyzer's merge window has passed for every deletion.
  std::this_thread::sleep_for(4s);
  screen_->Refresh();
  Settle();
  EXPECT_EQ(screen_->Statistics().deletedFiles, 1u);

  const std::string out = disk_.dir().MakeSubdir("out");
  const CommandResult recovered = RunQxscan(QXSCAN_PATH, {"protected", root_, "--out", out}, 300);
  EXPECT_EQ(recovered.exitCode, 0) << recovered.Describe();
  EXPECT_EQ(Md5OfFile(out + "/keep/b.txt"), Md5Hex(kept));
  EXPECT_FALSE(fs::exists(out + "/keep/a.tmp"));
  EXPECT_FALSE(fs::exists(out + "/c.txt"));
  EXPECT_EQ(recovered.out.find("a.tmp"), std::string::npos) << recovered.out;
  EXPECT_EQ(recovered.out.find("c.txt"), std::string::npos) << recovered.out;

  // "Reset Storage": the counts shown once the service's answer refreshed
  // the screen, and nothing left to bring back.
  Click(ProtectButton::kResetStorage);
  EXPECT_TRUE(WaitUntil([&] { return screen_->Statistics().deletedFiles == 0; }));
  const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", root_}, 300);
  EXPECT_TRUE(listing.Ok()) << listing.Describe();
  for (const auto& row : SplitTsv(listing.out)) EXPECT_NE(row.front(), "3") << listing.out;

  // The gallery's page of the same volume, as a person looks at it, in each
  // section state.
  for (const char* section : {"", "folders", "masks"}) {
    const std::string shot = "protect_gallery_" + GetParam() + "_" + (*section ? section : "closed") + ".png";
    std::vector<std::string> command{GALLERY_PATH, "--page", "protection", "--volume", root_, "--screenshot", shot};
    if (*section) command.insert(command.end() - 2, {"--section", section});
    const CommandResult gallery = RunCommand(command);
    EXPECT_TRUE(gallery.Ok()) << gallery.Describe();
    QImage image(QString::fromStdString(shot));
    EXPECT_EQ(image.size(), QSize(980, 600)) << shot;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50) << shot << " looks blank";
  }

  // OFF.
  Click(ProtectButton::kOff);
  EXPECT_FALSE(screen_->Configuration().isActive);
  const std::string off = ReadPrefPlist(root_);
  EXPECT_NE(off.find("isActive False\n"), std::string::npos) << off;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ProtectScreenEndToEnd, ::testing::Values("ext4", "ntfs"),
                         [](const auto& info) { return info.param; });

// The screen left open while vaultd is stopped and started again behind its
// back (as the administrator or the system does): within its refresh it says
// the service is not running, with no switch lit and no settings, and the
// menus are told; then, started again, it shows the volume's settings as the
// service holds them. Protection goes on first through the screen's ON,
// clicked by the X server.
class ProtectScreenServiceComesAndGoes : public ProtectScreenEndToEnd {};

TEST_P(ProtectScreenServiceComesAndGoes, TheScreenShowsTheServicesRealState) {
  screen_->SetCountsInterval(200);
  const QPoint on =
      screen_->Button(ProtectButton::kOn)->mapToGlobal(screen_->Button(ProtectButton::kOn)->rect().center());
  if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    const CommandResult clicked =
        RunCommand({"xdotool", "mousemove", std::to_string(on.x()), std::to_string(on.y()), "click", "1"});
    ASSERT_TRUE(clicked.Ok()) << clicked.Describe();
    ASSERT_TRUE(WaitUntil([&] { return screen_->Configuration().isActive != 0 && !screen_->Busy(); }));
  } else {
    Click(ProtectButton::kOn);
  }
  ASSERT_TRUE(screen_->Configuration().isActive);
  ASSERT_EQ(screen_->ServiceState(), CProtectScreen::ServiceShown::kRunning);
  Screenshot("service_running");
  const int menuUpdates = host_.menuUpdates;

  // Stopped: within the screen's refresh it says so.
  disk_.StopVaultd(SIGTERM, kBound);
  vaultd_ = nullptr;
  const auto waitFor = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      Settle();
      QTest::qWait(20);
    }
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return screen_->ServiceState() == CProtectScreen::ServiceShown::kStopped; }))
      << "the screen still shows the stopped service as running";
  EXPECT_FALSE(screen_->Configuration().isActive);
  EXPECT_FALSE(part_->protectionConf.has_value());
  EXPECT_GT(host_.menuUpdates, menuUpdates);
  Screenshot("service_stopped");

  // Started again: the volume's settings as the service keeps them.
  ASSERT_TRUE(disk_.StartVaultd(VAULTD_PATH, kBound));
  vaultd_ = &disk_.vaultd();
  const int stoppedUpdates = host_.menuUpdates;
  ASSERT_TRUE(waitFor([&] {
    return screen_->ServiceState() == CProtectScreen::ServiceShown::kRunning && !screen_->Busy() &&
           screen_->Configuration().isActive;
  })) << "the screen still shows the started service as not running";
  ASSERT_TRUE(part_->protectionConf.has_value());
  EXPECT_TRUE(part_->protectionConf->isActive);
  EXPECT_GT(host_.menuUpdates, stoppedUpdates);
  Screenshot("service_started_again");
}

INSTANTIATE_TEST_SUITE_P(Volumes, ProtectScreenServiceComesAndGoes, ::testing::Values("ext4"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qx::test
