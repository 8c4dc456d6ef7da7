#include "app/shell/term_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/thread/start_thread.h"
#include "scancontrol/ui/ui_log.h"

namespace qx {
namespace {

// Written by the handler: [0] read on the GUI thread, [1] by the watchdog.
int g_guiPipe[2] = {-1, -1};
int g_watchdogPipe[2] = {-1, -1};

void OnTermSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe means a signal is pending already.
  (void)!write(g_guiPipe[1], &byte, 1);
  (void)!write(g_watchdogPipe[1], &byte, 1);
  errno = saved;
}

void Watchdog() {
  char byte = 0;
  for (;;) {
    const ssize_t got = read(g_watchdogPipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing to watch
  }
  timespec grace{TermSignalEnding::kGraceMs / 1000, (TermSignalEnding::kGraceMs % 1000) * 1000000L};
  while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  static const char kText[] =
      "\r\nStill running 3 s after SIGTERM (a worker is stuck in a read): ended now\r\n";
  (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(TermSignalEnding::kWatchdogStatus);
}

bool MakePipe(int fds[2], std::string* error) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  if (error) *error = std::string("pipe2: ") + std::strerror(errno);
  return false;
}

}  // namespace

bool TermSignalEnding::Install(std::string* error) {
  if (g_guiPipe[0] >= 0) return true;
  if (!MakePipe(g_guiPipe, error)) return false;
  if (!MakePipe(g_watchdogPipe, error)) return false;
  // The watchdog waits in a blocking read.
  fcntl(g_watchdogPipe[0], F_SETFL, fcntl(g_watchdogPipe[0], F_GETFL) & ~O_NONBLOCK);
  // The watchdog takes no signal (it inherits the mask it is started with):
  // one sent to the process (a SIGSEGV from outside, the SIGTERM itself)
  // goes to a thread that does the program's work. Handled here, a crash
  // record would be followed by the records the GUI thread goes on writing.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread watchdog;
  const bool started = StartThread(&watchdog, Watchdog, error);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return false;
  // It ends with the process (or ends it); nothing joins it.
  watchdog.detach();

  auto* notifier = new QSocketNotifier(g_guiPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char bytes[16];
    while (read(g_guiPipe[0], bytes, sizeof bytes) > 0) {
    }
    UiLog(QStringLiteral("SIGTERM: the program ends"));
    // Every event loop, a modal box's too, ends; the window and its workers
    // go as at any end.
    QCoreApplication::exit(0);
  });

  struct sigaction action {};
  action.sa_handler = OnTermSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &action, nullptr) != 0) {
    if (error) *error = std::string("sigaction(SIGTERM): ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qx
