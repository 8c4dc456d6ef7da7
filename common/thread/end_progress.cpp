/*
 * Keeps two process-wide atomic counters, steps made and waits now running, which a polling reader
 * samples; relaxed order is enough because neither counter publishes other data.
 */
#include "common/thread/end_progress.h"

#include <atomic>

namespace qx {
namespace {

std::atomic<uint64_t> g_steps{0};
std::atomic<int> g_waitsOutOfSight{0};

}  // namespace

void NoteEndProgress() { g_steps.fetch_add(1, std::memory_order_relaxed); }

// A reader compares two samples: a changed count means progress.
uint64_t EndProgressCount() { return g_steps.load(std::memory_order_relaxed); }

EndWaitOutOfSight::EndWaitOutOfSight() {
  g_waitsOutOfSight.fetch_add(1, std::memory_order_relaxed);
  NoteEndProgress();
}

EndWaitOutOfSight::~EndWaitOutOfSight() {
  // Its end is a step: the grace counts from here.
  NoteEndProgress();
  g_waitsOutOfSight.fetch_sub(1, std::memory_order_relaxed);
}

int EndWaitsOutOfSight() { return g_waitsOutOfSight.load(std::memory_order_relaxed); }

}  // namespace qx
