// grid_bench [--x11] [FILES]: the grid list shown at 1280 x 800 (offscreen;
// with --x11 on the xcb platform, for a run under Xvfb) against an anchor of
// the same run: a plain QTableView over a minimal QAbstractTableModel that
// gives the same texts on demand, with the same font and row height.
//
// Owner data, FILES found files (10^6 unless given), their texts those of
// the results view's columns:
// - from SetItemCount to the first painted rows: under 1 s, at most 1.5x
//   the anchor's time from its row insertion to its first paint;
// - a scan: 2000 rows per batch up to FILES, the event loop turned after
//   each batch; the longest UI-thread stall under 100 ms (wall clock, and
//   the thread's time on the CPU beside it), the median of the last 50
//   batches at most 3x that of the first 50;
// - a full viewport painted at the top, the middle and the end: at most
//   1.5x the anchor's;
// - End, each of 50 Page Down and Ctrl+A: each under 100 ms;
// - heap per row: at most 16 bytes beyond the anchor's.
// Stored rows: 10^5 rows of five columns inserted as the protection screen
// inserts them (a row, then its mask text and three check images): time and
// heap at most those of a QStandardItemModel in a QTableView.
// Groups: 10^5 stored rows whose second column holds 10^3 distinct texts:
// GroupByColumn under 100 ms and at most 3x grouping the same texts in a
// hash map; collapsing and expanding every group under 100 ms each (beside
// them, a plain QTableView hiding the same rows one by one and spanning its
// header rows: the trap the group view avoids).
// Exit 1 when a target is missed.
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "scancontrol/ui/found_file_texts.h"
#include "storage/model/abstract_file.h"
#include "uikit/grid/grid_list_ctrl.h"
#include "uikit/grid/grid_list_groups.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 2000;
constexpr int kColumns = 4;
const char* const kHeadings[kColumns] = {"Name", "Modification date", "Size", "Kind"};
const int kWidths[kColumns] = {420, 160, 100, 160};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::unique_ptr<qx::CAbstractFile>> MakeFiles(int count) {
  std::mt19937_64 random(48);
  std::vector<std::unique_ptr<qx::CAbstractFile>> files;
  files.reserve(static_cast<size_t>(count));
  const char* const kinds[] = {"JPG", "PNG", "DOCX", "PDF", "MP4", "ZIP"};
  for (int i = 0; i < count; ++i) {
    auto file = std::make_unique<qx::CAbstractFile>();
    char name[64];
    std::snprintf(name, sizeof name, "\\DCIM\\FILE_%08llu.%s",
                  static_cast<unsigned long long>(random() % 100000000), kinds[random() % 6]);
    std::u16string path;
    for (const char* c = name; *c != '\0'; ++c) path.push_back(static_cast<char16_t>(*c));
    file->SetPath(path);
    file->size = random() % 50000000;
    file->time = 1600000000 + static_cast<int64_t>(random() % 100000000);
    files.push_back(std::move(file));
  }
  return files;
}

// The found files' texts, shared by the grid and the anchor.
struct FileSource {
  const std::vector<std::unique_ptr<qx::CAbstractFile>>* files = nullptr;
  qx::FoundFileTexts texts;
  QString Text(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= files->size()) return QString();
    return texts.Text(*(*files)[static_cast<size_t>(row)], column);
  }
};

class FoundFilesGrid : public qx::CGridListCtrlEx {
 public:
  explicit FoundFilesGrid(const FileSource& source) : source_(source) {}
  bool QueryCellText(int row, int column, QString& text) override {
    text = source_.Text(row, column);
    return true;
  }

 private:
  const FileSource& source_;
};

