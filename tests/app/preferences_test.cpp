// The preferences window as a user meets it: the types it shows ticked for a
// stored "ExcludeList", clicks on the check images, Space and the context
// menu chosen with keys, what closing writes, the descriptions resource, its
// pixels; and the end-to-end promise: a type unticked here is not carved by
// the next deep scan of a real image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItemIterator>
#include <set>

#include "app/windows/excluded_types.h"
#include "app/windows/preferences_wnd.h"
#include "app/windows/type_descriptions.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/model/scanner_rezult.h"
#include "platform/text/text_codec.h"
#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/samples.h"
#include "uikit/base/colorref.h"
#include "uikit/base/skin_registry.h"
#include "uikit/controls/qx_tree_ctrl.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

// A missing key and an empty value mean different things: with no key, html and xml start
// unticked, while with an empty string every offered type starts ticked. CarvedKinds reads the
// same key for the scan, so window and scan must agree on it.
const QString kExcludeKey = QStringLiteral("Preferences/ExcludeList");

// Each test gets its own temporary profile, so no list stored by one test reaches another. A test
// ends its window either through CloseAndWait, when it looks at what was written, or with a plain
// delete, when it does not.
class PreferencesTest : public ::testing::Test {
 protected:
  QString ProfilePath() const { return profileFolder_.filePath(QStringLiteral("profile.ini")); }
  // The window over no owner, its tree built from the profile.
  CPreferencesWnd* Open() {
    // The profile and the pointer slot belong to the fixture, and the window is given no parent.
    // The caller therefore has to close or delete it before the fixture goes.
    CPreferencesWnd* window = CPreferencesWnd::Open(nullptr, profile_, slot_);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }
  // What the window wrote when it closed (null: nothing written).
  QVariant Stored() const { return QSettings(ProfilePath(), QSettings::IniFormat).value(kExcludeKey); }
  // Waits on the QPointer, which turns null by itself once the window is destroyed, and so runs
  // the event loop until the closing is over. Read Stored() only after this; the window pointer
  // and every tree item taken from it dangle from here on.
  void CloseAndWait(CPreferencesWnd* window) {
    window->close();
    QTRY_VERIFY(slot_.isNull());
  }

  QTemporaryDir profileFolder_;
  // Must stay declared after profileFolder_: its initializer calls ProfilePath(), which reads that
  // member. Destruction runs the other way round, so the settings are flushed while the folder
  // still exists.
  QSettings profile_{ProfilePath(), QSettings::IniFormat};
  QPointer<CPreferencesWnd> slot_;
};

// The offered types a window shows unticked, once each.
std::set<std::u16string> UntickedOffered(const CPreferencesWnd& window) {
  // A set makes the comparisons independent of row order and of a type listed under two
  // categories; order and repeats are checked on the written string instead.
  const std::vector<std::u16string> unticked = window.UntickedTypes();
  return std::set<std::u16string>(unticked.begin(), unticked.end());
}

// Clicks the row's check image, or its text, as the user does.
void ClickIcon(CPreferencesWnd& window, QTreeWidgetItem* item) {
  // Scrolls before asking for the rectangle, because a click on the viewport needs the row's
  // position as it is on screen now.
  window.Tree()->scrollToItem(item);
  const QRect icon = window.StateIconRect(item);
  // ASSERT returns from this helper only, without clicking; the calling test goes on and its own
  // expectations then see an unchanged row.
  ASSERT_FALSE(icon.isEmpty());
  QTest::mouseClick(window.Tree()->viewport(), Qt::LeftButton, Qt::NoModifier, icon.center());
}
void ClickText(CPreferencesWnd& window, QTreeWidgetItem* item) {
  window.Tree()->scrollToItem(item);
  const QRect icon = window.StateIconRect(item);
  // Thirty pixels right of the check image, at the same height, is outside the image but still on
  // the row's text.
  QTest::mouseClick(window.Tree()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(icon.right() + 30, icon.center().y()));
}

