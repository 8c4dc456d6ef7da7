// results_actions_bench: the results view's actions on a shown main window
// (offscreen) holding a loaded result of 10^6 found files: nine type folders
// of carved files (the list puts them in "Group N" folders past the
// thousandth) and a flat folder of 10^5 existing files. A 10 ms heartbeat
// on the GUI thread records how late it fires during each action:
// - "Mark all items for recovery" and "Clear selection" (the context menu's
//   first two items);
// - the check box of the folder of 10^5;
// - a kind tab and a search (their rebuilds run under the progress dialog);
// - Recover's collection of the checked files, up to its next box (the free
//   space question, answered No).
// Anchor of the same run: a plain QTreeView over a QStandardItemModel with
// the same 10^6 rows as checkable items, every check state set (on the
// items, then inserted into the shown model and painted).
// Targets: no lateness over 100 ms in any action; "Mark all" at most the
// anchor's time. Exit 1 when a target is missed.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "scancontrol/results/results_model.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/found_file_types.h"
#include "storage/model/scanner_rezult.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/msgbox/message_box_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;
// QX_BENCH_SCALE divides the counts for a quick look (1: the real figures).
int kFiles = 1000000;
int kFlat = 100000;
constexpr int kBeatMs = 10;

// Records the largest lateness of a 10 ms timer between Start and Stop.
// The calling thread's CPU time.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      const double cpu = ThreadCpuMs();
      if (gap - kBeatMs > worst_) worstCpu_ = cpu - lastCpu_;
      worst_ = std::max(worst_, gap - kBeatMs);
      last_ = now;
      lastCpu_ = cpu;
    });
  }
  void Start() {
    worst_ = 0;
    worstCpu_ = 0;
    lastCpu_ = ThreadCpuMs();
    last_ = Clock::now();
    timer_.start(kBeatMs);
  }
  // The lateness of a beat that would have come now counts too.
  double Stop() {
    const double gap = std::chrono::duration<double, std::milli>(Clock::now() - last_).count();
    if (gap - kBeatMs > worst_) worstCpu_ = ThreadCpuMs() - lastCpu_;
    worst_ = std::max(worst_, gap - kBeatMs);
    timer_.stop();
    return worst_;
  }
  // The GUI thread's CPU time within the latest beat (the rest of a late
  // beat it waited, for a CPU on a loaded machine or in a wait).
  double WorstCpuMs() const { return worstCpu_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double worst_ = 0;
  double worstCpu_ = 0;
  double lastCpu_ = 0;
};

// Answers the program's next message boxes with their second button.
class AnswerNo {
 public:
  AnswerNo() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = dynamic_cast<qx::MessageBoxDialog*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box->property("qxAnswered").toBool()) return;
      box->setProperty("qxAnswered", true);
      ++boxes;
      const auto& buttons = box->Template().buttons;
      if (buttons.size() > 1) buttons[1].window->click();
      else if (!buttons.empty()) buttons[0].window->click();
    });
    timer_.start(5);
  }
  int boxes = 0;

 private:
  QTimer timer_;
};

struct Measure {
  const char* what;
  double ms;
  double lateness;
};

