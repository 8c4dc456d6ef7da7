// The preview popup on its own: the placement, hit-zone and fit rules as
// tables, then the live popup over a preview block whose decoding is done in
// process, probed pixel by pixel (title bar, accent line, close button under
// hover and press, picture, placeholder panel) and driven by QTest's mouse.
#include "app/preview/preview_block.h"
#include "app/preview/preview_popup.h"
#include "uikit/base/skin_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <atomic>
#include <cstring>

namespace qx::preview {
namespace {

TEST(PreviewPopupRules, PlacementTakesTheRightQuarterAndHalfTheHeightOnTheScreen) {
  const struct {
    QRect available;
    QRect expected;
  } cases[] = {
      {QRect(0, 0, 1920, 1080), QRect(1440, 108, 480, 540)},
      // A panel on the left and one on top: the origin moves with them.
      {QRect(100, 30, 1600, 900), QRect(1300, 120, 400, 450)},
      {QRect(0, 0, 1281, 1023), QRect(960, 102, 321, 511)},
      // A quarter narrower than the popup's least width: moved left to stay
      // on the screen, not hanging over its right edge.
      {QRect(0, 0, 640, 480), QRect(440, 48, 200, 250)},
      // A short screen on the right of another: moved up to stay on it.
      {QRect(1920, 0, 1024, 260), QRect(2688, 10, 256, 250)},
      // A screen smaller than the popup's least size: cut to it.
      {QRect(0, 0, 150, 200), QRect(0, 0, 150, 200)},
  };
  for (const auto& c : cases) EXPECT_EQ(PopupPlacement(c.available), c.expected) << c.available.width();
}

TEST(PreviewPopupRules, HitZonesOfA300By400Popup) {
  const QSize size(300, 400);
  const struct {
    QPoint at;
    PopupZone zone;
  } cases[] = {
      {{0, 0}, PopupZone::kTopLeft},       {{7, 7}, PopupZone::kTopLeft},
      {{3, 200}, PopupZone::kLeft},        {{2, 395}, PopupZone::kBottomLeft},
      {{299, 0}, PopupZone::kTopRight},    {{292, 200}, PopupZone::kRight},
      {{291, 200}, PopupZone::kClient},
      {{296, 399}, PopupZone::kBottomRight}, {{150, 3}, PopupZone::kTop},
      {{150, 396}, PopupZone::kBottom},    {{150, 8}, PopupZone::kCaption},
      {{150, 30}, PopupZone::kCaption},    {{150, 31}, PopupZone::kClient},
      // The close button: x from right - 20 to right - 11, y from 10 to 19.
      {{280, 10}, PopupZone::kClose},      {{289, 19}, PopupZone::kClose},
      {{279, 15}, PopupZone::kCaption},    {{290, 15}, PopupZone::kCaption},
      {{285, 9}, PopupZone::kCaption},     {{285, 20}, PopupZone::kCaption},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PopupHitZone(c.at, size), c.zone) << c.at.x() << "," << c.at.y();
}

TEST(PreviewPopupRules, PicturesAreEnlargedFourTimesOrFittedAndCentred) {
  const QRect area(0, 31, 400, 400);
  const struct {
    const char* what;
    QSize picture;
    QRect expected;
  } cases[] = {
      {"a 16 x 16 icon is shown 64 x 64", QSize(16, 16), QRect(168, 199, 64, 64)},
      {"99 x 99: still under a quarter", QSize(99, 99), QRect(2, 33, 396, 396)},
      {"100 x 100: a quarter exactly is fitted", QSize(100, 100), QRect(0, 31, 400, 400)},
      {"wide: full width", QSize(800, 200), QRect(0, 181, 400, 100)},
      {"tall: full height", QSize(200, 800), QRect(150, 31, 100, 400)},
      {"small but wide: fitted, not enlarged", QSize(150, 20), QRect(0, 204, 400, 53)},
      {"width 0: nothing drawn", QSize(0, 50), QRect()},
      {"height 0: nothing drawn", QSize(50, 0), QRect()},
      {"a picture of 1 x 10000 keeps a pixel", QSize(10000, 1), QRect(0, 230, 400, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PreviewPictureRect(c.picture, area), c.expected);
  }
  EXPECT_EQ(PreviewPictureRect(QSize(16, 16), QRect(0, 0, 0, 0)), QRect());
}

TEST(PreviewPopupRules, LongPathsKeepTheirLastComponent) {
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  const QString path = QStringLiteral("\\Lost files\\DCIM\\100CANON\\holidays in the mountains\\IMG_0042.JPG");
  const QString fits = ElidePreviewPath(path, metrics, 100000);
  EXPECT_EQ(fits, path);
  const int width = metrics.horizontalAdvance(QStringLiteral("\\Lost files...\\IMG_0042.JPG")) + 2;
  const QString cut = ElidePreviewPath(path, metrics, width);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("...\\IMG_0042.JPG"))) << cut.toStdString();
  EXPECT_TRUE(cut.startsWith(QStringLiteral("\\Lost"))) << cut.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(cut), width);
  // A last component too wide alone is cut at its end.
  const QString narrow = ElidePreviewPath(path, metrics, 40);
  EXPECT_LE(metrics.horizontalAdvance(narrow), 40);
  EXPECT_TRUE(ElidePreviewPath(path, metrics, 0).isEmpty());
}