// Opens the context menu with a right click on the tree (through the window
// system, which turns it into a context-menu event) and picks its `index`-th
// item (from 1, the separator not counted) with the arrow keys and Return.
void ChooseFromMenu(CPreferencesWnd& window, int index) {
  bool chosen = false;
  // Queued before the right click on purpose: a menu that runs its own event loop holds the click
  // call back until it closes, so keys sent after the click would come too late. The zero timer
  // fires from inside that loop.
  QTimer::singleShot(0, [&] {
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(qobject_cast<QMenu*>(menu), nullptr);
    // With nothing highlighted at first, the first Down lands on the first item, and the keys step
    // over the separator. Index 3 thus passes "Select all" and "Clear selection" and ends on
    // "Reset to defaults".
    for (int i = 0; i < index; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    chosen = true;
  });
  // The click goes to the native window, not to the viewport, so the point near the top of the
  // tree is mapped into window coordinates first.
  const QPoint at = window.Tree()->viewport()->mapTo(&window, QPoint(60, 10));
  QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
  // The queued lambda refers to locals of this function, so it has to run before they go out of
  // scope. If no menu came up, the flag stays false and the wait reports it.
  QTRY_VERIFY(chosen);
}

TEST_F(PreferencesTest, StoredListsTickAndCloseWritesTheUntickedOfferedTypes) {
  // `stored` without a value means the key is absent, which is not the same as an empty list.
  // `written` is the exact text expected after closing, although no row was touched in between.
  struct Case {
    const char* title;
    std::optional<QString> stored;
    std::set<std::u16string> unticked;
    QString written;
  };
  // Closing rewrites the list in one form: ";;jpg;" loses its empty pieces and becomes "jpg;", and
  // "3dmf;png" becomes "png;" because 3dmf is not offered. With nothing stored, the defaults are
  // written out as "html;xml;".
  const Case cases[] = {
      {"nothing stored", std::nullopt, {u"html", u"xml"}, QStringLiteral("html;xml;")},
      {"extra semicolons", QStringLiteral(";;jpg;"), {u"jpg"}, QStringLiteral("jpg;")},
      // Exact comparison: "JPG" is no type of the tree, and goes at the next close.
      {"another case", QStringLiteral("JPG"), {}, QString()},
      {"a type the deep scan cannot find", QStringLiteral("3dmf;png"), {u"png"}, QStringLiteral("png;")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Every close writes the key, so a case without a stored list would otherwise start from the
    // list the case before it left behind.
    profile_.remove(kExcludeKey);
    if (c.stored) profile_.setValue(kExcludeKey, *c.stored);
    profile_.sync();
    CPreferencesWnd* window = Open();
    EXPECT_EQ(UntickedOffered(*window), c.unticked);
    // Every offered type not in the list shows ticked, every other type
    // shows unavailable.
    for (QTreeWidgetItemIterator it(window->Tree()); *it; ++it) {
      // Top-level rows are categories, not types, and have no place in the stored list.
      if ((*it)->parent() == nullptr) continue;
      const CPreferencesWnd::TypeRecord* record = CPreferencesWnd::RecordOf(*it);
      const bool unticked = c.unticked.count(record->type.toStdU16String()) != 0;
      // Availability is asked first and wins over the list. For "3dmf;png", 3dmf shows the
      // unavailable image although it was stored, png the unchecked one and jpg the checked one.
      const int image = !record->offered ? CPreferencesWnd::kUnavailableImage
                        : unticked       ? CPreferencesWnd::kUncheckedImage
                                         : CPreferencesWnd::kCheckedImage;
      ASSERT_EQ(CPreferencesWnd::StateImageOf(*it), image) << record->type.toStdString();
    }
    CloseAndWait(window);
    EXPECT_EQ(Stored(), QVariant(c.written));
  }
}

TEST_F(PreferencesTest, CategoriesAreSortedWithTheirTypesInCodeUnitOrder) {
  CPreferencesWnd* window = Open();
  // The counts cover all rows of a category, unavailable types included, and have to follow any
  // change to the table of types.
  const std::vector<std::pair<QString, int>> expected = {
      {"Archives", 27}, {"Audio", 48}, {"Documents", 114}, {"Pictures", 114}, {"Video", 53}};
  ASSERT_EQ(window->Tree()->topLevelItemCount(), 5);
  std::set<QString> shown;
  for (int i = 0; i < 5; ++i) {
    QTreeWidgetItem* category = window->Tree()->topLevelItem(i);
    EXPECT_EQ(category->text(0), expected[i].first);
    EXPECT_EQ(category->childCount(), expected[i].second) << expected[i].first.toStdString();
    // Strictly rising neighbours prove two things at once: the category is sorted, and no type
    // appears twice in it.
    for (int j = 1; j < category->childCount(); ++j)
      EXPECT_LT(CPreferencesWnd::RecordOf(category->child(j - 1))->type.toStdU16String(),
                CPreferencesWnd::RecordOf(category->child(j))->type.toStdU16String());
    for (int j = 0; j < category->childCount(); ++j) {
      const CPreferencesWnd::TypeRecord* record = CPreferencesWnd::RecordOf(category->child(j));
      shown.insert(record->type);
      // The shipped descriptions describe every type shown.
      EXPECT_FALSE(record->description.isEmpty()) << record->type.toStdString();
      EXPECT_EQ(category->child(j)->text(0), record->type + QStringLiteral(" (") + record->description + ')');
    }
  }
  // The five categories add up to 27 + 48 + 114 + 114 + 53 = 356 rows but only 355 different
  // names, so exactly one type is listed under two categories.
  EXPECT_EQ(shown.size(), 355u);
  QTreeWidgetItem* pictures = window->CategoryItem(QStringLiteral("Pictures"));
  const auto indexOf = [&](const char* type) {
    return pictures->indexOfChild(window->TypeItem(QStringLiteral("Pictures"), QString::fromLatin1(type)));
  };
  // In code unit order capital letters come before small ones: "T" is 0x54 and "a" is 0x61. A sort
  // that ignored case would put abm first.
  EXPECT_LT(indexOf("Thumbs.db"), indexOf("abm"));
  EXPECT_EQ(window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("jpg"))->text(0),
            QStringLiteral("jpg (JPEG picture)"));
  EXPECT_EQ(window->Tree()->objectName(), QStringLiteral("1006"));
  EXPECT_TRUE(window->Tree()->hasFocus());
  delete window;

  // A type without a description shows empty parentheses.
  const QString description = TypeDescriptions().take(QStringLiteral("jpg"));
  // The rows are built when the window opens, so the missing description shows only in a window
  // opened after the entry was taken out.
  window = Open();
  EXPECT_EQ(window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("jpg"))->text(0), QStringLiteral("jpg ()"));
  delete window;
  // The description map is shared by the whole process, so the entry goes back for the tests that
  // run later. insert also replaces an empty description that a lookup may have left under this
  // type.
  TypeDescriptions().insert(QStringLiteral("jpg"), description);
}

