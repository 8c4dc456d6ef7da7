// The user-interface callbacks of the file-system walks and the free-space
// map: each returns a UiCallback that owns its argument and runs on the
// user-interface thread (see UiBridge).
#pragma once

#include <cstdint>
#include <memory>

#include "session/ui_bridge.h"
#include "storage/fsscan/walk_batch.h"

namespace qx {

// Walk counts and batches go out for every file up to this count, then for
// every kWalkPostEvery-th.
inline constexpr int32_t kWalkPostEveryFileBelow = 200;
inline constexpr int32_t kWalkPostEvery = 20;
inline constexpr uint64_t kFreeSpaceProgressStep = 50000;

// True when the walk posts its count and batch at this found-file count.
inline bool WalkPostsAt(int32_t count) { return count < kWalkPostEveryFileBelow || count % kWalkPostEvery == 0; }

// Status: "Quick scan: <partition>, <count> file chunks scanned".
UiCallback UiShowWalkCount(uint64_t count);
// Appends the batch's files to the current scan result (under its lock),
// clears its saved flag and shows them in the results list. Without a
// current result the batch's files are freed. The callback's destruction,
// run or dropped, hands a batch made with TakeWalkBatch back to its walk.
UiCallback UiAppendFoundBatch(std::shared_ptr<WalkBatch> batch);
UiCallback UiAppendFoundBatch(std::unique_ptr<WalkBatch> batch);
// Progress total = the block count, position 0, status lines empty, busy
// cleared, refresh.
UiCallback UiBeginFreeSpaceMap(uint64_t blockCount);
// Progress position = blocks done; status "Building freespace map N% done.".
UiCallback UiShowFreeSpaceProgress(uint64_t blocksDone);

}  // namespace qx
