// windows_bench: the errors log, the about box, the preferences and the
// tutorial as a user opens them (offscreen), medians against anchors of the
// same run:
// - the errors log with a recovery's error report of 10^5 lines: setting the
//   text with the first paint, and 100 Page Down presses each with its
//   repaint (once the whole report is in), against a QPlainTextEdit of the
//   same size, font, wrapping, text and selection by keys: ratio at most
//   1.3 each, and no single event over 100 ms (the log takes a long report
//   in by slices; the plain control's one event and both controls' time
//   until the whole text is in are shown beside);
// - the preferences window from its creation to its first paint (the
//   descriptions parsed, the tables read, 355 rows built) against a
//   QTreeWidget of the same size filled with the same rows (texts and check
//   images) and shown: ratio at most 2;
// - every window from its creation to its first paint: at most 100 ms.
// Times are the UI thread's CPU time.
// Exit 1 when a target is missed.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/windows/about_wnd.h"
#include "app/windows/log_view_wnd.h"
#include "app/windows/preferences_wnd.h"
#include "app/windows/tutorial_wnd.h"
#include "bench/uikit/bench_timing.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/qx_tree_ctrl.h"

namespace {

const int kRounds = qEnvironmentVariableIntValue("QX_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("QX_BENCH_ROUNDS") : 11;
constexpr int kReportLines = 100000;
constexpr int kPageDowns = 100;

// Sees the first paint of a widget or any of its children.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
  bool painted = false;
};

// Processes events until `widget` (or a child) was painted; the paint has
// finished when processEvents returns.
void UntilPainted(QWidget* widget) {
  FirstPaint watcher;
  QList<QWidget*> all = widget->findChildren<QWidget*>();
  all.append(widget);
  for (QWidget* w : all) w->installEventFilter(&watcher);
  QElapsedTimer limit;
  limit.start();
  while (!watcher.painted && limit.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  for (QWidget* w : all) w->removeEventFilter(&watcher);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// UI-thread CPU time: what the windows cost, apart from other work on a busy
// machine.
class CpuTimer {
 public:
  void start() { start_ = Now(); }
  double elapsedMs() const { return (Now() - start_) / 1e6; }

 private:
  static double Now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  }
  double start_ = 0;
};

double ElapsedMs(const CpuTimer& timer) { return timer.elapsedMs(); }

// The error report a recovery writes: the file's error and its place, CR LF.
QString ErrorReport() {
  QString report;
  report.reserve(kReportLines * 80);
  for (int i = 0; i < kReportLines; ++i)
    report += QStringLiteral("The file could not be read from the disk (\\Found files\\Photos\\IMG_%1.jpg)\r\n")
                  .arg(i, 6, 10, QLatin1Char('0'));
  return report;
}

struct TextRun {
  double setAndPaint = 0;  // ms
  double pageDowns = 0;    // ms for all presses
  double longestPageDown = 0;
  double longestEvent = 0;  // setting the text or a turn taking more of it in
  double allIn = 0;         // ms until the whole text is in
};

// Sets `text`, paints, then presses Page Down kPageDowns times, each with its
// repaint.
TextRun DriveText(QPlainTextEdit* edit, const std::function<void()>& setText,
                  const std::function<bool()>& loading = {}) {
  TextRun run;
  CpuTimer timer;
  timer.start();
  setText();
  edit->viewport()->repaint();
  run.setAndPaint = ElapsedMs(timer);
  run.longestEvent = run.setAndPaint;
  // The rest of a report that fills in while events are served: each turn
  // of the event loop is one event of the GUI thread.
  while (loading && loading()) {
    CpuTimer turn;
    turn.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    run.longestEvent = std::max(run.longestEvent, ElapsedMs(turn));
  }
  run.allIn = ElapsedMs(timer);
  timer.start();
  for (int i = 0; i < kPageDowns; ++i) {
    CpuTimer one;
    one.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    edit->viewport()->repaint();
    run.longestPageDown = std::max(run.longestPageDown, ElapsedMs(one));
  }
  run.pageDowns = ElapsedMs(timer);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  QTemporaryDir folder;
  QSettings profile(folder.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
  bool ok = true;
  // "windows_bench log|preferences|open" runs one part (for profiling).
  const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const auto runs = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };

  // The errors log against a plain text edit.
  if (runs("log")) {
  const QString report = ErrorReport();
  std::vector<double> logSet, logPages, plainSet, plainPages;
  double longestSet = 0, longestPage = 0, longestPlainSet = 0;
  std::vector<double> logAllIn, plainAllIn;
  // The order alternates, so that neither side always runs on the heap the
  // other has just freed.
  for (int round = 0; round < kRounds; ++round) {
    const auto runLog = [&] {
      auto* log = new qx::CLogViewWnd(profile);
      log->CreateChildren();
      log->show();
      UntilPainted(log);
      const TextRun run =
          DriveText(log->TextControl(), [&] { log->SetText(report); }, [&] { return log->Loading(); });
      logAllIn.push_back(run.allIn);
      logSet.push_back(run.setAndPaint);
      logPages.push_back(run.pageDowns);
      longestSet = std::max(longestSet, run.longestEvent);
      longestPage = std::max(longestPage, run.longestPageDown);
      delete log;
    };
    const auto runPlain = [&] {
      QPlainTextEdit plain;
      plain.setReadOnly(true);
      // Selectable by keys as the log's is (Page Down then moves the caret).
      plain.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      plain.setFont(qx::CreateUiFont(QStringLiteral("Segoe WP N"), 10));
      plain.setLineWrapMode(QPlainTextEdit::NoWrap);
      plain.resize(695, 440);  // the log view's text control
      plain.show();
      UntilPainted(&plain);
      const TextRun run = DriveText(&plain, [&] { plain.setPlainText(report); });
      plainSet.push_back(run.setAndPaint);
      plainPages.push_back(run.pageDowns);
      longestPlainSet = std::max(longestPlainSet, run.longestEvent);
      plainAllIn.push_back(run.allIn);
    };
    if (round % 2 == 0) {
      runLog();
      runPlain();
    } else {
      runPlain();
      runLog();
    }
  }
  std::printf("errors log, %d report lines, median of %d\n", kReportLines, kRounds);
  ok &= qx::bench::Report("log: set text + first paint", Median(logSet), Median(plainSet), 1.3);
  ok &= qx::bench::Report("log: 100 x Page Down", Median(logPages), Median(plainPages), 1.3);
  std::printf("%-34s %9.3f ms  (bound 100) %s\n", "log: longest Page Down", longestPage,
              longestPage <= 100 ? "ok" : "BEYOND");
  ok &= longestPage <= 100;
  // The log takes a long report in by slices; the plain control sets it in
  // one event (shown beside).
  std::printf("%-34s %9.3f ms  plain text edit %9.3f ms  (bound 100) %s\n", "log: longest event of the text",
              longestSet, longestPlainSet, longestSet <= 100 ? "ok" : "BEYOND");
  std::printf("%-34s %9.3f ms  plain text edit %9.3f ms\n", "log: until the whole text is in", Median(logAllIn),
              Median(plainAllIn));
  ok &= longestSet <= 100;
  }

  // The preferences window against a tree widget with the same rows.
  if (runs("preferences")) {
  std::vector<double> preferencesOpen, treeOpen;
  QStringList categories;
  std::vector<QStringList> rows;
  std::vector<QIcon> categoryIcons;
  std::vector<std::vector<QIcon>> rowIcons;
  for (int round = 0; round < kRounds; ++round) {
    CpuTimer timer;
    timer.start();
    QPointer<qx::CPreferencesWnd> slot;
    qx::CPreferencesWnd::Open(nullptr, profile, slot);
    UntilPainted(slot);
    preferencesOpen.push_back(ElapsedMs(timer));
    if (categories.isEmpty()) {
      QTreeWidget* tree = slot->Tree();
      for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        categories << tree->topLevelItem(i)->text(0);
        categoryIcons.push_back(tree->topLevelItem(i)->icon(0));
        QStringList children;
        std::vector<QIcon> icons;
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
          children << tree->topLevelItem(i)->child(j)->text(0);
          icons.push_back(tree->topLevelItem(i)->child(j)->icon(0));
        }
        rows.push_back(children);
        rowIcons.push_back(icons);
      }
    }
    delete slot.data();

    timer.start();
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    tree->resize(385, 335);
    tree->setIconSize(QSize(16, 16));
    for (int i = 0; i < categories.size(); ++i) {
      auto* root = new QTreeWidgetItem(tree, QStringList{categories[i]});
      root->setIcon(0, categoryIcons[i]);
      for (size_t j = 0; j < rowIcons[i].size(); ++j) (new QTreeWidgetItem(root, QStringList{rows[i][j]}))->setIcon(0, rowIcons[i][j]);
    }
    tree->show();
    UntilPainted(tree);
    treeOpen.push_back(ElapsedMs(timer));
    delete tree;
  }
  std::printf("preferences, %d categories, median of %d\n", static_cast<int>(categories.size()), kRounds);
  ok &= qx::bench::Report("preferences: open to first paint", Median(preferencesOpen), Median(treeOpen), 2.0);
  }
  if (!runs("open")) return ok ? 0 : 1;