TEST_F(PreferencesTest, ClicksOnTheCheckImagesAndSpaceToggleByTheCategoryRules) {
  // An empty list is stored explicitly, since a missing key would start with html and xml
  // unticked.
  profile_.setValue(kExcludeKey, QString());
  CPreferencesWnd* window = Open();
  QTreeWidgetItem* pictures = window->CategoryItem(QStringLiteral("Pictures"));
  QTreeWidgetItem* jpg = window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("jpg"));
  QTreeWidgetItem* png = window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("png"));
  pictures->setExpanded(true);
  const auto image = [](QTreeWidgetItem* item) { return CPreferencesWnd::StateImageOf(item); };
  // Adding up checkState counts the ticked types, because it is 1 for a ticked type and stays 0
  // for an unavailable one.
  const auto offeredTicked = [&](QTreeWidgetItem* category) {
    int ticked = 0;
    for (int i = 0; i < category->childCount(); ++i)
      ticked += CPreferencesWnd::RecordOf(category->child(i))->checkState;
    return ticked;
  };
  // Counted from the records, so the steps below state only differences and hold when types become
  // available or stop being so.
  int offeredPictures = 0;
  for (int i = 0; i < pictures->childCount(); ++i)
    offeredPictures += CPreferencesWnd::RecordOf(pictures->child(i))->offered ? 1 : 0;

  // The plain numbers in jpgImage and pngImage are state images: 1 is unchecked, 2 is checked.
  // `ticked` is the number of ticked types in Pictures after the step.
  struct Step {
    const char* title;
    std::function<void()> act;
    int category, jpgImage, pngImage, ticked;
  };
  // The steps build on each other and cannot be reordered. With N offered pictures the ticked
  // count runs N, N-1, N-1, N-2, N, 0, N, N. A partly ticked or unticked category ticks all its
  // offered types when toggled, and only a fully ticked one clears them.
  const Step steps[] = {
      {"all ticked", [] {}, CPreferencesWnd::kCheckedImage, 2, 2, offeredPictures},
      {"a click on jpg's image", [&] { ClickIcon(*window, jpg); }, CPreferencesWnd::kPartlyImage, 1, 2,
       offeredPictures - 1},
      {"a click on jpg's text only selects it", [&] { ClickText(*window, jpg); }, CPreferencesWnd::kPartlyImage, 1, 2,
       offeredPictures - 1},
      {"Space on the selected png", [&] {
         window->Tree()->setCurrentItem(png);
         QTest::keyClick(window->Tree(), Qt::Key_Space);
       },
       CPreferencesWnd::kPartlyImage, 1, 1, offeredPictures - 2},
      {"a click on the partly ticked category", [&] { ClickIcon(*window, pictures); }, CPreferencesWnd::kCheckedImage,
       2, 2, offeredPictures},
      {"a click on the ticked category", [&] { ClickIcon(*window, pictures); }, CPreferencesWnd::kUncheckedImage, 1, 1,
       0},
      {"Space on the unticked category", [&] {
         window->Tree()->setCurrentItem(pictures);
         QTest::keyClick(window->Tree(), Qt::Key_Space);
       },
       CPreferencesWnd::kCheckedImage, 2, 2, offeredPictures},
      {"jpg unticked, then ticked again", [&] {
         // The first click leaves the category partly ticked and the second brings it back to
         // checked, so the parent's image has to follow its children in both directions.
         ClickIcon(*window, jpg);
         ClickIcon(*window, jpg);
       },
       CPreferencesWnd::kCheckedImage, 2, 2, offeredPictures},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.title);
    step.act();
    EXPECT_EQ(image(pictures), step.category);
    EXPECT_EQ(image(jpg), step.jpgImage);
    EXPECT_EQ(image(png), step.pngImage);
    EXPECT_EQ(offeredTicked(pictures), step.ticked);
  }
  // Space had made the category current two steps earlier, so this shows that a click on a check
  // image also moves the current row.
  EXPECT_EQ(window->Tree()->currentItem(), jpg);
  delete window;
}

