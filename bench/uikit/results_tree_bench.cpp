// results_tree_bench [FILES]: the results tree filled as the main window fills
// it during a scan (offscreen, a shown 1280 x 800 tree): FILES found files
// (10^6 unless given) arrive in batches of 2000; each file is added with
// AddFoundItem, half of them into one expanded folder and half at the top
// level, the folder's texts are updated, SortIfNeeded(root) runs after each
// batch and the event loop turns (the batch's insertion signals and the
// repaint they cause). Done twice: sorted by name, then by size. Rows the
// tree holds back (a large tree announces waiting rows together) count until
// the view knows them.
//
// Prints per run the longest and the median UI-thread stall (one batch with
// its sort and repaint), the total time, and ratios against anchors of the
// same run:
// - the total against one plain stable sort of all rows with the tree's
//   comparison (the least work any order-keeping tree must do), at most 5x;
// - the median stall of the last 50 batches against that of the first 50,
//   at most 3x: a batch's cost must not grow with the rows already shown (a
//   full re-sort of a large folder per batch, a sort that walks every row, or
//   a view that lays out every row per change would all grow linearly);
// then the paint time of a full viewport and the heap bytes per shown row
// besides the model objects. Targets: every stall under 50 ms, each total
// under 5 s, at most 100 bytes per shown row. Exit 1 when one is missed.
// With QX_BENCH_STALLS set, every batch over 20 ms is listed with its time on
// the CPU and its start on the monotonic clock (to find it in a profile).
//
// QTreeView keeps its own table of every shown row (40 bytes a row) that
// grows by doubling, each growth a realloc that moves the table's mapping.
// On a virtual machine that shadows the guest's page tables, a move that
// shifts the table's place within a 2 MiB span makes the next write of each
// moved page cost microseconds, and the view writes every row in the same
// layout; no model can avoid that. So each run also prints the longest stall
// outside the batches in which a large mapping moved, and the end prints what
// such a move costs on this machine (see WriteAfterMove).
#include <malloc.h>
#include <sys/mman.h>
#include <time.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 2000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The UI thread's own time on the CPU: on a loaded machine the wall-clock
// stalls also hold the time other processes had the CPU.
double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
double CpuMsSince(double start) { return CpuMs() - start; }

// The heap, and the model's arrays that live in mappings of their own.
size_t HeapInUse(const qx::ColumnTreeModel& model) {
  return mallinfo2().uordblks + mallinfo2().hblkhd + model.MappedBytes();
}

// Found files in the order a scan reports them: names and sizes in no order,
// many sizes equal (the ties must keep their arrival order).
std::vector<std::unique_ptr<qx::CAbstractFile>> MakeFiles(int count) {
  std::mt19937_64 random(34);
  std::vector<std::unique_ptr<qx::CAbstractFile>> files;
  files.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto file = std::make_unique<qx::CAbstractFile>();
    char name[64];
    std::snprintf(name, sizeof name, "%s\\IMG_%08llu.JPG", i % 2 == 0 ? "\\DCIM" : "",
                  static_cast<unsigned long long>(random() % 100000000));
    std::u16string path;
    for (const char* c = name; *c != '\0'; ++c) path.push_back(static_cast<char16_t>(*c));
    file->SetPath(path);
    file->size = random() % 5000000;
    file->time = 1600000000 + static_cast<int64_t>(random() % 100000000);
    files.push_back(std::move(file));
  }
  return files;
}

// The anonymous mappings of at least 8 MiB, as [start, end) pairs.
using Mappings = std::set<std::pair<unsigned long, unsigned long>>;
Mappings LargeAnonymousMappings() {
  Mappings mappings;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return mappings;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0, inode = 1;
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %lu %n", &start, &end, &inode, &pathAt) < 3) continue;
    const bool named = pathAt > 0 && line[pathAt] != '\0' && line[pathAt] != '\n';
    if (inode == 0 && !named && end - start >= (8ul << 20)) mappings.emplace(start, end);
  }
  std::fclose(maps);
  return mappings;
}

