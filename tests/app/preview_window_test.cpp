// The main window previewing found files through the real popup and the
// real helper: a FAT32 image made by mkfs.vfat and mtools with a JPEG, a PNG
// and a folder, the JPEG deleted, quick-scanned; each found object is asked
// for as a user does (Enter on its row, then the selection moving while the
// popup is shown) and the popup must show its picture or the placeholder.
// Offscreen the popup's own rendering is probed; under Xvfb (the suite's
// second pass, xvfb_suite.sh) the screen itself is grabbed, probed (title
// bar, accent line, picture centre) and kept as screenshots in
// QX_SCREENSHOT_DIR for a person to look at; there the window manager also
// resizes the shown popup (xdotool) and the picture must refit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "app/main/main_frame.h"
#include "app/preview/preview_popup.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/app/preview_window_support.h"
#include "tests/support/support.h"

namespace qx {
namespace {

const QRgb kJpegColour = qRgb(200, 40, 30);
const QRgb kPngColour = qRgb(30, 60, 200);

test::FixtureStatus MakePictureFat(const std::string& folder) {
  test::TempDir staging("qx-preview-fat");
  for (const auto& [file, colour] : {std::pair{"photo.jpg", "xc:rgb(200,40,30)"}, {"pic.png", "xc:rgb(30,60,200)"}}) {
    const test::CommandResult made = test::RunCommand({"convert", "-size", "640x480", colour, staging.File(file)});
    if (!made.Ok()) return test::FixtureStatus::Unavailable("convert: " + made.Describe());
  }
  test::FatOptions options;
  options.sizeBytes = 40u << 20;
  const std::string image = folder + "/fat32.img";
  test::FixtureStatus made = test::MakeFatImage(image, options,
                                                {{"photo.jpg", test::ReadFile(staging.File("photo.jpg"))},
                                                 {"pic.png", test::ReadFile(staging.File("pic.png"))},
                                                 {"DCIM/note.txt", "a note kept beside the pictures\n"}});
  if (!made.ok()) return made;
  return test::DeleteFatFiles(image, {"photo.jpg"});
}

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder;
    QX_REQUIRE_FIXTURE(test::CachedFixture("preview-fat32-pictures", MakePictureFat, folder));
    image_ = folder + "/fat32.img";
    md5_ = test::Md5OfFile(image_);
    opened_ = test::OpenImage(image_);
    ASSERT_TRUE(opened_->fs) << opened_->error;
    files_ = test::QuickScanAll(*opened_->fs, /*includeExisting=*/true);

    window_ = test::ShownWindowWithRealPreview();
    ASSERT_NE(window_, nullptr);
    part_.displayName = u"Card";
    part_.size = 40ull << 20;
    window_->State().SelectPartition(&part_, part_.displayName, part_.size, opened_->fs.get());
    auto result = std::make_unique<CScannerRezult>();
    result->kind = ScanKindQuick;
    for (auto& file : files_) {
      const std::string path = test::PathOf(*file);
      if (path.ends_with(".jpg")) jpeg_ = file.get();
      if (path.ends_with("pic.png")) png_ = file.get();
      result->AppendFile(std::move(file));
    }
    files_.clear();
    window_->State().SetCurrentResult(std::move(result));
    window_->SetUiMode(kModeResults);
    window_->RebuildResultsList();
    popup_ = window_->findChild<preview::pv_popup_t*>(QStringLiteral("previewPopup"));
  }
  void TearDown() override {
    if (window_) window_->SetUiMode(kModeNoDrive);
    window_.reset();
    opened_.reset();
    // Nothing was ever written to the disk being looked at.
    if (!image_.empty()) {
      EXPECT_EQ(test::Md5OfFile(image_), md5_);
    }
  }

