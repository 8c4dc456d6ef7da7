// EndWatchdog: ends the process when its end after a stop signal (SIGTERM,
// SIGHUP, Ctrl-C) makes no progress. A worker stuck in a read of a failing
// disk or a hung mount cannot be joined, and nothing can kill a thread; so
// from the signal on a thread of its own watches the end's steps
// (end_progress.h) and ends the process, leaving such threads behind:
//  - when no step was made for kGraceMs and no wait out of sight runs (a
//    worker stuck in a read keeps a join waiting);
//  - kBoundMs after the signal in any case (a destination whose sync never
//    ends), before a service manager's stop timeout (90 s) ends the process
//    without a word.
// It writes why on the standard error stream, with what the program says
// is left behind, and exits with kStatus. What is left may change while the
// program runs (copies named, rows printed): a program that can tell it
// hands a function that is asked at that moment (Describe).
//
//   EndWatchdog::Start("QX", "", &error);   // once, before the handler is installed
//   EndWatchdog::Arm(SIGTERM);              // in the signal handler
//
// The thread touches nothing but atomics, its pipe, the standard error
// stream and _exit; every signal is blocked in it, so that a signal sent to
// the process (a SIGSEGV from outside, the SIGTERM itself) reaches a thread
// that does the program's work.
#pragma once

#include <string>

namespace qx {

class EndWatchdog {
 public:
  // How long the end may go without a step.
  static constexpr int kGraceMs = 3000;
  // How long it may take at most.
  static constexpr int kBoundMs = 85000;
  // The exit status the watchdog gives: that of a process ended by SIGTERM.
  static constexpr int kStatus = 128 + 15;

  // What the record says beside the watchdog's own reason, asked for on
  // the watchdog's thread when it ends the process: `waitsFor`, what the end
  // was waiting for when that is known (in place of the guess "a worker is
  // stuck in a read"), and `leftBehind`, what the end cut short leaves. The
  // function may read atomics and texts that live until the process ends,
  // nothing that another thread changes without them.
  struct Record {
    std::string waitsFor;
    std::string leftBehind;
  };
  using Describe = Record (*)();

  // Starts the watchdog's thread, waiting for Arm. `program` begins its
  // record; `leftBehind` (may be empty) follows it, saying what an end cut
  // short leaves; `describe`, when given, tells what is left at that moment
  // instead; `boundMs` is the overall bound and `graceMs` the time without
  // a step (tests shorten them). A second call only replaces the texts,
  // `describe` and the times. False with the reason when no pipe or thread
  // can be had.
  static bool Start(const std::string& program, const std::string& leftBehind, std::string* error,
                    int boundMs = kBoundMs, Describe describe = nullptr, int graceMs = kGraceMs);
  // The end begins: `signal` asked for it. Async-signal-safe; only the
  // first call counts. Does nothing before Start.
  static void Arm(int signal);
};

}  // namespace qx