// A large block moved: one mapping went away and another appeared.
bool LargeBlockMoved(const Mappings& before, const Mappings& after) {
  bool gone = false, appeared = false;
  for (const auto& range : before) gone |= after.count(range) == 0;
  for (const auto& range : after) appeared |= before.count(range) == 0;
  return gone && appeared;
}

struct RunFigures {
  double longestStall = 0;
  double longestOutsideMoves = 0;  // the same, without the batches in which a large block moved
  int moveBatches = 0;
  double longestCpuStall = 0;  // the same batches' time on the CPU (without waits for it)
  double medianStall = 0;
  double earlyStall = 0;  // median of the first 50 batches
  double lateStall = 0;   // median of the last 50
  double total = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One scan's worth of batches into an emptied tree.
RunFigures FillTree(qx::CColumnTreeCtrl& tree, qx::CAbstractFolder& folder,
                    const std::vector<std::unique_ptr<qx::CAbstractFile>>& files) {
  tree.DeleteAllItems();
  folder.fileCount = 0;
  folder.totalSize = 0;
  QApplication::processEvents();
  std::vector<double> stalls, cpuStalls;
  RunFigures figures;
  Mappings mappings = LargeAnonymousMappings();
  const bool listStalls = std::getenv("QX_BENCH_STALLS") != nullptr;
  // Reading /proc/self/maps after each batch costs about a millisecond: that
  // time is the bench's own and is left out of the total.
  double mapsMs = 0;
  const auto start = Clock::now();
  // The folder arrives with the first batch and is expanded at once (the
  // user opened it), so its children are shown rows.
  for (size_t first = 0; first < files.size(); first += kBatch) {
    const auto batchStart = Clock::now();
    const double cpuStart = CpuMs();
    if (first == 0) tree.AddFoundItem(nullptr, &folder);
    const size_t end = std::min(files.size(), first + kBatch);
    for (size_t i = first; i < end; ++i) {
      qx::CAbstractFile* file = files[i].get();
      const bool inFolder = i % 2 == 0;
      if (inFolder) {
        ++folder.fileCount;
        folder.totalSize += file->size;
      }
      tree.AddFoundItem(inFolder ? folder.treeItem : nullptr, file);
    }
    tree.UpdateFolderItem(&folder);
    tree.SortIfNeeded(nullptr);
    if (first == 0) {
      QApplication::processEvents();
      tree.Tree()->expand(tree.Model()->IndexOf(static_cast<qx::ColumnTreeModel::Node*>(folder.treeItem)));
    }
    QApplication::processEvents();
    stalls.push_back(MsSince(batchStart));
    cpuStalls.push_back(CpuMsSince(cpuStart));
    const auto mapsStart = Clock::now();
    Mappings after = LargeAnonymousMappings();
    mapsMs += MsSince(mapsStart);
    if (LargeBlockMoved(mappings, after))
      ++figures.moveBatches;
    else
      figures.longestOutsideMoves = std::max(figures.longestOutsideMoves, stalls.back());
    mappings = std::move(after);
    if (listStalls && stalls.back() > 20)
      std::fprintf(stderr, "batch %zu: %.1f ms (%.1f ms on the CPU) from %.6f\n", first / kBatch,
                   stalls.back(), cpuStalls.back(),
                   std::chrono::duration<double>(batchStart.time_since_epoch()).count());
  }
  // Rows that still wait are shown by the model's timer: the run ends when
  // the view knows every row, and each turn of the loop until then is a stall.
  double lastTurns = 0, lastTurnsCpu = 0;
  while (tree.Model()->WaitingRows() > 0) {
    const auto turn = Clock::now();
    const double cpuTurn = CpuMs();
    QApplication::processEvents();
    const double turnMs = MsSince(turn);
    lastTurns = std::max(lastTurns, turnMs);
    lastTurnsCpu = std::max(lastTurnsCpu, CpuMsSince(cpuTurn));
    figures.longestOutsideMoves = std::max(figures.longestOutsideMoves, turnMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  figures.total = MsSince(start) - mapsMs;
  figures.longestStall = std::max(lastTurns, *std::max_element(stalls.begin(), stalls.end()));
  figures.longestCpuStall = std::max(lastTurnsCpu, *std::max_element(cpuStalls.begin(), cpuStalls.end()));
  figures.medianStall = Median(stalls);
  const size_t edge = std::min<size_t>(50, stalls.size());
  figures.earlyStall = Median({stalls.begin(), stalls.begin() + static_cast<ptrdiff_t>(edge)});
  figures.lateStall = Median({stalls.end() - static_cast<ptrdiff_t>(edge), stalls.end()});
  return figures;
}

// The anchor: one stable sort of every row of the filled tree with its own
// comparison, each parent's rows apart as the tree keeps them.
double PlainStableSortMs(qx::ColumnTreeModel& model) {
  std::vector<std::vector<const qx::ColumnTreeModel::Node*>> groups;
  std::vector<const qx::ColumnTreeModel::Node*> stack{model.Root()};
  while (!stack.empty()) {
    const qx::ColumnTreeModel::Node* node = stack.back();
    stack.pop_back();
    if (model.ChildCount(node) == 0) continue;
    groups.emplace_back();
    for (int row = 0; row < model.ChildCount(node); ++row) {
      const qx::ColumnTreeModel::Node* child = model.Child(node, row);
      groups.back().push_back(child);
      stack.push_back(child);
    }
  }
  // In arrival order, as the rows came.
  for (auto& group : groups)
    std::sort(group.begin(), group.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
  const auto start = Clock::now();
  for (auto& group : groups)
    std::stable_sort(group.begin(), group.end(),
                     [&model](auto* a, auto* b) { return model.CompareRows(*a, *b) < 0; });
  return MsSince(start);
}

// What moving the view's row table costs here. The kernel moves a mapping's
// page tables whole when the old and the new address sit at the same place
// within a 2 MiB span, and entry by entry otherwise; glibc's realloc lets the
// kernel choose, and each doubling of the view's table lands 4 KiB further
// off (its blocks are a power of two plus a header page, each placed just
// below the last). Returns the time of the first write of `rows` 40-byte rows
// after the written table moved to twice its size, `shift` bytes off its old
// place within 2 MiB (or -1 when the mappings could not be made).
double WriteAfterMove(size_t rows, size_t shift) {
  struct Row {
    void* index[3];
    int parent;
    unsigned bits[3];
  };
  static_assert(sizeof(Row) == 40);
  const auto writeRows = [rows](void* table) {
    auto* row = static_cast<Row*>(table);
    const auto start = Clock::now();
    for (size_t i = 0; i < rows; ++i) row[i] = Row{{nullptr, nullptr, nullptr}, -1, {0, 0, 0}};
    return MsSince(start);
  };
  constexpr size_t kSpan = 2u << 20;
  const size_t bytes = (rows * sizeof(Row) + kSpan - 1) / kSpan * kSpan;
  const size_t areaBytes = 3 * bytes + 2 * kSpan;
  void* table = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* area = mmap(nullptr, areaBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  double ms = -1;
  if (table != MAP_FAILED && area != MAP_FAILED) {
    writeRows(table);
    const auto at = reinterpret_cast<uintptr_t>(area);
    const uintptr_t target =
        (at + kSpan - 1) / kSpan * kSpan + reinterpret_cast<uintptr_t>(table) % kSpan + shift;
    void* moved =
        mremap(table, bytes, 2 * bytes, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(target));
    if (moved != MAP_FAILED) {
      table = nullptr;  // the move replaced that part of the area
      ms = writeRows(moved);
    }
  }
  if (table != nullptr && table != MAP_FAILED) munmap(table, bytes);
  if (area != MAP_FAILED) munmap(area, areaBytes);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(kBatch, std::atoi(argv[1])) : 1000000;
  bool ok = true;

  qx::CColumnTreeCtrl tree;
  tree.resize(1280, 800);
  tree.CreateChildControls();
  tree.AddHeaderColumn(0, QStringLiteral("Name"), 285);
  tree.AddHeaderColumn(1, QStringLiteral("Modification date"), 135);
  tree.AddHeaderColumn(2, QStringLiteral("Size"), 80);
  tree.AddHeaderColumn(3, QStringLiteral("Kind"), 110);
  tree.minimumFirstColumnWidth = 280;
  tree.show();
  tree.StretchFirstColumn();
  QApplication::processEvents();

  const auto files = MakeFiles(count);
  qx::CAbstractFolder folder;
  folder.path = u"\\DCIM";

  std::printf("%d found files in batches of %d, a shown %dx%d tree\n", count, kBatch, tree.width(),
              tree.height());
  size_t bytesPerRow = 0;
  for (const int column : {0, 2}) {
    if (column != tree.Model()->SortColumn()) tree.HeadingClicked(column);
    const size_t heapBefore = HeapInUse(*tree.Model());
    const RunFigures run = FillTree(tree, folder, files);
    const double anchor = PlainStableSortMs(*tree.Model());
    const char* name = column == 0 ? "name" : "size";
    std::printf("sorted by %s: longest stall %.1f ms (%.1f ms on the CPU), median %.2f ms, total %.0f ms\n",
                name, run.longestStall, run.longestCpuStall, run.medianStall, run.total);
    char what[64];
    std::snprintf(what, sizeof what, "total / one stable sort (%s)", name);
    ok &= qx::bench::Report(what, run.total, anchor, 5.0);
    std::snprintf(what, sizeof what, "last / first 50 stalls (%s)", name);
    ok &= qx::bench::Report(what, run.lateStall, run.earlyStall, 3.0);
    ok &= run.longestStall < 50 && run.total < 5000;
    if (run.longestStall >= 50) std::printf("  BEYOND: a stall of %.1f ms (target 50)\n", run.longestStall);
    if (run.total >= 5000) std::printf("  BEYOND: total %.0f ms (target 5000)\n", run.total);
    std::printf("  longest stall outside the %d batches in which a large block moved: %.1f ms\n",
                run.moveBatches, run.longestOutsideMoves);
    if (column == 0) {
      const size_t shown = tree.Model()->NodeCount();
      bytesPerRow = (HeapInUse(*tree.Model()) - std::min(HeapInUse(*tree.Model()), heapBefore)) / std::max<size_t>(1, shown);
    }
  }

  // A full viewport: every row visible, the folder's rows scrolled to the middle.
  tree.Tree()->verticalScrollBar()->setValue(tree.Tree()->verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  const double paint = qx::bench::MedianMs(21, [&] { tree.Tree()->viewport()->repaint(); });
  std::printf("paint of a full viewport (%dx%d): %.2f ms\n", tree.Tree()->viewport()->width(),
              tree.Tree()->viewport()->height(), paint);
  std::printf("heap per shown row besides the model objects: %zu bytes (target 100) %s\n", bytesPerRow,
              bytesPerRow <= 100 ? "ok" : "BEYOND");
  ok &= bytesPerRow <= 100;
  tree.DeleteAllItems();
  // The view's table of 2^25 bytes, full at 838860 rows.
  std::printf(
      "a 32 MiB table of rows written after a move keeping its place within 2 MiB: %.1f ms, "
      "4 KiB off: %.1f ms\n",
      WriteAfterMove(838860, 0), WriteAfterMove(838860, 4096));
  return ok ? 0 : 1;
}