  // The row of `object`, wherever it lies: a quick scan lists its existing
  // and its deleted files below two group folders, opened here on the way.
  QModelIndex RowOf(CAbstract* object) {
    ColumnTreeModel* model = window_->ResultsTree()->Model();
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
      const QModelIndex parent = pending.back();
      pending.pop_back();
      if (parent.isValid()) {
        window_->ResultsTree()->Tree()->expand(parent);
        if (!QTest::qWaitFor([&] { return model->rowCount(parent) > 0; }, 5000)) continue;
      }
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const ColumnTreeNode* node = model->NodeOf(index);
        if (node->object == object) return index;
        if (!node->File()) pending.push_back(index);
      }
    }
    return {};
  }

  static bool OnScreen() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

  // The popup as the user sees it: the screen under it under X, its own
  // rendering elsewhere; saved under `name` under X.
  QImage Look(const QString& name) {
    QTest::qWait(OnScreen() ? 300 : 20);
    QApplication::processEvents();
    QImage shot;
    if (OnScreen()) {
      const QRect frame = popup_->frameGeometry();
      shot = popup_->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
      const QString folder = qEnvironmentVariable("QX_SCREENSHOT_DIR", QDir::currentPath());
      QDir().mkpath(folder);
      EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name)) << name.toStdString();
    } else {
      shot = popup_->grab().toImage();
    }
    return shot.convertToFormat(QImage::Format_RGB32);
  }

  std::string image_, md5_;
  std::unique_ptr<test::OpenedImage> opened_;
  std::vector<std::unique_ptr<CAbstractFile>> files_;
  CPart part_;
  std::unique_ptr<CMainFrame> window_;
  CAbstractFile* jpeg_ = nullptr;
  CAbstractFile* png_ = nullptr;
  preview::pv_popup_t* popup_ = nullptr;
};

bool Near(QRgb got, QRgb want, int tolerance) {
  return std::abs(qRed(got) - qRed(want)) <= tolerance && std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
         std::abs(qBlue(got) - qBlue(want)) <= tolerance;
}