TEST_F(PreferencesTest, UnavailableTypesNeverChangeAndAreNeverWritten) {
  // 3dmf is stored as excluded although it is not offered, so the test also covers an old list
  // that names it.
  profile_.setValue(kExcludeKey, QStringLiteral("3dmf;"));
  CPreferencesWnd* window = Open();
  QTreeWidgetItem* unavailable = window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("3dmf"));
  ASSERT_NE(unavailable, nullptr);
  ASSERT_FALSE(CPreferencesWnd::RecordOf(unavailable)->offered);
  window->CategoryItem(QStringLiteral("Pictures"))->setExpanded(true);
  const auto unchanged = [&] {
    EXPECT_EQ(CPreferencesWnd::StateImageOf(unavailable), CPreferencesWnd::kUnavailableImage);
    EXPECT_EQ(CPreferencesWnd::RecordOf(unavailable)->checkState, 0);
  };
  unchanged();
  ClickIcon(*window, unavailable);
  unchanged();
  window->Tree()->setCurrentItem(unavailable);
  QTest::keyClick(window->Tree(), Qt::Key_Space);
  unchanged();
  // Runs "Select all", "Clear selection" and "Reset to defaults" in turn; none of these bulk
  // commands may reach a row that is not offered.
  for (int command : {1, 2, 3}) {
    ChooseFromMenu(*window, command);
    unchanged();
  }
  // Needed again because the loop ended on "Reset to defaults", which leaves only html and xml
  // unticked.
  ChooseFromMenu(*window, 2);  // Clear selection: every offered type unticked
  QString expected;
  size_t offeredRows = 0;
  // The expected text is put together from the live tree before closing, since the items are
  // destroyed with the window.
  for (QTreeWidgetItemIterator it(window->Tree()); *it; ++it) {
    const CPreferencesWnd::TypeRecord* record = CPreferencesWnd::RecordOf(*it);
    // The parent test stands first so that the record is only dereferenced for type rows.
    if ((*it)->parent() == nullptr || !record->offered) continue;
    expected += record->type + ';';
    ++offeredRows;
  }
  CloseAndWait(window);
  // Every offered row in display order (a type under two kinds twice),
  // nothing else.
  const QString written = Stored().toString();
  EXPECT_EQ(written, expected);
  EXPECT_EQ(static_cast<size_t>(written.count(';')), offeredRows);
  // Splitting compares whole names, so a longer type that merely contains these letters cannot
  // satisfy or break the check.
  EXPECT_FALSE(written.split(';').contains(QStringLiteral("3dmf")));
  EXPECT_TRUE(written.split(';').contains(QStringLiteral("jpg")));
}

