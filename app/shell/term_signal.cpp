#include "app/shell/term_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>

#include "common/thread/pending_files.h"
#include "scancontrol/ui/ui_log.h"

namespace qx {
namespace {

// Written by the handler, read on the GUI thread.
int g_guiPipe[2] = {-1, -1};

void OnTermSignal(int signal) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe means a signal is pending already.
  (void)!write(g_guiPipe[1], &byte, 1);
  EndWatchdog::Arm(signal);
  errno = saved;
}

// What an end cut short leaves: the recovered files, disk image and saved
// scan being written are under hidden pending names until they are named.
EndWatchdog::Record DescribeTheEnd() {
  EndWatchdog::Record record;
  const uint64_t pending = PendingFilesLeft();
  record.leftBehind = PendingFilesText(pending);
  if (pending > 0) record.leftBehind += " (the next recovery, image or save into their folder removes them)";
  return record;
}

}  // namespace

bool TermSignalEnding::Install(std::function<void()> onSignal, std::string* error, int boundMs) {
  if (g_guiPipe[0] >= 0) return true;
  if (pipe2(g_guiPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  if (!EndWatchdog::Start("QX", "", error, boundMs, DescribeTheEnd)) return false;

  auto* notifier = new QSocketNotifier(g_guiPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier, onSignal = std::move(onSignal)] {
                     char bytes[16];
                     while (read(g_guiPipe[0], bytes, sizeof bytes) > 0) {
                     }
                     // The end runs once; the watchdog bounds it whatever comes after.
                     notifier->setEnabled(false);
                     UiLog(QStringLiteral("SIGTERM: the program ends"));
                     if (onSignal)
                       onSignal();
                     else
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