TEST_F(PreviewWindow, EachFoundObjectOfAFat32ImageIsPreviewedInThePopup) {
  ASSERT_NE(popup_, nullptr) << "the main window made no preview popup";
  ASSERT_NE(jpeg_, nullptr) << "the deleted JPEG was not found";
  ASSERT_NE(png_, nullptr);
  EXPECT_EQ(jpeg_->deleted, 1);
  CAbstractFolder* dcim = window_->View().Results().FindFolder(u"\\Existing files\\DCIM");
  ASSERT_NE(dcim, nullptr);
  EXPECT_FALSE(popup_->isVisible());

  CCustomTreeChildCtrl* tree = window_->ResultsTree()->Tree();
  tree->setFocus();
  // The popup is hidden: moving the selection asks for nothing.
  tree->setCurrentIndex(RowOf(png_));
  QTest::qWait(50);
  EXPECT_FALSE(popup_->isVisible());

  struct Case {
    const char* what;
    CAbstract* object;
    bool picture;
    QRgb colour;
    const char* screenshot;
  } cases[] = {
      {"the deleted JPEG", jpeg_, true, kJpegColour, "preview_deleted_jpeg.png"},
      {"the PNG", png_, true, kPngColour, "preview_png.png"},
      {"the folder", dcim, false, 0, "preview_folder.png"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QModelIndex row = RowOf(c.object);
    ASSERT_TRUE(row.isValid());
    tree->setCurrentIndex(row);
    // Enter asks for the first preview; then the shown popup follows the
    // selection by itself.
    if (first) QTest::keyClick(tree, Qt::Key_Return);
    first = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible(); }, 3000));
    // Shown without taking the focus from the window (the offscreen
    // platform activates whatever is shown; the X server tells).
    EXPECT_TRUE(popup_->testAttribute(Qt::WA_ShowWithoutActivating));
    if (OnScreen()) {
      EXPECT_NE(QGuiApplication::focusWindow(), popup_->windowHandle());
    }
    // The picture (or the placeholder) replaces what was shown within the
    // quiet spell, the helper's time and a repaint.
    const QRect area(0, preview::kPopupTitleHeight, popup_->width(), popup_->height() - preview::kPopupTitleHeight);
    const QPoint centre = area.center();
    QImage shot;
    const bool shown = QTest::qWaitFor([&] {
      shot = popup_->grab().toImage().convertToFormat(QImage::Format_RGB32);
      const QRgb at = shot.pixel(centre);
      return c.picture ? Near(at, c.colour, 16) : at != preview::kPopupBackground;
    }, 8000);
    ASSERT_TRUE(shown) << "centre #" << std::hex << shot.pixel(centre);
    shot = Look(QString::fromLatin1(c.screenshot));
    // Title bar, accent line and the centre, as the window system shows them.
    EXPECT_TRUE(Near(shot.pixel(40, 1), preview::kPopupBackground, 2));
    EXPECT_TRUE(Near(shot.pixel(40, 29), preview::kPopupAccent, 2));
    if (c.picture) {
      EXPECT_TRUE(Near(shot.pixel(centre), c.colour, 16));
      // 640 x 480 is fitted to the popup's width, proportions kept.
      const QRect placed = preview::PreviewPictureRect(QSize(640, 480), area);
      EXPECT_TRUE(Near(shot.pixel(placed.left() + 2, placed.center().y()), c.colour, 16));
      EXPECT_TRUE(Near(shot.pixel(centre.x(), placed.top() - 3), preview::kPopupBackground, 2));
    } else {
      // The placeholder with "It's a folder" in white under it.
      int white = 0;
      for (int y = centre.y() + 64 + 5; y < centre.y() + 64 + 34 && y < shot.height(); ++y)
        for (int x = 10; x < shot.width() - 10; ++x) white += qGray(shot.pixel(x, y)) > 200;
      EXPECT_GT(white, 40);
    }
  }

  // The close button hides it; Enter shows it again.
  const QPoint button(popup_->width() - 15, 15);
  QTest::mouseMove(popup_, button);
  QTest::mousePress(popup_, Qt::LeftButton, {}, button);
  QTest::mouseRelease(popup_, Qt::LeftButton, {}, button);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !popup_->isVisible(); }, 2000));
  tree->setCurrentIndex(RowOf(png_));
  QTest::qWait(50);
  EXPECT_FALSE(popup_->isVisible());
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible(); }, 3000));

  // Leaving the results view hides it and stops the loop.
  window_->SetUiMode(kModeNoDrive);
  EXPECT_FALSE(popup_->isVisible());
}

// Enter with no row: the popup comes up (or stays) without a picture, never
// with the picture of a row no longer selected. Under X the key comes from
// xdotool through the window system.
TEST_F(PreviewWindow, EnterOnNoRowShowsThePopupWithoutAPicture) {
  ASSERT_NE(popup_, nullptr);
  ASSERT_NE(jpeg_, nullptr);
  CCustomTreeChildCtrl* tree = window_->ResultsTree()->Tree();
  const bool xdotool = OnScreen() && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
  const auto pressEnter = [&] {
    if (xdotool) {
      window_->activateWindow();
      tree->setFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return tree->hasFocus(); }, 3000));
      QProcess key;
      key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
      ASSERT_TRUE(key.waitForFinished(10000));
      ASSERT_EQ(key.exitCode(), 0);
    } else {
      QTest::keyClick(tree, Qt::Key_Return);
    }
  };
  const QRect area(0, preview::kPopupTitleHeight, popup_->width(),
                   popup_->height() - preview::kPopupTitleHeight);
  const auto centre = [&] {
    return popup_->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(area.center());
  };

  // The deleted JPEG's picture is shown.
  tree->setFocus();
  tree->setCurrentIndex(RowOf(jpeg_));
  ASSERT_NO_FATAL_FAILURE(pressEnter());
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible() && Near(centre(), kJpegColour, 16); }, 8000));

  // No row any more (as after the list was rebuilt): Enter clears it.
  tree->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
  ASSERT_FALSE(tree->currentIndex().isValid());
  ASSERT_NO_FATAL_FAILURE(pressEnter());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Near(centre(), preview::kPopupBackground, 2); }, 3000))
      << "centre #" << std::hex << centre();
  EXPECT_TRUE(popup_->isVisible());
  Look(QStringLiteral("preview_enter_on_no_row.png"));

  // Hidden, Enter on no row shows it again, still empty.
  popup_->hide();
  ASSERT_NO_FATAL_FAILURE(pressEnter());
  EXPECT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible(); }, 3000));
  QTest::qWait(300);  // the helper's time: no picture comes back
  EXPECT_TRUE(Near(centre(), preview::kPopupBackground, 2)) << "centre #" << std::hex << centre();
}