// A greyed kind says why when the pointer rests on it: plain text is not
// found by the deep scan, a kind it carves says nothing.
TEST_F(PreferencesTest, GreyedKindsSayWhyTheDeepScanDoesNotLookForThem) {
  CPreferencesWnd* window = Open();
  window->CategoryItem(QStringLiteral("Documents"))->setExpanded(true);
  // The tip the pointer resting on the row brings up (none is shown before).
  const auto tipOver = [&](QTreeWidgetItem* item) -> QString {
    window->Tree()->scrollToItem(item);
    const QPoint at = window->Tree()->visualItemRect(item).center();
    // The tooltip event is sent straight to the viewport, which avoids waiting for the hover delay
    // and moving the real pointer. It carries the point twice, in viewport coordinates and in
    // screen coordinates.
    QHelpEvent hover(QEvent::ToolTip, at, window->Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window->Tree()->viewport(), &hover);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // The offered type has to be asked first: a tip left visible by the greyed row would be read
  // back as its own.
  QTreeWidgetItem* pdf = window->TypeItem(QStringLiteral("Documents"), QStringLiteral("pdf"));
  ASSERT_NE(pdf, nullptr);
  ASSERT_TRUE(CPreferencesWnd::RecordOf(pdf)->offered);
  EXPECT_EQ(tipOver(pdf), QString());
  QTreeWidgetItem* text = window->TypeItem(QStringLiteral("Documents"), QStringLiteral("txt"));
  ASSERT_NE(text, nullptr);
  ASSERT_FALSE(CPreferencesWnd::RecordOf(text)->offered);
  const QString why = tipOver(text);
  EXPECT_TRUE(why.contains(QStringLiteral("Not searched for by the deep scan"))) << why.toStdString();
  EXPECT_TRUE(why.contains(QStringLiteral("plain text"))) << why.toStdString();
  QToolTip::hideText();
  delete window;
}

TEST_F(PreferencesTest, TheContextMenuSelectsClearsAndResets) {
  profile_.setValue(kExcludeKey, QStringLiteral("jpg;mp3;"));
  CPreferencesWnd* window = Open();
  // Built into a separate menu just to read its items; ChooseFromMenu works on the one the window
  // opens itself.
  QMenu menu;
  CPreferencesWnd::BuildContextMenu(menu);
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts, (QStringList{"Select all", "Clear selection", "-", "Reset to defaults"}));

  struct Pick {
    int index;
    std::set<std::u16string> unticked;
    int categoryImage;
  };
  // Clearing first yields the full set of offered types without listing them here. It also means
  // each of the three picks below starts from a state it has to change.
  ChooseFromMenu(*window, 2);
  const std::set<std::u16string> all = UntickedOffered(*window);
  for (const Pick& pick : {Pick{1, {}, CPreferencesWnd::kCheckedImage}, Pick{2, all, CPreferencesWnd::kUncheckedImage},
                           Pick{3, {u"html", u"xml"}, CPreferencesWnd::kCheckedImage}}) {
    SCOPED_TRACE(pick.index);
    ChooseFromMenu(*window, pick.index);
    EXPECT_EQ(UntickedOffered(*window), pick.unticked);
    EXPECT_EQ(CPreferencesWnd::StateImageOf(window->CategoryItem(QStringLiteral("Pictures"))), pick.categoryImage);
  }
  // After the reset Pictures is fully ticked but Documents only partly, since the two types
  // unticked by default include at least one of its own.
  EXPECT_EQ(CPreferencesWnd::StateImageOf(window->CategoryItem(QStringLiteral("Documents"))),
            CPreferencesWnd::kPartlyImage);
  // Escape closes and writes.
  QTest::keyClick(window->Tree(), Qt::Key_Escape);
  QTRY_VERIFY(slot_.isNull());
  EXPECT_EQ(Stored(), QVariant(QStringLiteral("html;xml;")));
}

