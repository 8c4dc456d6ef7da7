// SaveSession against its anchor, SaveObjectToFile alone, on the same scan
// of N found files (default 10^6): both write the same bytes; SaveSession
// adds the folder, the lost-partition offsets and, above 10000 files, the
// progress dialog's thread. Rounds alternate the two (a shared disk's speed
// drifts); the medians are compared.
//
//   build/bench/scancontrol/save_session_bench [N] [FOLDER] [ROUNDS]
//
// Target: SaveSession / SaveObjectToFile at most 1.1.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/storage/bench_found_files.h"
#include "scancontrol/session/save_session.h"
#include "session/main_frame_state.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Save>
double Timed(Save save) {
  const auto start = Clock::now();
  if (!save()) {
    std::fprintf(stderr, "save failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string anchorPath =
      folder + "/save_session_bench_anchor_" + std::to_string(getpid()) + ".qxwscan";
  const std::string sessionPath =
      folder + "/save_session_bench_session_" + std::to_string(getpid()) + ".qxwscan";

  qx::MainFrameState frame;
  auto result = std::make_unique<qx::CScannerRezult>();
  result->kind = qx::ScanKindAllMethods;
  result->diskKey = u"WD-WCC4N1234567-2000398934016";
  qx::FileArray files;
  files.reserve(count);
  for (uint64_t i = 0; i < count; ++i) files.push_back(qx::bench::MakeBenchFoundFile(i));
  result->AppendFiles(std::move(files));
  qx::CScannerRezult& scan = *result;
  frame.SetCurrentResult(std::move(result));

  std::vector<double> anchor, session;
  for (int round = 0; round < rounds; ++round) {
    anchor.push_back(Timed([&] { return qx::SaveObjectToFile(scan, anchorPath); }));
    session.push_back(Timed([&] { return qx::SaveSession(frame, sessionPath); }));
  }
  std::printf("files\t%llu\nrounds\t%d\n", static_cast<unsigned long long>(count), rounds);
  std::printf("save_object_to_file_median_seconds\t%.3f\n", Median(anchor));
  std::printf("save_session_median_seconds\t%.3f\n", Median(session));
  std::printf("ratio\t%.3f\n", Median(session) / Median(anchor));
  unlink(anchorPath.c_str());
  unlink(sessionPath.c_str());
  return 0;
}