Measure Run(const char* what, Heartbeat& beat, const std::function<void()>& action) {
  QApplication::processEvents();
  beat.Start();
  QElapsedTimer clock;
  clock.start();
  action();
  const double ms = clock.nsecsElapsed() / 1e6;
  QApplication::processEvents();
  const double late = beat.Stop();
  std::printf("%-40s %9.1f ms   heartbeat lateness %7.1f ms (GUI thread CPU in that beat %.1f ms)\n", what, ms,
              late, beat.WorstCpuMs());
  return {what, ms, late};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (const char* scale = std::getenv("QX_BENCH_SCALE"); scale && std::atoi(scale) > 1) {
    kFiles /= std::atoi(scale);
    kFlat /= std::atoi(scale);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_SCALE_FACTOR", "1", 1);
  char home[] = "/tmp/qx-results-bench-XXXXXX";
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
  QApplication app(argc, argv);
  qx::InstallUiFonts();
  using namespace qx;

  // The anchor: the same rows as plain checkable items in a shown
  // QTreeView, every check state set. Set on items inside the model, each
  // state makes QStandardItem look its row up by a linear search (50 000
  // rows took 4 s, 10^6 would take hours), so the states are set on the
  // items before they go into the shown model, and the insertion and the
  // repaint are timed with them.
  double anchorMs = 0;
  {
    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    view.resize(1200, 700);
    view.show();
    QApplication::processEvents();
    QList<QStandardItem*> rows;
    rows.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      auto* item = new QStandardItem(QStringLiteral("f%1.jpg").arg(i));
      item->setCheckable(true);
      rows << item;
    }
    QElapsedTimer clock;
    clock.start();
    for (QStandardItem* item : rows) item->setCheckState(Qt::Checked);
    model.invisibleRootItem()->appendColumn(rows);
    view.viewport()->repaint();
    anchorMs = clock.nsecsElapsed() / 1e6;
    std::printf("%-40s %9.1f ms\n", "anchor: QTreeView, 10^6 check states", anchorMs);
  }

  MainFrameSeams seams;
  seams.deviceUdev = false;
  CMainFrame window(seams);
  window.CreateViews();
  window.CreateButtons();
  window.SetUiMode(kModeNoDrive);
  window.show();
  window.UpdateWindowRegion();
  CPart part;
  part.displayName = u"Bench";
  part.size = 1ull << 40;
  window.State().SelectPartition(&part, part.displayName, part.size, nullptr);

  auto result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindDeep;
  result->completed = 1;
  const char16_t* types[9] = {u"jpg", u"png", u"pdf", u"doc", u"mp3", u"mp4", u"zip", u"txt", u"gif"};
  FileArray files;
  files.reserve(kFiles);
  for (int i = 0; i < kFiles - kFlat; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    // As the deep scan names carved files: the first thousand of a type in
    // its folder, the next in "Group 2", "Group 3"...
    const std::u16string type = types[i % 9];
    const int nth = i / 9;
    const std::u16string number = QString::number(nth).toStdU16String();
    const std::u16string group =
        nth < 1000 ? std::u16string() : u"\\Group " + QString::number(nth / 1000 + 1).toStdU16String();
    file->AdoptPath(u"\\" + type + group + u"\\f" + number + u"." + type);
    file->size = 1000 + i % 5000;
    file->group = uint8_t(FoundFileGroup::Reconstructed);
    files.push_back(std::move(file));
  }
  for (int i = 0; i < kFlat; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->AdoptPath(u"\\Flat\\n" + QString::number(i).toStdU16String() + u".txt");
    file->size = 200;
    file->group = uint8_t(FoundFileGroup::Existing);
    files.push_back(std::move(file));
  }
  result->AppendFiles(std::move(files));
  window.State().SetCurrentResult(std::move(result));
  window.SetUiMode(kModeResults);
  QElapsedTimer listing;
  listing.start();
  window.RebuildResultsList();
  std::printf("%-40s %9.1f ms (%zu listed, %zu folders)\n", "the first listing", listing.nsecsElapsed() / 1e6,
              window.View().Results().ListedFileCount(), window.View().Results().FolderCount());

  Heartbeat beat;
  std::vector<Measure> measures;
  measures.push_back(Run("Mark all items for recovery", beat, [&] { window.SetAllChecks(1); }));
  const double markAll = measures.back().ms;
  measures.push_back(Run("Clear selection", beat, [&] { window.SetAllChecks(0); }));
  CAbstractFolder* flat = window.View().Results().FindFolder(u"\\Flat");
  if (!flat) {
    std::printf("no folder \\Flat\n");
    return 1;
  }
  measures.push_back(Run("check box of the folder of 10^5", beat, [&] { window.OnToggleCheck(flat); }));
  measures.push_back(Run("kind tab Pictures (rebuild)", beat,
                         [&] { window.OnButtonClicked(window.findChild<QWidget*>(QStringLiteral("tabPictures"))); }));
  measures.push_back(Run("kind tab All files (rebuild)", beat,
                         [&] { window.OnButtonClicked(window.findChild<QWidget*>(QStringLiteral("tabAll"))); }));
  auto* search = window.findChild<CSkinEdit*>(QStringLiteral("searchBox"));
  measures.push_back(Run("search \"f12\" (rebuild)", beat, [&] {
    search->setText(QStringLiteral("f12"));
    window.RebuildResultsList();
  }));
  measures.push_back(Run("search cleared (rebuild)", beat, [&] {
    search->clear();
    window.RebuildResultsList();
  }));
  window.SetAllChecks(1);
  window.Actions().freeSpace = [](const std::string&) { return uint64_t(0); };
  window.findChild<CSkinEdit*>(QStringLiteral("recoveryFolder"))->setText(QString::fromLatin1(home));
  {
    AnswerNo no;
    measures.push_back(Run("Recover: collection up to the box", beat,
                           [&] { window.OnButtonClicked(window.findChild<QWidget*>(QStringLiteral("recover"))); }));
    if (no.boxes != 1) std::printf("expected the free space box, saw %d boxes\n", no.boxes);
  }
  std::printf("checked files collected: %zu\n", window.CheckedFiles().size());

  bool ok = true;
  for (const Measure& m : measures) {
    if (m.lateness > 100) {
      std::printf("BEYOND: %s made the heartbeat %.1f ms late (target 100 ms)\n", m.what, m.lateness);
      ok = false;
    }
  }
  const double ratio = markAll / anchorMs;
  std::printf("%-40s ratio %.2f against the anchor (target at most 1.0) %s\n", "Mark all", ratio,
              ratio <= 1.0 ? "ok" : "BEYOND");
  if (ratio > 1.0) ok = false;
  window.SetUiMode(kModeNoDrive);
  const std::string remove = std::string("rm -rf '") + home + "'";
  if (std::system(remove.c_str()) != 0) std::printf("could not remove %s\n", home);
  return ok ? 0 : 1;
}