TEST(TypeDescriptions, TheResourceFormIsParsedPieceByPiece) {
  struct Case {
    const char* title;
    QByteArray resource;
    TypeDescriptionMap expected;
  };
  // Only a piece that is empty before trimming is skipped; one holding just a line break is
  // trimmed to nothing and still gives an entry. In " jpg= JPEG picture " the outer spaces go, but
  // the one after the equals sign stays in the description. The zero byte case passes its length,
  // 22, because QByteArray would otherwise end at that byte and the text after it would never
  // reach the parser.
  const Case cases[] = {
      // Pieces are trimmed at their ends only; the line break after the last
      // ";" is a piece of its own, the empty extension's empty description.
      {"trimmed, line breaks between entries", QByteArray(" jpg= JPEG picture ;\r\n  png=PNG picture;\r\n"),
       {{"jpg", " JPEG picture"}, {"png", "PNG picture"}, {"", ""}}},
      {"empty pieces skipped", QByteArray(";;gif=GIF;;"), {{"gif", "GIF"}}},
      {"no equals sign: the empty extension", QByteArray("just words;"), {{"", "just words"}}},
      {"the first equals sign splits", QByteArray("a=b=c;"), {{"a", "b=c"}}},
      {"a later pair replaces an earlier one", QByteArray("zvr=one;ZVR=upper;zvr=two;"),
       {{"zvr", "two"}, {"ZVR", "upper"}}},
      {"up to the first zero byte", QByteArray("ewd=text;\0sesx=after;", 22), {{"ewd", "text"}}},
      {"UTF-8", QByteArray("txt=Texte brut \xc3\xa9;"), {{"txt", QString::fromUtf8("Texte brut \xc3\xa9")}}},
  };
  for (const Case& c : cases) {
    // A new map for each case, so that entries parsed earlier cannot show up in the comparison.
    TypeDescriptionMap map;
    ParseTypeDescriptions(c.resource, map);
    EXPECT_EQ(map, c.expected) << c.title;
  }
  // A type without a description gets the empty one, and keeps it.
  TypeDescriptions().remove(QStringLiteral("no-such-type"));
  EXPECT_EQ(TypeDescription(QStringLiteral("no-such-type")), QString());
  EXPECT_TRUE(TypeDescriptions().contains(QStringLiteral("no-such-type")));
  ASSERT_TRUE(LoadTypeDescriptions());
  EXPECT_EQ(TypeDescription(QStringLiteral("Thumbs.db")), QStringLiteral("Windows thumbnail cache"));
}

