// The results list at 10^5 and 10^6 found files shaped like a deep scan's:
// carved type folders with "Group N" sub-folders, one flat folder of up to
// 10^5 files, and a deep tree. Prints per run the rebuild time with no
// filter and with each filter, the resident memory a first rebuild adds per
// file (the files already loaded), 10^3 batches of 10^3 files against one
// rebuild, and the anchor of the same run: the linear duplicate check
// (FindPointerIndex once per file) on one folder of 10^5 files.
//
//   build/bench/scancontrol/results_bench [N...]      (default 100000 1000000)
//
// Every measurement runs in a child process of its own, so that its memory
// figures are its own. Targets: a rebuild of 10^6 files under 2 s and under
// 300 bytes per file; the batches at most 1.5 times one rebuild.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/text_codec.h"
#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_frame.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/container_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

constexpr const char* kTypes[] = {"jpg", "png", "pdf", "doc", "mp3", "zip", "mov", "xls"};
constexpr int64_t kNow = 1700000000;

// The i-th of n files: a fifth in one flat folder (at most 10^5), a fifth in
// a tree eight levels deep, the rest carved, spread over the types in
// Group folders of 1000 as the deep scan names them.
std::unique_ptr<qx::CAbstractFile> MakeFile(uint64_t i, uint64_t n) {
  auto file = std::make_unique<qx::CAbstractFile>();
  const uint64_t flat = std::min<uint64_t>(n / 5, 100000);
  const uint64_t deep = n / 5;
  char path[160];
  if (i < flat) {
    std::snprintf(path, sizeof path, "\\Found files\\flat\\file%07" PRIu64 ".txt", i);
    file->group = uint8_t(qx::FoundFileGroup::Found);
  } else if (i < flat + deep) {
    const uint64_t k = i - flat;
    std::snprintf(path, sizeof path,
                  "\\Existing files\\d%" PRIu64 "\\e%" PRIu64 "\\f%" PRIu64 "\\g%" PRIu64 "\\h%" PRIu64
                  "\\i%" PRIu64 "\\j%" PRIu64 "\\k%" PRIu64 "\\doc%07" PRIu64 ".doc",
                  k % 3, k % 5, k % 7, k / 3 % 4, k / 5 % 6, k / 7 % 5, k / 11 % 3, k / 13 % 4, k);
    file->group = uint8_t(qx::FoundFileGroup::Existing);
  } else {
    const uint64_t k = i - flat - deep;
    const char* type = kTypes[k % 8];
    const uint64_t counter = k / 8;
    if (counter < 1000)
      std::snprintf(path, sizeof path, "\\Pictures\\%s\\file%06" PRIu64 ".%s", type, counter, type);
    else
      std::snprintf(path, sizeof path, "\\Pictures\\%s\\Group %" PRIu64 "\\file%06" PRIu64 ".%s", type,
                    counter / 1000 + 1, counter, type);
  }
  file->SetPath(qx::AsciiToUtf16(path));
  file->size = (i * 7919) % (4u << 20);
  file->time = kNow - static_cast<int64_t>(i % 90) * 86400;
  return file;
}

struct Session {
  explicit Session(uint64_t n) : frame(tree), bridge(frame) {
    frame.SetBridge(&bridge);
    frame.SelectPartition(&partition, u"bench", 0, nullptr);
    frame.SetUiMode(qx::kModeResults);
    auto result = std::make_unique<qx::CScannerRezult>();
    for (uint64_t i = 0; i < n; ++i) result->AppendFile(MakeFile(i, n));
    frame.SetCurrentResult(std::move(result));
    frame.Results().today = qx::LocalDate{2023, 11, 14};
    frame.Results().log = std::fopen("/dev/null", "w");
  }
  ~Session() {
    bridge.Close();
    frame.SetBridge(nullptr);
    frame.SelectPartition(nullptr, {}, 0, nullptr);
  }
  qx::CPart partition;
  qx::RecordingResultsTree tree;
  qx::ResultsFrame frame;
  qx::QueuedUiBridge bridge;
};

// Runs `work` in a child process and answers the number it returns.
double InChild(const std::function<double()>& work) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const double value = work();
    std::fflush(stdout);
    if (write(channel[1], &value, sizeof value) != sizeof value) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  double value = 0;
  if (read(channel[0], &value, sizeof value) != sizeof value) value = 0;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return value;
}

// Answers the first rebuild's time.
double Rebuild(uint64_t n, const char* name, const qx::ResultsFilterChoice& choice) {
  return InChild([&] {
    Session session(n);
    session.frame.Results().filter = choice;
    const uint64_t before = ResidentBytes();
    const auto start = Clock::now();
    session.frame.Results().AddFoundFilesToList(std::nullopt);
    const double first = Seconds(start);
    const double perFile = double(ResidentBytes() - before) / double(n);
    const auto again = Clock::now();
    session.frame.Results().AddFoundFilesToList(std::nullopt);
    std::printf("%8" PRIu64 " files  rebuild %-9s first %.3f s  again %.3f s  listed %zu  %.0f bytes/file\n",
                n, name, first, Seconds(again), session.frame.Results().ListedFileCount(), perFile);
    return first;
  });
}

// Batches arrive while a scan fills the result (its `scanning` flag set),
// each listing from a fresh list like the first rebuild they are compared with.
void Batches(uint64_t n, uint64_t batchSize, double firstRebuild) {
  const double batches = InChild([&] {
    Session session(n);
    std::vector<qx::CAbstractFile*> all = session.frame.CurrentResult()->SnapshotFiles();
    session.frame.CurrentResult()->scanning = 1;
    const auto start = Clock::now();
    for (uint64_t at = 0; at < n; at += batchSize)
      session.frame.AddFoundFilesToList(
          std::vector<qx::CAbstractFile*>(all.begin() + at, all.begin() + std::min(n, at + batchSize)));
    return Seconds(start);
  });
  std::printf("%8" PRIu64 " files  %" PRIu64 " batches of %" PRIu64
              "  %.3f s  first rebuild %.3f s  ratio %.2f\n",
              n, n / batchSize, batchSize, batches, firstRebuild, batches / firstRebuild);
}

void Anchor(uint64_t n) {
  InChild([&] {
    std::vector<std::unique_ptr<qx::CAbstractFile>> files;
    for (uint64_t i = 0; i < n; ++i) files.push_back(MakeFile(i, n));
    qx::CAbstractFolder folder;
    const auto start = Clock::now();
    for (const auto& file : files)
      if (qx::FindPointerIndex(folder.children, file.get()) < 0) folder.children.push_back(file.get());
    const double seconds = Seconds(start);
    std::printf("anchor   %" PRIu64 " files in one folder, FindPointerIndex per file  %.3f s\n", n, seconds);
    return seconds;
  });
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 1000000};
  Anchor(100000);
  for (uint64_t n : sizes) {
    const double firstRebuild = Rebuild(n, "none", {});
    Rebuild(n, "kind", {qx::FileKind::Pictures, 0, 0, {}});
    Rebuild(n, "size", {qx::FileKind::None, 3, 0, {}});
    Rebuild(n, "age", {qx::FileKind::None, 0, 6, {}});
    Rebuild(n, "name", {qx::FileKind::None, 0, 0, u"FILE00"});
    Batches(n, 1000, firstRebuild);
  }
  return 0;
}