// Under X with a window manager: the popup resized through the window system
// (xdotool asks openbox, as a drag of its border does) fits the picture to
// its new size, proportions kept and centred; the screen is grabbed and kept.
TEST_F(PreviewWindow, PopupResizedByTheWindowManagerRefitsThePicture) {
  if (!OnScreen() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "needs an X server and xdotool (the suite's Xvfb pass)";
  ASSERT_NE(popup_, nullptr);
  ASSERT_NE(jpeg_, nullptr);
  CCustomTreeChildCtrl* tree = window_->ResultsTree()->Tree();
  tree->setFocus();
  tree->setCurrentIndex(RowOf(jpeg_));
  QTest::keyClick(tree, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->isVisible(); }, 3000));
  const auto pictureAt = [&](QPoint point) { return popup_->grab().toImage().pixel(point); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return Near(pictureAt(popup_->rect().center()), kJpegColour, 16); }, 8000));

  // Wider than tall: the picture now binds by height, with the popup's
  // colour beside it where it filled the width before.
  const struct {
    QSize size;
    const char* screenshot;
  } sizes[] = {{QSize(900, 400), "preview_resized_wide.png"}, {QSize(260, 600), "preview_resized_tall.png"}};
  for (const auto& target : sizes) {
    SCOPED_TRACE(target.screenshot);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(popup_->winId()),
                                              QString::number(target.size.width()),
                                              QString::number(target.size.height())});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->size() == target.size; }, 5000))
        << "the popup is " << popup_->width() << " x " << popup_->height();
    const QImage shot = Look(QString::fromLatin1(target.screenshot));
    ASSERT_EQ(shot.size(), target.size);
    const QRect area(0, preview::kPopupTitleHeight, popup_->width(), popup_->height() - preview::kPopupTitleHeight);
    const QRect placed = preview::PreviewPictureRect(QSize(640, 480), area);
    EXPECT_TRUE(Near(shot.pixel(40, 1), preview::kPopupBackground, 2));
    EXPECT_TRUE(Near(shot.pixel(placed.center()), kJpegColour, 16));
    // Its edges where the fit rule puts them for the new size.
    EXPECT_TRUE(Near(shot.pixel(placed.left() + 2, placed.center().y()), kJpegColour, 16));
    EXPECT_TRUE(Near(shot.pixel(placed.right() - 2, placed.center().y()), kJpegColour, 16));
    EXPECT_TRUE(Near(shot.pixel(placed.center().x(), placed.top() + 2), kJpegColour, 16));
    EXPECT_TRUE(Near(shot.pixel(placed.center().x(), placed.bottom() - 2), kJpegColour, 16));
    if (placed.left() > 4) {
      EXPECT_TRUE(Near(shot.pixel(placed.left() - 4, placed.center().y()), preview::kPopupBackground, 2));
    }
    if (placed.top() > area.top() + 4) {
      EXPECT_TRUE(Near(shot.pixel(placed.center().x(), placed.top() - 4), preview::kPopupBackground, 2));
    }
  }
}

}  // namespace
}  // namespace qx
