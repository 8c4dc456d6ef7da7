// The results view's controller on a live main window over a small result
// read from a raw image: what it keeps (the checked-files array, the filter
// choice) agrees with what the user sees (the boxes, the list, the filter
// controls) through checks, filters, a reset and a recovery.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/main/results_controller.h"
#include "scancontrol/ui/up_dialog.h"
#include "storage/text/file_type_tables.h"
#include "tests/app/actions_test_support.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {
namespace {

// The recovery's result with a picture beside the other files.
class ResultsControllerTest : public ActionsRecover {
 protected:
  void SetUp() override {
    ActionsRecover::SetUp();
    if (HasFatalFailure()) return;
    window->State().CurrentResult()->AppendFile(MakePlacedFile(u"\\A\\photo.jpg", {{30, 2}}, 700));
    window->RebuildResultsList();
  }

  ResultsController& Results() { return window->Results(); }

  // The files whose box is ticked, as the result holds them.
  std::set<CAbstractFile*> Ticked() {
    std::set<CAbstractFile*> ticked;
    for (CAbstractFile* file : window->State().CurrentResult()->SnapshotFiles())
      if (file->checked) ticked.insert(file);
    return ticked;
  }
  // The array behind "Selected N files" once its recount ran, as a set.
  std::set<CAbstractFile*> Counted() {
    QTest::qWait(50);  // the count is taken on the next turn of the event loop
    const std::vector<CAbstractFile*>& checked = Results().CheckedFiles();
    return {checked.begin(), checked.end()};
  }
};

TEST_F(ResultsControllerTest, AFilterHidesRowsNeverTheirMarksAndARecoveryCopiesEveryCheckedFile) {
  Results().OnToggleCheck(File(u"\\A\\one.bin"));
  Results().OnToggleCheck(File(u"\\A\\photo.jpg"));
  EXPECT_EQ(Counted(), (std::set<CAbstractFile*>{File(u"\\A\\one.bin"), File(u"\\A\\photo.jpg")}));
  EXPECT_EQ(Counted(), Ticked());
  EXPECT_EQ(Folder(u"\\A")->checkState, FolderCheckSome);  // two.bin is not checked

  // Pictures only: one.bin's row goes, its mark and its place in the count stay.
  Results().OnTabClicked(int(FileKind::Pictures));
  EXPECT_EQ(Model().ListedFileCount(), 1u);
  EXPECT_EQ(File(u"\\A\\one.bin")->checked, 1);
  EXPECT_EQ(Counted().size(), 2u);
  EXPECT_EQ(Counted(), Ticked());

  const std::string out = dir.MakeSubdir("out");
  folderEdit->setText(QString::fromStdString(out));
  BoxWatcher boxes;
  Results().OnRecover();
  ASSERT_EQ(boxes.captions, QStringList{"Data recovery finished"});
  EXPECT_TRUE(boxes.texts[0].startsWith("Recovered 2 files of 2")) << boxes.texts[0].toStdString();
  EXPECT_TRUE(std::filesystem::exists(out + "/A/one.bin"));
  EXPECT_TRUE(std::filesystem::exists(out + "/A/photo.jpg"));
  EXPECT_FALSE(std::filesystem::exists(out + "/A/two.bin"));
  EXPECT_FALSE(std::filesystem::exists(out + "/other.bin"));
  // The copies' marks are cleared: the array, the boxes and the filter agree.
  EXPECT_TRUE(Counted().empty());
  EXPECT_TRUE(Ticked().empty());
  EXPECT_EQ(Results().SelectedTab(), int(FileKind::Pictures));
  Results().OnTabClicked(int(FileKind::None));
  EXPECT_EQ(Model().ListedFileCount(), 4u);
  EXPECT_EQ(Folder(u"\\A")->checkState, FolderCheckNone);
}

TEST_F(ResultsControllerTest, TheViewsFilterFollowsTheControlsAndAResetReturnsThemAllToTheFirstChoice) {
  auto* size = qobject_cast<CDoButton*>(Child("sizeFilter"));
  auto* date = qobject_cast<CDoButton*>(Child("dateFilter"));
  auto* search = qobject_cast<CSkinEdit*>(Child("searchBox"));
  const QString sizeText = size->text(), dateText = date->text();
  WhenPopup([](QMenu& menu) { Click(menu, ItemOf(menu, kSizeFilterFirst + 2)); });
  Results().OnFilterButton(true);
  WhenPopup([](QMenu& menu) { Click(menu, ItemOf(menu, kDateFilterFirst + 3)); });
  Results().OnFilterButton(false);
  Results().OnTabClicked(int(FileKind::Documents));
  search->setText(QStringLiteral("one"));
  Results().SyncResultsFilter();
  const ResultsFilterChoice& filter = Model().filter;
  EXPECT_EQ(filter.kind, FileKind::Documents);
  EXPECT_EQ(filter.sizeStep, 2u);
  EXPECT_EQ(filter.ageStep, 3u);
  EXPECT_EQ(filter.searchText, u"one");
  EXPECT_NE(size->text(), sizeText);
  EXPECT_NE(date->text(), dateText);

  const int rebuilds = Results().ResultsRebuilds();
  Results().ResetResultFilters();
  EXPECT_EQ(Results().ResultsRebuilds(), rebuilds);  // the caller rebuilds when it wants the list
  EXPECT_EQ(filter.kind, FileKind::None);
  EXPECT_EQ(filter.sizeStep, 0u);
  EXPECT_EQ(filter.ageStep, 0u);
  EXPECT_TRUE(filter.searchText.empty());
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_EQ(Results().SelectedTab(), 0);
  EXPECT_EQ(size->text(), sizeText);
  EXPECT_EQ(date->text(), dateText);
  for (QMenu* menu : {Results().SizeMenu(), Results().DateMenu()})
    for (int i = 0; i < menu->actions().size(); ++i) EXPECT_EQ(menu->actions()[i]->isChecked(), i == 0) << i;

  // A filter chosen after the reset starts from the first choice again.
  WhenPopup([](QMenu& menu) { Click(menu, ItemOf(menu, kSizeFilterFirst + 2)); });
  Results().OnFilterButton(true);
  EXPECT_EQ(Results().ResultsRebuilds(), rebuilds + 1);
  EXPECT_EQ(filter.sizeStep, 2u);
}

// What the recovery's dialog and the window behind it say, seen together
// on the GUI thread every few milliseconds while the dialog is up and once
// more as it closes.
class RecoveryTexts : public QObject {
 public:
  explicit RecoveryTexts(CMainFrame& window) : window_(window) {
    qApp->installEventFilter(this);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<CUPDialog*>(QApplication::activeModalWidget());
      if (dialog && dialog->isVisible()) Look(*dialog);
    });
    timer_.start(2);
  }
  ~RecoveryTexts() override { qApp->removeEventFilter(this); }

  struct Seen {
    QString dialog, window;
  };
  std::vector<Seen> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = dynamic_cast<CUPDialog*>(watched);
    if (dialog && event->type() == QEvent::Hide) Look(*dialog);
    return false;
  }

 private:
  void Look(CUPDialog& dialog) {
    seen.push_back({dialog.StatusLine()->text(), QString::fromStdU16String(window_.State().statusText)});
  }

  CMainFrame& window_;
  QTimer timer_;
};

