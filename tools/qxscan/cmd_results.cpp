// qxscan results FILE [--kind K] [--size S] [--age A] [--name TEXT]
//                     [--filter-log PATH]
// Loads a saved scan (no disk needed), rebuilds the results list under the
// given filters, and prints one row per tree item in tree order:
//
//   item    path    size    files   check
//   folder  \Pictures       2097152 2       0
//   file    \Pictures\a.jpg 1048576 1       0
//
// A folder's size and files are its totals below; check is a folder's check
// state (0 none, 1 all, 255 some) or a file's mark. On stderr: the files
// listed, the rebuild's time, the resident memory it added and the peak.
// K is pictures, video, documents, audio or archives; S and A are step
// texts ("1 MB", "2 weeks") or step indexes. The size filter's line per
// skipped file goes to stderr or to --filter-log. The hidden --today
// YYYY-MM-DD fixes the age filter's date for tests.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/text/text_codec.h"
#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_frame.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/saved_scan.h"
#include "storage/text/file_type_tables.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"

namespace qxscan {
namespace {

std::optional<qx::FileKind> ParseKind(const std::string& text) {
  static const std::pair<const char*, qx::FileKind> kKinds[] = {{"pictures", qx::FileKind::Pictures},
                                                                {"video", qx::FileKind::Video},
                                                                {"documents", qx::FileKind::Documents},
                                                                {"audio", qx::FileKind::Audio},
                                                                {"archives", qx::FileKind::Archives}};
  for (const auto& [name, kind] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

// A step given by its text or its index.
template <size_t N>
std::optional<size_t> ParseStep(const std::string& text, const std::array<std::u16string_view, N>& steps) {
  const std::u16string wide = qx::Utf8ToUtf16(text);
  for (size_t step = 0; step < N; ++step)
    if (steps[step] == wide) return step;
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const size_t step = std::stoul(text);
  return step < N ? std::optional<size_t>(step) : std::nullopt;
}

std::optional<qx::LocalDate> ParseDate(const std::string& text) {
  qx::LocalDate date;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &date.year, &date.month, &date.day, &tail) != 3)
    return std::nullopt;
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  return date;
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void PrintRows(std::FILE* out, const qx::ResultsModel& model, uint32_t resultKind) {
  std::fprintf(out, "item\tpath\tsize\tfiles\tcheck\n");
  model.VisitItems([&](const qx::CAbstract& item, size_t) {
    if (auto* folder = dynamic_cast<const qx::CAbstractFolder*>(&item)) {
      std::fprintf(out, "folder\t%s\t%llu\t%d\t%d\n", qx::Utf16ToUtf8(folder->path).c_str(),
                   static_cast<unsigned long long>(folder->totalSize), folder->fileCount, folder->checkState);
    } else if (auto* file = dynamic_cast<const qx::CAbstractFile*>(&item)) {
      std::fprintf(out, "file\t%s\t%llu\t1\t%d\n", qx::Utf16ToUtf8(model.TreePath(*file, resultKind)).c_str(),
                   static_cast<unsigned long long>(file->size), file->checked);
    }
  });
}

int RunResults(const std::vector<std::string>& args) {
  const char* usage =
      "usage: qxscan results FILE [--kind K] [--size S] [--age A] [--name TEXT] [--filter-log PATH]";
  std::string path;
  qx::ResultsFilterChoice choice;
  std::optional<qx::LocalDate> today;
  std::string filterLogPath;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--kind" && hasValue) {
      auto kind = ParseKind(args[++i]);
      if (!kind) return Fail("--kind: pictures, video, documents, audio or archives");
      choice.kind = *kind;
    } else if (arg == "--size" && hasValue) {
      auto step = ParseStep(args[++i], qx::SizeFilterSteps);
      if (!step) return Fail("--size: a step from \"0 KB\" to \"4 GB\" or its index 0-12");
      choice.sizeStep = *step;
    } else if (arg == "--age" && hasValue) {
      auto step = ParseStep(args[++i], qx::AgeFilterSteps);
      if (!step) return Fail("--age: a step from \"any time\" to \"2 years\" or its index 0-11");
      choice.ageStep = *step;
    } else if (arg == "--name" && hasValue) {
      choice.searchText = qx::Utf8ToUtf16(args[++i]);
    } else if (arg == "--today" && hasValue) {
      today = ParseDate(args[++i]);
      if (!today) return Fail("--today: YYYY-MM-DD");
    } else if (arg == "--filter-log" && hasValue) {
      filterLogPath = args[++i];
    } else if (path.empty() && !arg.starts_with("--")) {
      path = arg;
    } else {
      return Fail(usage);
    }
  }
  if (path.empty()) return Fail(usage);

  std::FILE* filterLog = stderr;
  if (!filterLogPath.empty()) {
    filterLog = std::fopen(filterLogPath.c_str(), "w");
    if (!filterLog) return Fail("cannot write " + filterLogPath);
  }
  PrepareHeapForManyFiles();
  qx::SavedScanLoad load = qx::LoadSavedScan(path);
  if (!load.result) return Fail(path + ": " + load.error);
  const uint32_t resultKind = load.result->kind;

  // The results view of a stand-in partition: a saved scan needs no disk.
  qx::CPart partition;
  qx::RecordingResultsTree tree;
  qx::ResultsFrame frame(tree);
  qx::QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.SelectPartition(&partition, qx::Utf8ToUtf16(path), 0, nullptr);
  frame.SetUiMode(qx::kModeResults);
  frame.SetCurrentResult(std::move(load.result));
  qx::ResultsModel& model = frame.Results();
  model.filter = choice;
  model.today = today;
  model.log = filterLog;

  const uint64_t residentBefore = ResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  model.AddFoundFilesToList(std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t residentAfter = ResidentBytes();

  PrintRows(stdout, model, resultKind);
  rusage usageNow{};
  getrusage(RUSAGE_SELF, &usageNow);
  std::fprintf(
      stderr,
      "files listed\t%zu\nrebuild seconds\t%.3f\nrebuild resident bytes\t%lld\npeak resident bytes\t%lld\n",
      model.ListedFileCount(), seconds,
      static_cast<long long>(residentAfter) - static_cast<long long>(residentBefore),
      static_cast<long long>(usageNow.ru_maxrss) * 1024);
  if (filterLog != stderr) std::fclose(filterLog);
  bridge.Close();
  frame.SetBridge(nullptr);
  frame.SelectPartition(nullptr, {}, 0, nullptr);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

const CommandRegistration registration(
    {"results", "FILE [--kind K] [--size S] [--age A] [--name TEXT] [--filter-log PATH]",
     "rebuild the results list of a saved scan and print its tree", false, RunResults});

}  // namespace
}  // namespace qxscan