// A found object as the callbacks see it.
struct FakeObject {
  std::string name;
  std::uint64_t size = 0;
  bool folder = false;
  QColor colour;
  QSize picture;
};

PreviewReadCallbacks FakeReads() {
  PreviewReadCallbacks read;
  read.openReader = [](void* object) -> PreviewReader {
    return [object](std::uint64_t, void* buffer, std::uint32_t length, std::uint32_t* got, ErrorState*) {
      // The bytes carry which object they are, for the decode below.
      std::memset(buffer, 0, length);
      std::memcpy(buffer, &object, std::min<std::size_t>(sizeof object, length));
      *got = length;
      return true;
    };
  };
  read.getSize = [](void* object) { return static_cast<FakeObject*>(object)->size; };
  read.getName = [](void* object) { return static_cast<FakeObject*>(object)->name; };
  read.isFolder = [](void* object) { return static_cast<FakeObject*>(object)->folder; };
  return read;
}

// The picture of each object: its size filled with its colour (none for an
// empty size).
QImage FakeDecode(PreviewSource& source, const std::string&, QSize, const std::atomic<bool>*) {
  FakeObject* object = nullptr;
  const std::vector<std::uint8_t> bytes = source.ReadAll();
  if (bytes.size() >= sizeof object) std::memcpy(&object, bytes.data(), sizeof object);
  if (!object || object->picture.isEmpty()) return {};
  QImage image(object->picture, QImage::Format_ARGB32_Premultiplied);
  image.fill(object->colour);
  return image;
}

QImage SolidImage(QSize size, QColor colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return image;
}

class LivePopup : public ::testing::Test {
 protected:
  void SetUp() override {
    PreviewPopupOptions options;
    options.decode = FakeDecode;
    options.decodeDelay = std::chrono::milliseconds(0);
    owner_ = std::make_unique<QWidget>();
    block_ = InitPreviewPopup(owner_.get(), FakeReads(), options);
    block_->StartLoop();
    popup_ = block_->Popup();
    ASSERT_NE(popup_, nullptr);
    popup_->resize(300, 400);
  }
  void TearDown() override {
    block_.reset();
    owner_.reset();
  }

