/*
 * Start makes a pipe and a detached thread that blocks reading it; Arm, called in a signal
 * handler, stores the signal and writes one byte to wake that thread. The thread then polls the
 * step counter about every 50 ms and measures two spans, one since it woke and one since the last
 * step, ending the process when either reaches its limit. Texts and limits are atomics, so a later
 * Start can replace them while the thread watches. Arm has no effect until a Start has succeeded.
 */
#include "common/thread/end_watchdog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/thread/end_progress.h"
#include "common/thread/start_thread.h"

namespace qx {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_armed{false};
std::atomic<int> g_signal{0};
std::atomic<int> g_boundMs{EndWatchdog::kBoundMs};
std::atomic<int> g_graceMs{EndWatchdog::kGraceMs};
std::atomic<EndWatchdog::Describe> g_describe{nullptr};
// Replaced only by Start; the old text is kept, since the watchdog may be
// reading it.
std::atomic<const std::string*> g_program{nullptr};
std::atomic<const std::string*> g_leftBehind{nullptr};

int64_t NowMs() {
  timespec now{};
  // The monotonic clock keeps a change of the system time from stretching or cutting the limits.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "an interrupt";
    default:
      return "a stop signal";
  }
}

void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += size_t(put);
  }
}

// A time as the record gives it: "3 s", "0.5 s".
std::string Seconds(int ms) {
  std::string text = std::to_string(ms / 1000);
  // Tenths are cut, not rounded: 1250 ms gives "1.2 s".
  if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
  return text + " s";
}

// `why` is followed by what the end waited for: the program's word for it,
// or `guess`.
[[noreturn]] void EndNow(const std::string& why, const char* guess) {
  EndWatchdog::Record record;
  if (EndWatchdog::Describe describe = g_describe.load()) {
    record = describe();
  } else if (const std::string* left = g_leftBehind.load()) {
    record.leftBehind = *left;
  }
  std::string text = "\n";
  if (const std::string* program = g_program.load()) text += *program + ": ";
  text += why + " (" + (record.waitsFor.empty() ? std::string(guess) : record.waitsFor) + "): ended now";
  if (!record.leftBehind.empty()) text += "; " + record.leftBehind;
  text += "\n";
  WriteAll(text);
  // Unlike exit, _exit runs no static destructors or atexit handlers, which could themselves wait
  // for a stuck thread.
  _exit(EndWatchdog::kStatus);
}

void Watch(int armed) {
  char byte = 0;
  for (;;) {
    const ssize_t got = read(armed, &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing to watch
  }
  const int64_t start = NowMs();
  int64_t lastStep = start;
  uint64_t steps = EndProgressCount();
  for (;;) {
    timespec slice{0, 50 * 1000000L};
    // An interrupted nanosleep stores the remaining time back in slice, so the loop sleeps only
    // the rest.
    while (nanosleep(&slice, &slice) != 0 && errno == EINTR) {
    }
    const int64_t now = NowMs();
    const uint64_t stepsNow = EndProgressCount();
    // A wait out of sight renews lastStep on each pass, which holds off the grace; start never
    // moves, so the overall bound still applies.
    if (stepsNow != steps || EndWaitsOutOfSight() > 0) {
      steps = stepsNow;
      lastStep = now;
    }
    const char* signal = SignalName(g_signal.load());
    const int boundMs = g_boundMs.load();
    if (now - start >= boundMs)
      EndNow("still ending " + Seconds(boundMs) + " after " + signal, "a sync or a read that does not end");
    const int graceMs = g_graceMs.load();
    if (now - lastStep >= graceMs)
      EndNow("no progress for " + Seconds(graceMs) + " in the end after " + signal,
             "a worker is stuck in a read");
  }
}

}  // namespace

bool EndWatchdog::Start(const std::string& program, const std::string& leftBehind, std::string* error,
                        int boundMs, Describe describe, int graceMs) {
  g_boundMs = boundMs;
  g_graceMs = graceMs;
  g_describe = describe;
  g_program = new std::string(program);
  g_leftBehind = new std::string(leftBehind);
  if (g_pipe[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  // Arm writes without ever blocking in a handler.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // A new thread inherits its creator's signal mask, so all signals are blocked around the start
  // and the caller's mask is restored afterwards, whether or not the start succeeded.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread watchdog;
  const bool started = StartThread(
      &watchdog, [armed = fds[0]] { Watch(armed); }, error);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  // Set only once the thread runs: after a failed start both stay -1, so Arm does nothing and
  // Start can be tried again.
  g_pipe[0] = fds[0];
  g_pipe[1] = fds[1];
  // It ends with the process (or ends it); nothing joins it.
  watchdog.detach();
  return true;
}

void EndWatchdog::Arm(int signal) {
  if (g_pipe[1] < 0 || g_armed.exchange(true)) return;
  const int saved = errno;
  // Stored before the write, so the signal is in place when the byte wakes the thread.
  g_signal = signal;
  const char byte = 1;
  (void)!write(g_pipe[1], &byte, 1);
  // The handler may have interrupted code that is about to read errno.
  errno = saved;
}

}  // namespace qx
