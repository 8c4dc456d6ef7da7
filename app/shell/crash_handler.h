// The program's crash record: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) one record goes to the log's descriptor: a first line
// naming the program, its version and the signal, then the backtrace, one
// frame per line. The default action is then restored and the signal
// raised again, so that the system still gets its core dump.
//
// The handler runs on its own stack (a stack overflow leaves none) and
// makes only async-signal-safe calls: write(2), backtrace(3) and
// backtrace_symbols_fd(3). backtrace is called once at install, so that the
// unwinder library is loaded before a crash and nothing is loaded in the
// handler. Nothing is uploaded and no screenshot is taken.
//
// Install and uninstall on the GUI thread, around the event loop; the
// handler serves every thread.
#pragma once

#include <string>

namespace qx {

struct CrashHandlerSetup {
  std::string appName;  // "QuarnexWin"
  std::string version;  // the product version
  int logFd = 2;        // the log (standard error is "qx.log" by then)
};

// False, with the reason in `error`, when the alternate stack or a signal
// action cannot be set; nothing stays installed then.
bool InstallCrashHandler(const CrashHandlerSetup& setup, std::string* error);
// Restores the actions that were there before; safe to call when nothing
// is installed.
void UninstallCrashHandler();
bool CrashHandlerInstalled();

}  // namespace qx