// The files a status text counts as recovered: "Recovered N files of M ...".
int RecoveredCount(const QString& text) {
  static const QRegularExpression counted(QStringLiteral("^Recovered (\\d+) files of (\\d+)"));
  const QRegularExpressionMatch match = counted.match(text);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// During a recovery of 2,000 files the window's first status line counts
// the files as the dialog in front of it does, from its first text to its
// last, never the counters of a recovery that has not started.
TEST_F(ResultsControllerTest, DuringARecoveryTheStatusLineCountsAsTheDialogDoes) {
  constexpr int kFiles = 2000;
  auto result = std::make_unique<CScannerRezult>();
  result->completed = 1;
  for (int i = 0; i < kFiles; ++i) {
    const QString path = QStringLiteral("\\Many\\f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
    result->AppendFile(MakePlacedFile(path.toStdU16String(), {{uint64_t(i % 1024), 2}}, 700));
  }
  window->State().SetCurrentResult(std::move(result));
  window->SetUiMode(kModeResults);
  window->RebuildResultsList();
  window->SetAllChecks(1);
  const std::string out = dir.MakeSubdir("many");
  folderEdit->setText(QString::fromStdString(out));

  RecoveryTexts texts(*window);
  BoxWatcher boxes;
  Recover();
  ASSERT_EQ(boxes.captions, QStringList{"Data recovery finished"});
  EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Recovered %1 files of %1").arg(kFiles)))
      << boxes.texts[0].toStdString();

  ASSERT_FALSE(texts.seen.empty());
  int laterThanZero = 0;
  size_t differing = 0;
  for (const RecoveryTexts::Seen& seen : texts.seen) {
    if (seen.window != seen.dialog && differing++ == 0)
      ADD_FAILURE() << "the status line says \"" << seen.window.toStdString() << "\" while the dialog says \""
                    << seen.dialog.toStdString() << "\"";
    if (RecoveredCount(seen.dialog) > 0) ++laterThanZero;
  }
  EXPECT_EQ(differing, 0u) << "of " << texts.seen.size() << " looks";
  EXPECT_GT(laterThanZero, 0) << "the dialog's count never passed 0";
  // As it closed, the dialog (and so the window) counted of all the files.
  EXPECT_TRUE(texts.seen.back().dialog.contains(QStringLiteral(" files of %1 (").arg(kFiles)))
      << texts.seen.back().dialog.toStdString();
}

}  // namespace
}  // namespace qx::test