  // Asks for `object` and waits until the popup paints its job.
  QImage Show(FakeObject& object) {
    EXPECT_TRUE(requestPreview__pv_popup(*block_, &object));
    EXPECT_TRUE(QTest::qWaitFor([&] {
      const auto current = block_->Loop().Current();
      return current && current->name == object.name;
    }, 5000));
    QApplication::processEvents();
    return popup_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Stand-ins for the skin's pictures, so that each is told by its colour.
  ScopedSkinImage normal_{kCloseNormalImage, SolidImage(QSize(10, 10), QColor(255, 0, 0))};
  ScopedSkinImage pressed_{kClosePressedImage, SolidImage(QSize(10, 10), QColor(0, 255, 0))};
  ScopedSkinImage hover_{kCloseHoverImage, SolidImage(QSize(10, 10), QColor(0, 0, 255))};
  ScopedSkinImage placeholder_{kPlaceholderImage, SolidImage(QSize(128, 128), QColor(255, 255, 0))};
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<PreviewBlock> block_;
  pv_popup_t* popup_ = nullptr;
};

TEST_F(LivePopup, TitleBarAccentAndPictureFourTimesLargerCentred) {
  FakeObject icon{"\\DCIM\\icon.ico", 600, false, QColor(200, 40, 30), QSize(16, 16)};
  const QImage shot = Show(icon);
  ASSERT_TRUE(popup_->isVisible());
  EXPECT_TRUE(popup_->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(shot.pixel(40, 5), kPopupBackground);
  EXPECT_EQ(shot.pixel(40, 28), kPopupBackground);
  EXPECT_EQ(shot.pixel(40, 29), kPopupAccent);
  EXPECT_EQ(shot.pixel(40, 30), kPopupAccent);
  // The title's text is drawn in its colour somewhere along the bar.
  int titlePixels = 0;
  for (int y = 3; y < 29; ++y)
    for (int x = 10; x < 270; ++x) titlePixels += shot.pixel(x, y) == kPopupTitleText;
  EXPECT_GT(titlePixels, 10);
  // 16 x 16 in 300 x 369: 64 x 64 centred in the area under the title bar.
  const QRect picture(118, 31 + 152, 64, 64);
  EXPECT_EQ(shot.pixel(picture.center()), qRgb(200, 40, 30));
  EXPECT_EQ(shot.pixel(picture.topLeft()), qRgb(200, 40, 30));
  EXPECT_EQ(shot.pixel(picture.bottomRight()), qRgb(200, 40, 30));
  EXPECT_EQ(shot.pixel(picture.left() - 1, picture.center().y()), kPopupBackground);
  EXPECT_EQ(shot.pixel(picture.right() + 1, picture.center().y()), kPopupBackground);
  EXPECT_EQ(shot.pixel(picture.center().x(), picture.bottom() + 1), kPopupBackground);
  // The worker scaled it for the popup already: painting only copies.
  EXPECT_EQ(block_->Loop().Current()->fitted.size(), QSize(64, 64));
  // Resized, the popup scales it itself, and the next picture is fitted to
  // the new size.
  popup_->resize(200, 250);
  QApplication::processEvents();
  const QImage smaller = popup_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(smaller.pixel(100, 31 + 109), qRgb(200, 40, 30));
  FakeObject again{"\\DCIM\\icon2.ico", 600, false, QColor(30, 40, 200), QSize(40, 40)};
  Show(again);
  EXPECT_EQ(block_->Loop().Current()->fitted.size(), QSize(160, 160));
}

TEST_F(LivePopup, FolderAndEmptyFileShowThePlaceholderWithTheirText) {
  FakeObject folder{"\\DCIM", 0, true, {}, {}};
  FakeObject empty{"\\empty.jpg", 0, false, {}, {}};
  FakeObject broken{"\\broken.jpg", 5000, false, {}, {}};  // read, but no picture
  const QImage folderShot = Show(folder);
  const QImage emptyShot = Show(empty);
  const QImage brokenShot = Show(broken);
  // The placeholder centred in the area, the text 5 to 34 pixels under it.
  const QRect image(86, 31 + 120, 128, 128);
  const QRect text(10, image.bottom() + 6, 280, 29);
  const auto whitePixels = [&](const QImage& shot) {
    int count = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
      for (int x = text.left(); x <= text.right(); ++x) count += qGray(shot.pixel(x, y)) > 200;
    return count;
  };
  for (const QImage* shot : {&folderShot, &emptyShot, &brokenShot}) {
    EXPECT_EQ(shot->pixel(image.center()), qRgb(255, 255, 0));
    EXPECT_EQ(shot->pixel(image.left() - 1, image.center().y()), kPopupBackground);
    EXPECT_GT(whitePixels(*shot), 40);
  }
  // "It's a folder" and "Preview not available" are not the same text; an
  // empty file and one without a picture say the same.
  EXPECT_NE(folderShot.copy(text), emptyShot.copy(text));
  EXPECT_EQ(emptyShot.copy(text), brokenShot.copy(text));
}

TEST_F(LivePopup, CloseButtonImagesFollowHoverAndPressAndAReleaseHides) {
  FakeObject photo{"\\photo.jpg", 5000, false, QColor(10, 120, 10), QSize(300, 200)};
  Show(photo);
  const QPoint button(popup_->width() - 15, 15);
  const auto closeColour = [&] {
    QApplication::processEvents();
    return popup_->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(button);
  };
  EXPECT_EQ(popup_->CloseImageId(), kCloseNormalImage);
  EXPECT_EQ(closeColour(), qRgb(255, 0, 0));
  QTest::mouseMove(popup_, button);
  EXPECT_TRUE(QTest::qWaitFor([&] { return popup_->CloseHovered(); }, 2000));
  EXPECT_EQ(popup_->CloseImageId(), kCloseHoverImage);
  EXPECT_EQ(closeColour(), qRgb(0, 0, 255));
  QTest::mousePress(popup_, Qt::LeftButton, {}, button);
  EXPECT_TRUE(popup_->ClosePressed());
  EXPECT_EQ(popup_->CloseImageId(), kClosePressedImage);
  EXPECT_EQ(closeColour(), qRgb(0, 255, 0));
  // Pressed but moved off: the hover image goes, a release there keeps the
  // popup.
  QTest::mouseMove(popup_, QPoint(100, 15));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !popup_->CloseHovered(); }, 2000));
  EXPECT_EQ(popup_->CloseImageId(), kCloseNormalImage);
  QTest::mouseRelease(popup_, Qt::LeftButton, {}, QPoint(100, 15));
  EXPECT_TRUE(popup_->isVisible());
  EXPECT_FALSE(popup_->ClosePressed());
  // Pressed and released on the button: hidden, as the close command does.
  bool closed = false;
  QObject::connect(popup_, &pv_popup_t::closedByUser, [&] { closed = true; });
  QTest::mouseMove(popup_, button);
  QTest::mousePress(popup_, Qt::LeftButton, {}, button);
  QTest::mouseRelease(popup_, Qt::LeftButton, {}, button);
  EXPECT_FALSE(popup_->isVisible());
  EXPECT_TRUE(closed);
  // A release on the button without a press there does nothing.
  FakeObject again{"\\again.jpg", 5000, false, QColor(10, 10, 120), QSize(30, 20)};
  const QImage shot = Show(again);
  EXPECT_TRUE(popup_->isVisible());  // a new request shows it again
  QTest::mouseRelease(popup_, Qt::LeftButton, {}, button);
  EXPECT_TRUE(popup_->isVisible());
  EXPECT_EQ(shot.pixel(150, 31 + 184), qRgb(10, 10, 120));
}

TEST_F(LivePopup, StoppingHidesThePopupAndDropsLaterRequests) {
  FakeObject photo{"\\photo.jpg", 5000, false, QColor(10, 120, 10), QSize(30, 20)};
  Show(photo);
  ASSERT_TRUE(popup_->isVisible());
  block_->StopLoop();
  EXPECT_FALSE(popup_->isVisible());
  EXPECT_EQ(block_->Loop().LiveJobs(), 0);
  EXPECT_FALSE(requestPreview__pv_popup(*block_, &photo));
  EXPECT_FALSE(popup_->isVisible());
  block_->StartLoop();
  Show(photo);
  EXPECT_TRUE(popup_->isVisible());
  EXPECT_GE(popup_->width(), kPopupMinimumSize.width());
  EXPECT_EQ(popup_->minimumSize(), kPopupMinimumSize);
}

}  // namespace
}  // namespace qx::preview
