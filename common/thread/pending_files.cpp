/*
 * One process-wide counter goes up when a pending file is made and down when it is gone, and a
 * separate function words a count for the record.
 */
#include "common/thread/pending_files.h"

#include <atomic>

namespace qx {
namespace {

std::atomic<uint64_t> g_pending{0};

}  // namespace

void NotePendingFileMade() { g_pending.fetch_add(1, std::memory_order_relaxed); }

// Needs an earlier matching NotePendingFileMade: the counter is unsigned, so going below 0 would
// wrap to a huge number.
void NotePendingFileGone() { g_pending.fetch_sub(1, std::memory_order_relaxed); }

uint64_t PendingFilesLeft() { return g_pending.load(std::memory_order_relaxed); }

std::string PendingFilesText(uint64_t pending) {
  if (pending == 0) return "no file is left under a pending name";
  if (pending == 1) return "1 file is left under a hidden pending name";
  return std::to_string(pending) + " files are left under hidden pending names";
}

}  // namespace qx