  // Every window from creation to first paint.
  struct Opened {
    const char* name;
    std::function<QWidget*()> open;
  };
  const Opened windows[] = {
      {"errors log", [&]() -> QWidget* {
         auto* log = new qx::CLogViewWnd(profile);
         log->CreateChildren();
         log->show();
         return log;
       }},
      {"about", [&]() -> QWidget* {
         QPointer<qx::CAboutWnd> slot;
         return qx::CAboutWnd::Open(nullptr, profile, slot);
       }},
      {"preferences", [&]() -> QWidget* {
         QPointer<qx::CPreferencesWnd> slot;
         return qx::CPreferencesWnd::Open(nullptr, profile, slot);
       }},
      {"tutorial", [&]() -> QWidget* {
         QPointer<qx::CTutorialWnd> slot;
         return qx::CTutorialWnd::Open(nullptr, profile, slot);
       }},
  };
  for (const Opened& window : windows) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
      CpuTimer timer;
      timer.start();
      QWidget* shown = window.open();
      UntilPainted(shown);
      times.push_back(ElapsedMs(timer));
      delete shown;
    }
    const double median = Median(times);
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("%-34s %9.3f ms  worst %9.3f ms  (bound 100) %s\n",
                (std::string(window.name) + ": open to first paint").c_str(), median, worst,
                worst <= 100 ? "ok" : "BEYOND");
    ok &= worst <= 100;
  }
  return ok ? 0 : 1;
}
