// A program that ends on SIGTERM as QX does (TermSignalEnding), for the
// tests of that end: "ready" on standard output once the handler is in
// place. Its end after the event loop, by its argument:
//   stuck        waits in a read that never comes back, as a worker stuck
//                on a failing disk keeps a join waiting;
//   progressing  makes a step every 100 ms for twice the grace, as a save
//                writes its chunks;
//   syncing      waits out of sight for twice the grace, as the last batch
//                of a recovery waits for a slow destination's sync;
//   hung-sync    waits out of sight for ever, as a sync of a destination
//                that stopped answering does (the overall bound is
//                shortened to twice the grace);
// none: ends at once.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/shell/term_signal.h"
#include "common/thread/end_progress.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string end = argc > 1 ? argv[1] : "";
  std::string error;
  const int boundMs =
      end == "hung-sync" ? 2 * qx::TermSignalEnding::kGraceMs : qx::TermSignalEnding::kBoundMs;
  if (!qx::TermSignalEnding::Install({}, &error, boundMs)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  const int result = QCoreApplication::exec();
  const auto twiceTheGrace = std::chrono::milliseconds(2 * qx::TermSignalEnding::kGraceMs);
  if (end == "stuck") {
    int never[2];
    if (pipe(never) == 0) {
      char byte;
      (void)!read(never[0], &byte, 1);
    }
  } else if (end == "progressing") {
    const auto until = std::chrono::steady_clock::now() + twiceTheGrace;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      qx::NoteEndProgress();
    }
  } else if (end == "syncing") {
    qx::EndWaitOutOfSight sync;
    std::this_thread::sleep_for(twiceTheGrace);
  } else if (end == "hung-sync") {
    qx::EndWaitOutOfSight sync;
    for (;;) pause();
  }
  return result;
}
