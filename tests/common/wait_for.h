// Waiting on another thread's work without hanging on a lost completion.
#pragma once

#include <chrono>
#include <thread>

namespace qx {

// Polls `done` every millisecond until it holds (true) or `limit` passes
// (false).
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qx
