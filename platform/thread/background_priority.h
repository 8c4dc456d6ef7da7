// Background priority for worker threads.
//
// A scan, a recovery or a reading of the disks runs on a worker thread while
// the user-interface thread paints and takes input on the same processors.
// Left at equal priority, a worker that never sleeps takes its full share of
// a busy machine and the window waits behind it: a late repaint, a button
// that answers a tenth of a second late. A worker calls
// LowerThisThreadToBackground as it starts: the scheduler then gives the
// user-interface thread the processor first whenever both want it, and the
// worker still has every cycle the window leaves (on an idle machine it runs
// as fast as before).
//
// Linux keeps the nice value and the policy per thread, so only the calling
// thread changes, and threads it starts later inherit the change.
#pragma once

#include <sys/types.h>

namespace qx {

// How far the nice value of a background thread lies above the process's
// (weight 1024 against about 335: the user-interface thread gets three times
// the worker's share while both run, without starving a long scan on a
// machine busy with other programs).
inline constexpr int kBackgroundNiceIncrement = 5;

// Lowers the calling thread's priority for background work: the batch
// scheduling policy (it never preempts an interactive thread as it wakes)
// and a nice value kBackgroundNiceIncrement above what it had (at most 19).
// A thread already in the batch policy (started by a background thread) is
// left as it is, and so is one under a real-time policy. Answers true when
// the thread runs at background priority; on a refusal it runs on as it was.
bool LowerThisThreadToBackground();

// What LowerThisThreadToBackground changed on its thread, so that another
// thread can give it back (RaiseFromBackground).
struct BackgroundLowering {
  pid_t thread = 0;  // 0: nothing was changed
  int policy = 0;    // the policy and nice value the thread had before
  int nice = 0;
};

// As LowerThisThreadToBackground, and says in `lowering` what it changed
// (nothing for a thread that already was in the batch policy or under a
// real-time one).
bool LowerThisThreadToBackground(BackgroundLowering& lowering);

// From another thread: gives the thread `lowering` names its policy and
// nice value back. A worker that the window waits for (it was asked to
// stop) should not wait behind the machine's other work at background
// priority. The policy always comes back; the nice value only where the
// process may raise a priority (CAP_SYS_NICE, or RLIMIT_NICE). The caller
// makes sure that the thread has not ended: Linux gives a thread id to a new
// thread once its thread is gone. True when both came back.
bool RaiseFromBackground(const BackgroundLowering& lowering);

}  // namespace qx