class AnchorModel : public QAbstractTableModel {
 public:
  explicit AnchorModel(const FileSource& source) : source_(source) {}
  void SetCount(int count) {
    if (count > count_) {
      beginInsertRows(QModelIndex(), count_, count - 1);
      count_ = count;
      endInsertRows();
    } else if (count < count_) {
      beginRemoveRows(QModelIndex(), count, count_ - 1);
      count_ = count;
      endRemoveRows();
    }
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : count_;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    return source_.Text(index.row(), index.column());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QVariant();
    return QString::fromLatin1(kHeadings[section]);
  }

 private:
  const FileSource& source_;
  int count_ = 0;
};

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  int64_t area = 0;  // the painted pixels
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
        area += static_cast<int64_t>(rect.width()) * rect.height();
    }
    return false;
  }
};

// Turns the event loop until the viewport has painted once more.
void UntilPainted(QWidget* viewport) {
  PaintCounter counter;
  viewport->installEventFilter(&counter);
  const auto start = Clock::now();
  while (counter.paints == 0 && MsSince(start) < 10000) QApplication::processEvents();
  viewport->removeEventFilter(&counter);
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A letter without Ctrl types itself.
  const QString text = key >= Qt::Key_A && key <= Qt::Key_Z && !(modifiers & Qt::ControlModifier)
                           ? QString(QChar(key).toLower())
                           : QString();
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

// The time of one key and the repaint it causes.
// A key's handling with the repaint it causes, in UI-thread CPU time (what
// the grid costs, apart from other work on a busy machine).
double KeyMs(QAbstractItemView& view, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QApplication::processEvents();
  const double start = CpuMs();
  Key(&view, key, modifiers);
  QApplication::processEvents();
  view.viewport()->repaint();
  return CpuMs() - start;
}

struct ScanFigures {
  double longest = 0, longestCpu = 0, early = 0, late = 0, median = 0;
};

template <class Grow>
ScanFigures Scan(int count, Grow grow) {
  std::vector<double> stalls;
  ScanFigures figures;
  for (int rows = kBatch; rows <= count; rows += kBatch) {
    const auto start = Clock::now();
    const double cpu = CpuMs();
    grow(rows);
    QApplication::processEvents();
    stalls.push_back(MsSince(start));
    figures.longestCpu = std::max(figures.longestCpu, CpuMs() - cpu);
  }
  figures.longest = *std::max_element(stalls.begin(), stalls.end());
  figures.median = Median(stalls);
  const size_t edge = std::min<size_t>(50, stalls.size());
  figures.early = Median({stalls.begin(), stalls.begin() + static_cast<ptrdiff_t>(edge)});
  figures.late = Median({stalls.end() - static_cast<ptrdiff_t>(edge), stalls.end()});
  return figures;
}

void SetUpView(QTableView& view, const QFont& font, int rowHeight) {
  view.resize(1280, 800);
  view.setFont(font);
  view.verticalHeader()->hide();
  view.verticalHeader()->setMinimumSectionSize(1);
  view.verticalHeader()->setDefaultSectionSize(rowHeight);
}

bool Target(const char* what, double value, double bound, const char* unit) {
  const bool ok = value < bound;
  std::printf("%-34s %9.2f %s  (target under %.0f) %s\n", what, value, unit, bound, ok ? "ok" : "BEYOND");
  return ok;
}

// What the grid avoids, measured on plain views over the same texts (no
// targets; the figures say why the grid does what it does).
void MeasureTraps(const FileSource& source, int count, double gridBelowShare) {
  std::printf("traps (plain QTableView over the same texts):\n");
  const int smaller = std::min(count, 100000);
  {
    // A vertical header that sizes its sections to their contents.
    AnchorModel model(source);
    QTableView view;
    view.setModel(&model);
    view.resize(1280, 800);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.show();
    QApplication::processEvents();
    const int rows = std::min(count, 10000);  // its cost grows faster than the rows
    const auto start = Clock::now();
    model.SetCount(rows);
    UntilPainted(view.viewport());
    std::printf("  rows sized to their contents: %d rows to the first paint %.0f ms\n", rows, MsSince(start));
  }
  AnchorModel model(source);
  QTableView view;
  view.setModel(&model);
  view.resize(1280, 800);
  view.verticalHeader()->hide();
  view.show();
  model.SetCount(count - kBatch);
  UntilPainted(view.viewport());
  {
    // One insertion signal per row against one per batch.
    auto start = Clock::now();
    for (int row = count - kBatch; row < count; ++row) model.SetCount(row + 1);
    QApplication::processEvents();
    const double perRow = MsSince(start);
    model.SetCount(count - kBatch);
    QApplication::processEvents();
    start = Clock::now();
    model.SetCount(count);
    QApplication::processEvents();
    std::printf("  %d rows at %d: one insertion per row %.1f ms, one per batch %.1f ms\n", kBatch,
                count - kBatch, perRow, MsSince(start));
  }
  {
    // A layout change per batch: every persistent index is visited.
    view.selectionModel()->setCurrentIndex(model.index(count / 2, 0), QItemSelectionModel::NoUpdate);
    const auto start = Clock::now();
    emit model.layoutAboutToBeChanged();
    emit model.layoutChanged();
    QApplication::processEvents();
    std::printf("  a layout change at %d rows: %.1f ms\n", count, MsSince(start));
  }
  {
    // Painting when rows arrive below the shown ones.
    view.verticalScrollBar()->setValue(0);
    model.SetCount(count - kBatch);
    UntilPainted(view.viewport());
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    model.SetCount(count);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    view.viewport()->removeEventFilter(&counter);
    std::printf(
        "  rows added below the view: %d paints, %.0f%% of the viewport (the grid: %.0f%%)\n", counter.paints,
        100.0 * static_cast<double>(counter.area) / (view.viewport()->width() * view.viewport()->height()),
        gridBelowShare);
  }
  model.SetCount(smaller);
  QApplication::processEvents();
  {
    // Walks over every row.
    view.selectAll();
    auto start = Clock::now();
    const qsizetype indexes = view.selectionModel()->selectedIndexes().size();
    std::printf("  selectedIndexes() of %d selected rows: %lld indexes, %.1f ms\n", smaller,
                static_cast<long long>(indexes), MsSince(start));
    view.clearSelection();
    start = Clock::now();
    view.keyboardSearch(QStringLiteral("zzz"));
    std::printf("  keyboardSearch() over %d rows: %.1f ms\n", smaller, MsSince(start));
    start = Clock::now();
    view.resizeColumnToContents(0);
    std::printf("  resizeColumnToContents() over %d rows: %.1f ms\n", smaller, MsSince(start));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool x11 = false;
  int count = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--x11") == 0) {
      x11 = true;
    } else {
      count = std::max(100 * kBatch, std::atoi(argv[i]) / kBatch * kBatch);
    }
  }
  setenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen", 1);
  QApplication app(argc, argv);
  bool ok = true;

  const auto files = MakeFiles(count);
  FileSource source;
  source.files = &files;
  std::printf("%d owner-data found files, a shown 1280x800 grid and a plain QTableView (%s)\n", count,
              x11 ? "xcb" : "offscreen");

  // The grid, and the anchor with the same font, row height and columns.
  FoundFilesGrid grid(source);
  grid.SetOwnerData(true);
  grid.resize(1280, 800);
  for (int column = 0; column < kColumns; ++column)
    grid.InsertColumn(column, QString::fromLatin1(kHeadings[column]),
                      column == 2 ? qx::LVCFMT_RIGHT : qx::LVCFMT_LEFT, kWidths[column]);
  grid.SetEmptyText(QString());
  grid.show();
  AnchorModel anchorModel(source);
  QTableView anchor;
  anchor.setModel(&anchorModel);
  SetUpView(anchor, grid.GetBaseFont(), grid.GetRowHeight());
  for (int column = 0; column < kColumns; ++column) anchor.setColumnWidth(column, kWidths[column]);
  anchor.show();
  QApplication::processEvents();

  // 1. From the count to the first painted rows: the median of five rounds,
  // alternating, each from an empty list; the heap of the first round.
  std::vector<double> gridFirsts, anchorFirsts;
  double gridHeap = 0, anchorHeap = 0;
  for (int round = 0; round < 5; ++round) {
    grid.SetItemCount(0);
    anchorModel.SetCount(0);
    QApplication::processEvents();
    size_t heap = HeapInUse();
    auto start = Clock::now();
    grid.SetItemCount(count);
    UntilPainted(grid.viewport());
    gridFirsts.push_back(MsSince(start));
    if (round == 0) gridHeap = static_cast<double>(HeapInUse() - std::min(HeapInUse(), heap)) / count;
    heap = HeapInUse();
    start = Clock::now();
    anchorModel.SetCount(count);
    UntilPainted(anchor.viewport());
    anchorFirsts.push_back(MsSince(start));
    if (round == 0) anchorHeap = static_cast<double>(HeapInUse() - std::min(HeapInUse(), heap)) / count;
  }
  const double gridFirst = Median(gridFirsts), anchorFirst = Median(anchorFirsts);
  std::printf("count to first paint, the first round (a fresh heap): grid %.1f ms, anchor %.1f ms\n",
              gridFirsts[0], anchorFirsts[0]);
  ok &= qx::bench::Report("count to first paint", gridFirst, anchorFirst, 1.5);
  ok &= Target("count to first paint", gridFirst, 1000, "ms");

  // 2. Full viewports at the top, the middle and the end.
  const char* const places[] = {"paint at the top", "paint in the middle", "paint at the end"};
  for (int place = 0; place < 3; ++place) {
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&grid), static_cast<QAbstractItemView*>(&anchor)}) {
      QScrollBar* bar = view->verticalScrollBar();
      bar->setValue(place == 0 ? 0 : place == 1 ? bar->maximum() / 2 : bar->maximum());
    }
    QApplication::processEvents();
    // Alternating, so that a busy moment of the machine falls on both.
    std::vector<double> gridTimes, anchorTimes;
    grid.viewport()->repaint();
    anchor.viewport()->repaint();
    for (int round = 0; round < 31; ++round) {
      auto paintStart = Clock::now();
      grid.viewport()->repaint();
      gridTimes.push_back(MsSince(paintStart));
      paintStart = Clock::now();
      anchor.viewport()->repaint();
      anchorTimes.push_back(MsSince(paintStart));
    }
    const double gridPaint = Median(gridTimes), anchorPaint = Median(anchorTimes);
    ok &= qx::bench::Report(places[place], gridPaint, anchorPaint, 1.5);
  }

  // 3. Keys.
  grid.setFocus();
  grid.SetFocusedRow(0);
  grid.verticalScrollBar()->setValue(0);
  const double end = KeyMs(grid, Qt::Key_End);
  ok &= Target("End", end, 100, "ms");
  if (grid.GetFocusedRow() != count - 1 || grid.rowAt(grid.viewport()->height() - 1) != count - 1) {
    std::printf("End did not show the last row\n");
    ok = false;
  }
  KeyMs(grid, Qt::Key_Home);
  double pageDown = 0;
  for (int i = 0; i < 50; ++i) pageDown = std::max(pageDown, KeyMs(grid, Qt::Key_PageDown));
  ok &= Target("Page Down (longest of 50)", pageDown, 100, "ms");
  const double selectAll = KeyMs(grid, Qt::Key_A, Qt::ControlModifier);
  ok &= Target("Ctrl+A", selectAll, 100, "ms");
  if (grid.GetSelectedCount() != count) {
    std::printf("Ctrl+A selected %d rows\n", grid.GetSelectedCount());
    ok = false;
  }
  grid.clearSelection();
  // A type-ahead miss reads every row's cell once.
  grid.SetFocusedRow(0);
  for (int column : {0, 3}) {
    grid.SetFocusCell(column);
    // The median of five misses (each reads every row), with their range.
    std::vector<double> misses;
    for (int round = 0; round < 5; ++round) misses.push_back(KeyMs(grid, Qt::Key_Q));
    char what[64];
    std::snprintf(what, sizeof what, "type-ahead miss (%s)", kHeadings[column]);
    ok &= Target(what, Median(misses), 100, "ms");
    std::printf("  (five misses from %.1f to %.1f ms)\n", *std::min_element(misses.begin(), misses.end()),
                *std::max_element(misses.begin(), misses.end()));
  }
  grid.SetFocusCell(-1);
  // Hiding and showing a column of the 10^6-row grid.
  for (const bool show : {false, true}) {
    const auto start = Clock::now();
    grid.ShowColumn(1, show);
    QApplication::processEvents();
    grid.viewport()->repaint();
    ok &= Target(show ? "show a column" : "hide a column", MsSince(start), 50, "ms");
  }

  // 4. A scan into both.
  grid.SetItemCount(0);
  anchorModel.SetCount(0);
  grid.verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  const ScanFigures gridScan = Scan(count, [&](int rows) { grid.SetItemCount(rows); });
  const ScanFigures anchorScan = Scan(count, [&](int rows) { anchorModel.SetCount(rows); });
  std::printf(
      "scan, grid: longest stall %.1f ms (%.1f ms on the CPU), median %.2f ms; anchor: longest %.1f ms, "
      "median %.2f ms\n",
      gridScan.longest, gridScan.longestCpu, gridScan.median, anchorScan.longest, anchorScan.median);
  ok &= Target("scan: longest stall", gridScan.longest, 100, "ms");
  ok &= qx::bench::Report("scan: last / first 50 stalls", gridScan.late, gridScan.early, 3.0);

  std::printf(
      "heap per row: grid %.1f bytes, anchor %.1f bytes, beyond the anchor's %.1f (target at most 16) %s\n",
      gridHeap, anchorHeap, gridHeap - anchorHeap, gridHeap - anchorHeap <= 16 ? "ok" : "BEYOND");
  ok &= gridHeap - anchorHeap <= 16;
  // The grid's paints when a batch arrives below the shown rows.
  double gridBelowShare = 0;
  {
    grid.SetItemCount(count - kBatch);
    grid.verticalScrollBar()->setValue(0);
    UntilPainted(grid.viewport());
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    PaintCounter counter;
    grid.viewport()->installEventFilter(&counter);
    grid.SetItemCount(count);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    grid.viewport()->removeEventFilter(&counter);
    gridBelowShare =
        100.0 * static_cast<double>(counter.area) / (grid.viewport()->width() * grid.viewport()->height());
  }
  grid.SetItemCount(0);
  anchorModel.SetCount(0);
  grid.hide();
  anchor.hide();
  QApplication::processEvents();
  MeasureTraps(source, count, gridBelowShare);

  // 5. Stored rows as the protection screen inserts them.
  const int stored = 100000;
  const QPixmap check(16, 16);
  double gridStoredMs = 0, anchorStoredMs = 0;
  double gridStoredHeap = 0, anchorStoredHeap = 0;
  {
    size_t heap = HeapInUse();
    auto start = Clock::now();
    qx::CGridListCtrlEx masks;
    masks.resize(1280, 800);
    masks.show();
    masks.InsertBlankFirstColumn();
    qx::GridImageList images;
    const int unchecked = qx::CGridColumnTraitImage::AppendCheckBoxImages(masks, images);
    masks.InsertTraitColumn(1, QStringLiteral("Exclusion masks"), qx::LVCFMT_LEFT, 200, 0,
                            new qx::CGridColumnTraitEdit);
    for (int column = 2; column <= 4; ++column) {
      auto* trait = new qx::CGridColumnTraitImage;
      trait->AddImageIndex(unchecked, QString(), false);
      trait->AddImageIndex(unchecked + 1, QString(), false);
      trait->toggleSelection = true;
      masks.InsertTraitColumn(column, QStringLiteral("Check"), qx::LVCFMT_LEFT, 80, column - 1, trait);
    }
    for (int row = 0; row < stored; ++row) {
      masks.InsertItem(row, QString());
      masks.SetItemText(row, 1, QStringLiteral("*.mask%1").arg(row));
      for (int column = 2; column <= 4; ++column)
        masks.SetSubItemImage(row, column, unchecked + (row + column) % 2);
    }
    UntilPainted(masks.viewport());
    gridStoredMs = MsSince(start);
    gridStoredHeap = static_cast<double>(HeapInUse() - std::min(HeapInUse(), heap));
  }
  {
    const size_t heap = HeapInUse();
    const auto start = Clock::now();
    QStandardItemModel model(0, 5);
    QTableView view;
    view.setModel(&model);
    view.resize(1280, 800);
    view.show();
    for (int row = 0; row < stored; ++row) {
      model.insertRow(row);
      model.setData(model.index(row, 1), QStringLiteral("*.mask%1").arg(row));
      for (int column = 2; column <= 4; ++column)
        model.setData(model.index(row, column), check, Qt::DecorationRole);
    }
    UntilPainted(view.viewport());
    anchorStoredMs = MsSince(start);
    anchorStoredHeap = static_cast<double>(HeapInUse() - std::min(HeapInUse(), heap));
  }
  ok &= qx::bench::Report("100000 stored rows: time", gridStoredMs, anchorStoredMs, 1.0);
  std::printf("100000 stored rows: heap %.0f bytes a row, QStandardItemModel %.0f %s\n",
              gridStoredHeap / stored, anchorStoredHeap / stored,
              gridStoredHeap <= anchorStoredHeap ? "ok" : "BEYOND");
  ok &= gridStoredHeap <= anchorStoredHeap;

  // 6. Sorting, selecting and copying stored rows.
  {
    qx::CGridListCtrlEx list;
    list.resize(1280, 800);
    list.InsertColumn(0, QStringLiteral("Name"), qx::LVCFMT_LEFT, 300);
    auto* number = new qx::CGridColumnTraitText;
    number->SetSortFormatNumber(true);
    list.InsertTraitColumn(1, QStringLiteral("Size"), qx::LVCFMT_RIGHT, 100, -1, number);
    auto* image = new qx::CGridColumnTraitImage;
    image->sortByImage = true;
    image->AddImageIndex(0, QString(), false);
    image->AddImageIndex(1, QString(), false);
    list.InsertTraitColumn(2, QStringLiteral("Check"), qx::LVCFMT_LEFT, 60, -1, image);
    list.SetImageList(std::make_shared<qx::GridImages>(2, QPixmap(16, 16)));
    list.show();
    for (int row = 0; row < stored; ++row) {
      const qx::CAbstractFile& file = *files[static_cast<size_t>(row)];
      list.InsertItem(row, source.Text(row, 0));
      list.SetItemText(row, 1, QString::number(file.size));
      list.SetSubItemImage(row, 2, static_cast<int>(file.size % 2));
    }
    QApplication::processEvents();
    const char* const names[] = {"sort 100000 rows by text", "sort 100000 rows by number",
                                 "sort 100000 rows by image"};
    for (int column = 0; column < 3; ++column) {
      // Five rounds from the same mixed order, in UI-thread CPU time.
      std::vector<double> anchorTimes, gridTimes;
      for (int round = 0; round < 5; ++round) {
        list.SortColumn(0, false);
        // The anchor: the same values in the list's order, the same comparison.
        std::vector<qx::GridSortItem> items;
        for (int row = 0; row < stored; ++row)
          items.push_back(
              qx::GridSortItem{row, list.GetItemText(row, column), list.GetSubItemImage(row, column)});
        const qx::CGridColumnTrait& trait = *list.ColumnTraitAt(column);
        double sortStart = CpuMs();
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto& a, const auto& b) { return trait.CompareItems(a, b, true) < 0; });
        anchorTimes.push_back(CpuMs() - sortStart);
        sortStart = CpuMs();
        list.SortColumn(column, true);
        gridTimes.push_back(CpuMs() - sortStart);
        QApplication::processEvents();
      }
      ok &= qx::bench::Report(names[column], Median(gridTimes), Median(anchorTimes), 1.5);
    }
    // Moving every other row (the partition) to the middle, five rounds from
    // the same order: the median of the moves and their repaint (wall clock).
    // The selection is made in a scope of its own: a QItemSelection kept
    // alive holds a persistent index per range corner, which every layout
    // change of the model must then update (10^5 of them cost the move
    // 240 ms).
    std::vector<double> moves;
    for (int round = 0; round < 5; ++round) {
      list.SortColumn(0, false);
      {
        QItemSelection everyOther;
        for (int row = 0; row < stored; row += 2)
          everyOther.select(list.Model()->index(row, 0), list.Model()->index(row, list.GetColumnCount() - 1));
        list.selectionModel()->select(everyOther, QItemSelectionModel::ClearAndSelect);
      }
      QApplication::processEvents();
      const auto moveStart = Clock::now();
      list.MoveSelectedRows(stored / 2 + 1);
      QApplication::processEvents();
      moves.push_back(MsSince(moveStart));
    }
    ok &= Target("move every other row of 100000", Median(moves), 100, "ms");
    std::printf("  (five moves from %.1f to %.1f ms)\n", *std::min_element(moves.begin(), moves.end()),
                *std::max_element(moves.begin(), moves.end()));
    list.SortColumn(0, false);
    // Ctrl+A and Ctrl+C against building the same text by appending.
    list.setFocus();
    list.SetFocusCell(-1);
    std::vector<QString> cells;
    for (int row = 0; row < stored; ++row)
      for (int column = 0; column < 3; ++column) cells.push_back(list.GetItemText(row, column));
    std::vector<double> copyTimes, appendTimes;
    QString text;
    for (int round = 0; round < 5; ++round) {
      list.clearSelection();
      QApplication::processEvents();
      double start = CpuMs();
      Key(&list, Qt::Key_A, Qt::ControlModifier);
      Key(&list, Qt::Key_C, Qt::ControlModifier);
      copyTimes.push_back(CpuMs() - start);
      start = CpuMs();
      text = QStringLiteral("Name\tSize\tCheck");
      for (int row = 0; row < stored; ++row) {
        text.append(QStringLiteral("\r\n"));
        for (int column = 0; column < 3; ++column) {
          if (column > 0) text.append(u'\t');
          text.append(cells[static_cast<size_t>(row) * 3 + static_cast<size_t>(column)]);
        }
      }
      appendTimes.push_back(CpuMs() - start);
    }
    const double copy = Median(copyTimes), append = Median(appendTimes);
    ok &= qx::bench::Report("Ctrl+A and Ctrl+C of 100000 rows", copy, append, 2.0);
    if (QApplication::clipboard()->text() != text) {
      std::printf("the copied text differs from the rows\n");
      ok = false;
    }
  }

  // 7. Groups: 10^5 stored rows, 10^3 distinct texts in the grouped column.
  {
    constexpr int kKinds = 1000;
    std::mt19937 random(7);
    std::vector<QString> kinds;
    for (int row = 0; row < stored; ++row)
      kinds.push_back(
          QStringLiteral("kind %1").arg(static_cast<int>(random() % kKinds), 4, 10, QLatin1Char('0')));
    qx::CGridListCtrlGroups list;
    list.resize(1280, 800);
    list.InsertColumn(0, QStringLiteral("Name"), qx::LVCFMT_LEFT, 300);
    list.InsertColumn(1, QStringLiteral("Kind"), qx::LVCFMT_LEFT, 200);
    for (int row = 0; row < stored; ++row) {
      list.InsertItem(row, source.Text(row, 0));
      list.SetItemText(row, 1, kinds[static_cast<size_t>(row)]);
    }
    list.show();
    QApplication::processEvents();
    std::vector<double> groupTimes, groupCpu, hashTimes, collapseTimes, expandTimes;
    for (int round = 0; round < 5; ++round) {
      // The anchor: the same texts into a hash map, groups in first order.
      double start = CpuMs();
      QHash<QString, int> groupOf;
      std::vector<int> rowGroup(static_cast<size_t>(stored));
      for (int row = 0; row < stored; ++row) {
        auto found = groupOf.constFind(kinds[static_cast<size_t>(row)]);
        if (found == groupOf.constEnd())
          found = groupOf.insert(kinds[static_cast<size_t>(row)], static_cast<int>(groupOf.size()) + 1);
        rowGroup[static_cast<size_t>(row)] = found.value();
      }
      hashTimes.push_back(CpuMs() - start);
      if (groupOf.size() != kKinds)
        std::printf("the anchor made %lld groups\n", static_cast<long long>(groupOf.size()));
      const auto wall = Clock::now();
      start = CpuMs();
      list.GroupByColumn(1);
      groupCpu.push_back(CpuMs() - start);
      list.viewport()->repaint();
      groupTimes.push_back(MsSince(wall));
      std::vector<int> ids;
      list.GetGroupIds(ids);
      if (ids.size() != static_cast<size_t>(kKinds)) std::printf("the grid made %zu groups\n", ids.size());
      const auto collapse = Clock::now();
      list.CollapseAllGroups();
      list.viewport()->repaint();
      collapseTimes.push_back(MsSince(collapse));
      const auto expand = Clock::now();
      list.ExpandAllGroups();
      list.viewport()->repaint();
      expandTimes.push_back(MsSince(expand));
    }
    std::printf("GroupByColumn of %d rows into %d groups: %.1f ms wall (%.1f ms CPU), hash map %.1f ms\n",
                stored, kKinds, Median(groupTimes), Median(groupCpu), Median(hashTimes));
    ok &= Target("GroupByColumn, 100000 rows", Median(groupTimes), 100, "ms");
    ok &= qx::bench::Report("GroupByColumn against a hash map", Median(groupCpu), Median(hashTimes), 3.0);
    ok &= Target("collapse all groups", Median(collapseTimes), 100, "ms");
    ok &= Target("expand all groups", Median(expandTimes), 100, "ms");
    std::printf("  (slowest of 5: group %.1f, collapse %.1f, expand %.1f ms)\n",
                *std::max_element(groupTimes.begin(), groupTimes.end()),
                *std::max_element(collapseTimes.begin(), collapseTimes.end()),
                *std::max_element(expandTimes.begin(), expandTimes.end()));

    // The trap beside it: a plain QTableView over the same rows and a header
    // row per group, collapsing by hiding each row and spanning each header.
    AnchorModel model(source);
    model.SetCount(stored + kKinds);
    QTableView view;
    SetUpView(view, list.GetBaseFont(), list.GetRowHeight());
    view.setModel(&model);
    view.resize(1280, 800);
    view.show();
    QApplication::processEvents();
    auto start = Clock::now();
    for (int header = 0; header < kKinds; ++header)
      view.setSpan(header * (stored / kKinds + 1), 0, 1, kColumns);
    view.viewport()->repaint();
    const double spans = MsSince(start);
    start = Clock::now();
    for (int row = 0; row < stored + kKinds; ++row)
      if (row % (stored / kKinds + 1) != 0) view.setRowHidden(row, true);
    view.viewport()->repaint();
    std::printf(
        "  trap: a plain QTableView spanning %d header rows %.1f ms, hiding %d rows one by one %.1f ms\n",
        kKinds, spans, stored, MsSince(start));
  }
  return ok ? 0 : 1;
}