TEST_F(PreferencesTest, PaintsTheCaptionBandTheBackgroundAndTheStateImages) {
  CPreferencesWnd* window = Open();
  EXPECT_EQ(window->ContentRect().size(), QSize(390, 400));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarnex - Preferences"));
  // The button starts at x = 354 and is 18 wide, so it ends 18 pixels short of the right edge, the
  // same distance it keeps from the top.
  EXPECT_EQ(window->CloseButton()->geometry(), QRect(390 - 36, 18, 18, 18));
  // The tree covers x from 5 to 389 and y from 55 to 389. The background pixels read further down,
  // (2, 200) and (200, 395), lie just outside it.
  EXPECT_EQ(window->Tree()->geometry(), QRect(5, 55, 385, 335));
  EXPECT_EQ(window->ContentGeometry().topLeft(),
            window->WorkArea().topLeft() + QPoint(window->WorkArea().width() / 2 - 200,
                                                  window->WorkArea().height() / 2 - 195));
  window->SetMaskFallback(false);
  const QImage image = window->grab().toImage();
  const QPoint origin = window->ContentRect().topLeft();
  // Coordinates count from the corner of the content, not of the grabbed window, hence the added
  // origin.
  const auto at = [&](int x, int y) { return FromQColor(image.pixelColor(origin + QPoint(x, y))); };
  EXPECT_EQ(at(300, 5), Rgb(227, 226, 224));   // the caption band
  EXPECT_EQ(at(2, 200), Rgb(253, 252, 250));   // the background left of the tree
  EXPECT_EQ(at(200, 395), Rgb(253, 252, 250));  // below the tree
  EXPECT_NE(at(0, 0), Rgb(227, 226, 224));     // the rounded corner
  // One pure black pixel anywhere in the title's area is enough, which keeps the check independent
  // of the font and its smoothing.
  bool captionText = false;
  for (int x = 20; x < 200 && !captionText; ++x)
    for (int y = 15; y < 35 && !captionText; ++y) captionText = at(x, y) == Rgb(0, 0, 0);
  EXPECT_TRUE(captionText);

  // The strip: index i drawn scaled into 14 x 14 at (16 i + 1, 1).
  const QImage strip = CPreferencesWnd::StateImageStrip();
  ASSERT_EQ(strip.size(), QSize(80, 16));
  // Each square keeps a border one pixel wide. For index 2 the image fills x 33 to 46, so the
  // corners read at (32, 0) and (47, 15) must still be background.
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(FromQColor(strip.pixelColor(16 * index, 0)), Rgb(253, 252, 250));
    EXPECT_EQ(FromQColor(strip.pixelColor(16 * index + 15, 15)), Rgb(253, 252, 250));
    // Index 0 stands for no image, so its middle is background as well and the search for drawn
    // pixels is skipped.
    if (index == 0) {
      EXPECT_EQ(FromQColor(strip.pixelColor(8, 8)), Rgb(253, 252, 250));
      continue;
    }
    // Something of the check image is drawn in its square.
    bool drawn = false;
    for (int y = 1; y < 15 && !drawn; ++y)
      for (int x = 1; x < 15 && !drawn; ++x) drawn = FromQColor(strip.pixelColor(16 * index + x, y)) != kSkinBackground;
    EXPECT_TRUE(drawn);
  }
  // A row shows its image where a click toggles it.
  QTreeWidgetItem* archives = window->CategoryItem(QStringLiteral("Archives"));
  // With the default list no type in Archives is unticked, so its row must show the checked image.
  // Both cuttings are turned into the same pixel format because QImage compares unequal when the
  // formats differ.
  const QRect icon = window->StateIconRect(archives);
  const QImage tree = window->Tree()->viewport()->grab().toImage();
  const QImage shown = tree.copy(QRect(icon.topLeft(), QSize(16, 16)));
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
            strip.copy(16 * CPreferencesWnd::kCheckedImage, 0, 16, 16).convertToFormat(QImage::Format_RGB32));
  delete window;
}

// An image with no file system holding a JPEG and a PNG made by ImageMagick,
// each at a block boundary amid random bytes.
test::FixtureStatus MakePictureImage(const std::string& folder) {
  // A fixture that cannot be made is handed back as a status, so the caller decides what a missing
  // tool means for the test.
  test::FixtureStatus jpeg = test::MakeJpeg(folder + "/a.jpg", 160, 120, 3);
  if (!jpeg.ok()) return jpeg;
  const test::CommandResult png =
      test::RunCommand({"convert", "-size", "96x64", "gradient:red-blue", folder + "/b.png"});
  if (png.exitCode != 0) return test::FixtureStatus::Unavailable("convert could not write a PNG");
  std::string bytes = test::RandomBytes(2 << 20, 52);
  const std::string jpegBytes = test::ReadFile(folder + "/a.jpg");
  const std::string pngBytes = test::ReadFile(folder + "/b.png");
  // Each replace swaps as many bytes as it puts in, so the image stays at 2 MiB. The JPEG starts
  // at 64 KiB and the PNG at 1 MiB, which leaves 960 KiB for the JPEG before the two would
  // overlap.
  bytes.replace(64 * 1024, jpegBytes.size(), jpegBytes);
  bytes.replace(1024 * 1024, pngBytes.size(), pngBytes);
  test::WriteFile(folder + "/pictures.img", bytes);
  return test::FixtureStatus::Ok();
}

