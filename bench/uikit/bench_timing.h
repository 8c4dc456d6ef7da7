// Timing for the toolkit's benchmarks: medians of repeated runs and a line
// per ratio against its anchor of the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace qx::bench {

// The median of `rounds` timed runs after one warm-up run, in milliseconds.
inline double MedianMs(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  work();
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Prints the measurement against its anchor; true when the ratio is within bound.
inline bool Report(const char* what, double measured, double anchor, double bound) {
  const double ratio = measured / anchor;
  const bool ok = ratio <= bound;
  std::printf("%-34s %9.3f ms  anchor %9.3f ms  ratio %5.2f  (bound %.1f) %s\n", what, measured, anchor,
              ratio, bound, ok ? "ok" : "BEYOND");
  return ok;
}

}  // namespace qx::bench
