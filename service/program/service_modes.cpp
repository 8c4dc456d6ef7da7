/*
 * Runs the service's work in one of two modes, each of which opens a signalfd, starts the work,
 * sleeps in poll until told to stop, then stops the work and closes the descriptor. Service mode
 * leaves its loop through the run flag, which the stop control clears; console mode leaves
 * directly on a signal or a key. BlockStopSignals has to succeed before either mode runs, since an
 * unblocked signal would take its default action instead of reaching the descriptor.
 */
#include "service/program/service_modes.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "service/program/service_lifecycle.h"
#include "service/program/systemd_notify.h"

namespace qx::service {
namespace {

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

bool OpenStopSignals(ServiceContext& context, ErrorState* state) {
  if (context.stopSignalFd >= 0) return true;
  const sigset_t set = StopSignalSet();
  // Non-blocking, so that a read with no signal pending fails at once in TakeStopSignal instead of
  // hanging the loop.
  context.stopSignalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (context.stopSignalFd < 0) {
    setErrno__cause(state, errno);
    setText__cause(state, "The stop signals cannot be received.");
    return false;
  }
  return true;
}

void CloseStopSignals(ServiceContext& context) {
  if (context.stopSignalFd >= 0) ::close(context.stopSignalFd);
  context.stopSignalFd = -1;
}

// Takes one pending stop signal; true when there was one.
bool TakeStopSignal(int signalFd) {
  signalfd_siginfo info;
  return ::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

bool BlockStopSignals(ErrorState* state) {
  const sigset_t set = StopSignalSet();
  // pthread_sigmask returns its error number rather than setting errno, so the result itself is
  // passed on. Threads inherit the mask when they are made, which is why this comes before the
  // dispatcher's pool.
  const int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (err != 0) return checkErrno__cause(state, err);
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

int controlHandler__service(int control, ServiceContext& context) {
  if (control == kControlStop) {
    context.runFlag.store(0, std::memory_order_release);
    if (!NotifySystemd("STOPPING=1"))
      writeLine__log(context.log, LogLevel::Error, "systemd could not be told that the service stops (%s).",
                     std::strerror(errno));
  }
  return 0;
}

bool serviceMain__service(ServiceContext& context) {
  writeLine__log(context.log, LogLevel::Info, "Zentavo daemon starting.");
  ErrorState state;
  // The descriptor comes first, so a failure there leaves no work to undo; a failed start needs no
  // stop either.
  bool started = OpenStopSignals(context, &state) && startService__service(context, &state);
  if (!started) {
    context.log->spellCause(LogLevel::Error, state.cause);
  } else {
    if (!NotifySystemd("READY=1"))
      writeLine__log(context.log, LogLevel::Error,
                     "systemd could not be told that the service is ready (%s).", std::strerror(errno));
    writeLine__log(context.log, LogLevel::Info, "Waiting for work %d\n", 1);
    context.runFlag.store(1, std::memory_order_release);
    pollfd stop = {context.stopSignalFd, POLLIN, 0};
    // Clearing the flag from elsewhere does not wake poll, so the 1000 ms timeout limits how long
    // such a stop goes unseen. A signal wakes it at once, and its handler call clears the flag on
    // this same thread.
    while (context.runFlag.load(std::memory_order_acquire) == 1) {
      if (::poll(&stop, 1, 1000) > 0 && TakeStopSignal(context.stopSignalFd))
        controlHandler__service(kControlStop, context);
    }
    stopService__service(context);
  }
  // Also resets the descriptor to -1, so a later run opens a new one.
  CloseStopSignals(context);
  writeLine__log(context.log, LogLevel::Info, "Zentavo daemon stopped.");
  return started;
}

bool RunServiceMode(ServiceContext& context, ErrorState* state) {
  if (!StartedBySystemd()) {
    setText__cause(state,
                   "vaultd runs as a service only when systemd starts it (systemctl start vaultd); "
                   "to run it in the foreground use \"vaultd --console\".");
    return false;
  }
  SyslogSink* syslog = openEventLog__log("vaultd");
  context.BindLog(syslog, true);
  const bool ok = serviceMain__service(context);
  // Binding the console sink again releases the system log the context owns, so messages after
  // this point go to the console.
  context.BindLog(consoleSink__log(), false);
  if (!ok) setText__cause(state, "The service did not start; the system log holds the cause.");
  return ok;
}

bool runConsole__service(ServiceContext& context, ErrorState* state) {
  writeLine__log(context.log, LogLevel::Info, "Zentavo daemon starting.");
  if (!OpenStopSignals(context, state)) return false;
  // Set before the start, because both the parts' console flag and the device watcher take it from
  // the context.
  context.notificationStream = stdout;
  bool ok = startService__service(context, state);
  if (ok) {
    // Keys are read only from a terminal: a closed or redirected standard
    // input must neither end the console nor make it spin.
    const bool readKeys = ::isatty(STDIN_FILENO) == 1;
    // poll skips an entry whose descriptor is -1, so without a terminal the second slot stays
    // silent and its revents stay 0.
    pollfd watched[2] = {{context.stopSignalFd, POLLIN, 0}, {readKeys ? STDIN_FILENO : -1, POLLIN, 0}};
    for (bool running = true; running;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // A failed poll makes the result false but only leaves the loop, so the started work is
        // still stopped below.
        ok = checkErrno__cause(state, errno);
        break;
      }
      if (watched[0].revents && TakeStopSignal(context.stopSignalFd)) break;
      if (watched[1].revents) {
        char keys[64];
        const ssize_t got = ::read(STDIN_FILENO, keys, sizeof keys);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          watched[1].fd = -1;  // the terminal went away: only signals end the console now
          continue;
        }
        // The q may stand anywhere in what was read: "abq" ends the console too. A terminal in its
        // usual line mode delivers it after Enter.
        if (std::memchr(keys, 'q', static_cast<size_t>(got))) running = false;
      }
    }
    stopService__service(context);
  }
  CloseStopSignals(context);
  writeLine__log(context.log, LogLevel::Info, "Zentavo daemon stopped.");
  return ok;
}

}  // namespace qx::service
