// The progress of the program's end, as a watchdog that bounds the end
// sees it (EndWatchdog). A stop signal asks the program to end: cancel its
// work, save what it found, name the copies whose batch is synced. Those
// steps may take long on a slow destination, and a worker stuck in a read
// of a disk that never answers may keep them from ending at all; the
// watchdog tells the two apart by the steps' progress.
//
//   NoteEndProgress();                   // a disk read answered, a copy named, a worker joined
//   { EndWaitOutOfSight wait; Sync(); }  // the kernel writes a destination out: it ends by itself
//
// Both cost an atomic operation and may be called whether or not an end
// runs, from any thread.
#pragma once

#include <cstdint>

namespace qx {

// One step of the end was made.
void NoteEndProgress();
// The steps made so far.
uint64_t EndProgressCount();

// While one lives, the end waits for work done out of the program's sight
// that ends by itself (a sync of the destination while the kernel writes
// its pages out; nothing in the program can see its progress): the
// watchdog does not take the time for a lack of progress, only its overall
// bound applies. Not for reads of the disk being rescued: a failing disk
// may never answer.
class EndWaitOutOfSight {
 public:
  EndWaitOutOfSight();
  ~EndWaitOutOfSight();
  EndWaitOutOfSight(const EndWaitOutOfSight&) = delete;
  EndWaitOutOfSight& operator=(const EndWaitOutOfSight&) = delete;
};
// How many EndWaitOutOfSight live now.
int EndWaitsOutOfSight();

}  // namespace qx