// The extensions of the files a deep scan over `image` carves, reading the
// exclusions from the profile file at `profilePath` as the program does.
std::set<std::string> CarvedKinds(const std::string& image, const QString& profilePath) {
  HeadlessScan scan;
  ScanSourceChoice choice;
  choice.image = image;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(scan.Open(choice), "");
  // Replaces automatic saving with nothing, so the scan leaves no saved session behind.
  scan.Environment().autoSave = [](MainFrameState&) {};
  scan.Environment().excludeListSetting = [profilePath]() -> std::optional<std::u16string> {
    QSettings profile(profilePath, QSettings::IniFormat);
    // Passes on the difference between a missing key and an empty list, as the scan may fall back
    // to its defaults only for the former.
    if (!profile.contains(kExcludeKey)) return std::nullopt;
    return profile.value(kExcludeKey).toString().toStdU16String();
  };
  EXPECT_TRUE(scan.RunDeepScan(true));
  std::set<std::string> kinds;
  // Without a result the set is empty, and the caller's check for png fails. A scan that did not
  // work is thus never taken for a successful exclusion.
  if (scan.Result() == nullptr) return kinds;
  for (CAbstractFile* file : scan.Result()->SnapshotFiles()) {
    const std::string path = Utf16ToUtf8(file->GetPath());
    // Takes what follows the last dot of the path; a path without a dot adds nothing.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) kinds.insert(path.substr(dot + 1));
  }
  return kinds;
}

TEST_F(PreferencesTest, ATypeUntickedHereIsNotCarvedByTheNextDeepScan) {
  std::string folder;
  // Fills in `folder`, so it has to come before the image path is put together.
  QX_REQUIRE_FIXTURE(test::CachedFixture("preferences-pictures", MakePictureImage, folder));
  const std::string image = folder + "/pictures.img";

  CPreferencesWnd* window = Open();
  QTreeWidgetItem* jpg = window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("jpg"));
  window->CategoryItem(QStringLiteral("Pictures"))->setExpanded(true);
  ClickIcon(*window, jpg);
  CloseAndWait(window);
  // The new exclusion joins the defaults, which were in force because this profile had no key yet.
  // jpg comes last because the list follows display order and Pictures stands after Documents.
  ASSERT_EQ(Stored().toString(), QStringLiteral("html;xml;jpg;"));
  std::set<std::string> kinds = CarvedKinds(image, ProfilePath());
  // Finding the PNG shows that the scan read the image and carves files, so the missing JPEG is
  // down to the exclusion.
  EXPECT_EQ(kinds.count("png"), 1u);
  EXPECT_EQ(kinds.count("jpg"), 0u);

  // The counter-test on the same image: once jpg is ticked again the JPEG is carved, so it could
  // be found all along. The stored list makes jpg start unticked, so one click ticks it.
  window = Open();
  // Looked up again because the earlier item was destroyed together with the first window.
  jpg = window->TypeItem(QStringLiteral("Pictures"), QStringLiteral("jpg"));
  window->CategoryItem(QStringLiteral("Pictures"))->setExpanded(true);
  ClickIcon(*window, jpg);
  CloseAndWait(window);
  ASSERT_EQ(Stored().toString(), QStringLiteral("html;xml;"));
  kinds = CarvedKinds(image, ProfilePath());
  EXPECT_EQ(kinds.count("png"), 1u);
  EXPECT_EQ(kinds.count("jpg"), 1u);
}

}  // namespace
}  // namespace qx
