// A program that ends on SIGTERM as QX does (TermSignalEnding), for the
// tests of that end: "ready" on standard output once the handler is in
// place; with the argument "stuck", its end after the event loop waits in a
// read that never comes back, as a worker stuck on a failing disk keeps a
// join waiting.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell/term_signal.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool stuck = argc > 1 && std::strcmp(argv[1], "stuck") == 0;
  std::string error;
  if (!qx::TermSignalEnding::Install(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  const int result = QCoreApplication::exec();
  if (stuck) {
    int never[2];
    if (pipe(never) == 0) {
      char byte;
      (void)!read(never[0], &byte, 1);
    }
  }
  return result;
}
