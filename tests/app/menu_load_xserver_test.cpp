// "Load scanning session" from the main menu in a real X server (Xvfb,
// openbox), as a user does it: xdotool clicks the menu button and the menu's
// item, the path goes into Qt's open dialog and xdotool presses Return. The
// saved scan was made on a disk image that is not attached: when the image
// is still where it was (beside the saved scan) it is attached and the scan
// opens; when it is gone a box names what is needed and its size, and its
// OK is clicked. Screenshots kept in QX_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <filesystem>
#include <string>

#include "app/main/main_frame.h"
#include "main_frame_xserver.h"
#include "scancontrol/ui/known_images.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/text/size_text.h"
#include "tests/support/support.h"
#include "uikit/controls/sys_button.h"
#include "uikit/msgbox/message_box_dialog.h"

namespace qx {
namespace {

test::FixtureStatus MakeSmallFat(const std::string& folder) {
  test::FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16ull << 20;
  options.label = "CARD";
  return test::MakeFatImage(
      folder + "/card.img", options,
      {{"Notes/first.txt", std::string(3000, 'f')}, {"Notes/second.txt", std::string(900, 's')}});
}

void ClickAt(const QPoint& global) {
  Xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// Plays the user's part in the nested loops the command opens (the menu,
// the open dialog, a box): each step once, as it appears.
class UserScript {
 public:
  UserScript(CMainFrame& window, QString scan) : window_(window), scan_(std::move(scan)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(20);
  }
  bool menuChosen = false, pathGiven = false;
  QString boxCaption, boxText;

 private:
  void Look() {
    if (busy_) return;
    busy_ = true;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        menu == window_.MainMenu() && !menuChosen) {
      QAction* load = window_.MenuAction(menu, 1011);
      if (load && menu->isVisible()) {
        menuChosen = true;
        ClickAt(menu->mapToGlobal(menu->actionGeometry(load).center()));
      }
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); dialog && !pathGiven) {
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name && dialog->isVisible() && name->isVisible()) {
        pathGiven = true;
        name->setFocus();
        name->setText(scan_);
        Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
      }
    }
    if (auto* box = dynamic_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
        box && box->isVisible() && boxCaption.isEmpty() && !box->Template().buttons.empty()) {
      QTest::qWait(300);
      boxCaption = box->windowTitle();
      boxText = box->Template().params.messageText;
      Screenshot(*box, QStringLiteral("menu-load-image-needed-box.png"));
      QWidget* ok = box->Template().buttons.front().window;
      ClickAt(ok->mapToGlobal(ok->rect().center()));
    }
    busy_ = false;
  }

  CMainFrame& window_;
  QString scan_;
  QTimer timer_;
  bool busy_ = false;
};

void OpenMainMenu(CMainFrame& window) {
  CSysButton* menuButton = nullptr;
  for (CSysButton* button : window.findChildren<CSysButton*>())
    if (button->Kind() == CSysButton::kMainMenu) menuButton = button;
  ASSERT_NE(menuButton, nullptr);
  ClickAt(menuButton->mapToGlobal(menuButton->rect().center()));
}

class MenuLoadXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServerWithXdotool()) GTEST_SKIP() << "needs the xcb platform (an X server) and xdotool";
    std::string fixture;
    QX_REQUIRE_FIXTURE(test::CachedFixture("menu-load-card", MakeSmallFat, fixture));
    // The image and its saved scan side by side in a folder of this run:
    // the scan knows its image by the path it had.
    image_ = folder_.File("card.img");
    std::filesystem::copy_file(fixture + "/card.img", image_);
    scan_ = folder_.File("card.qxwscan");
    ASSERT_NO_FATAL_FAILURE(SaveSampleScan(image_, scan_));
    window_ = StartWindow(tray_);
    for (const auto& disk : window_->Drives().allDisks) ASSERT_FALSE(disk->isImage);
  }
  void TearDown() override {
    if (window_) window_->SetUiMode(kModeNoDrive);
  }

  test::TempDir folder_{"qx-menu-load"};
  std::string image_, scan_;
  test::FakeTray tray_;
  std::unique_ptr<CMainFrame> window_;
};

TEST_F(MenuLoadXServer, TheImageBesideTheSavedScanIsAttachedAndTheScanOpens) {
  UserScript user(*window_, QString::fromStdString(scan_));
  ASSERT_NO_FATAL_FAILURE(OpenMainMenu(*window_));
  EXPECT_TRUE(QTest::qWaitFor([&] { return user.pathGiven; }, 10000)) << "menu chosen " << user.menuChosen;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window_->State().Mode() == kModeResults && window_->View().Results().ListedFileCount() > 0;
      },
      15000))
      << "box: " << user.boxCaption.toStdString() << " " << user.boxText.toStdString();
  EXPECT_TRUE(window_->Drives().HasDiskImage(image_));
  EXPECT_TRUE(user.boxCaption.isEmpty()) << user.boxCaption.toStdString();
  Screenshot(*window_, QStringLiteral("menu-load-image-found.png"));
}

TEST_F(MenuLoadXServer, AGoneImageIsNamedWithItsSize) {
  // Noted as the window notes an image it attaches (the day the scan was
  // made), then gone from there.
  RememberAttachedImage(image_);
  const uint64_t size = std::filesystem::file_size(image_);
  std::filesystem::remove(image_);
  UserScript user(*window_, QString::fromStdString(scan_));
  ASSERT_NO_FATAL_FAILURE(OpenMainMenu(*window_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !user.boxCaption.isEmpty(); }, 15000))
      << "menu chosen " << user.menuChosen << ", path given " << user.pathGiven;
  EXPECT_EQ(user.boxCaption.toStdString(), "Disk image needed");
  EXPECT_TRUE(user.boxText.contains(QStringLiteral("card.qxwscan"))) << user.boxText.toStdString();
  EXPECT_TRUE(user.boxText.contains(QString::fromStdString(image_))) << user.boxText.toStdString();
  EXPECT_TRUE(user.boxText.contains(QString::fromStdU16String(FormatSizeText(size))))
      << user.boxText.toStdString();
  EXPECT_FALSE(user.boxText.contains(QStringLiteral("offline"))) << user.boxText.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
  EXPECT_NE(window_->State().Mode(), kModeResults);
}

}  // namespace
}  // namespace qx
