#include "app/shell/crash_handler.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
// Enough for the frames' symbolisation and the handler's own calls.
constexpr size_t kAltStackSize = 64 * 1024;

// Filled at install; the handler only reads them.
char g_header[512];
size_t g_headerLength = 0;
int g_fd = 2;
bool g_installed = false;
struct sigaction g_previous[kSignals.size()];
void* g_altStack = nullptr;
stack_t g_previousStack{};
volatile sig_atomic_t g_entered = 0;

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteText(const char* text) { WriteAll(g_fd, text, std::strlen(text)); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Decimal digits of a small non-negative number, without printf.
void WriteNumber(long value) {
  char digits[24];
  size_t at = sizeof digits;
  if (value < 0) value = 0;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && at > 0);
  WriteAll(g_fd, digits + at, sizeof digits - at);
}

void OnFatalSignal(int signal, siginfo_t* info, void* /*context*/) {
  // A crash inside the handler (or two threads crashing at once) must not
  // loop: the second one only takes the default action.
  if (g_entered) {
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  g_entered = 1;
  WriteAll(g_fd, g_header, g_headerLength);
  WriteText(SignalName(signal));
  WriteText(" (signal ");
  WriteNumber(signal);
  WriteText(", code ");
  WriteNumber(info ? info->si_code : 0);
  WriteText(") in process ");
  WriteNumber(static_cast<long>(getpid()));
  WriteText("\nbacktrace:\n");
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, g_fd);
  WriteText("end of crash record\n");
  fsync(g_fd);
  // The default action, so the process ends by this signal and dumps core.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

bool InstallCrashHandler(const CrashHandlerSetup& setup, std::string* error) {
  if (g_installed) return true;
  const std::string header = "\r\nCrash of " + setup.appName + " " + setup.version + ": ";
  if (header.size() >= sizeof g_header) {
    if (error) *error = "the program name and version are too long";
    return false;
  }
  std::memcpy(g_header, header.data(), header.size());
  g_headerLength = header.size();
  g_fd = setup.logFd;

  // Loads the unwinder now: the first call of backtrace may allocate.
  void* warmUp[2];
  backtrace(warmUp, 2);

  g_altStack = std::malloc(kAltStackSize);
  if (!g_altStack) {
    if (error) *error = "no memory for the crash handler's stack";
    return false;
  }
  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = kAltStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, &g_previousStack) != 0) {
    if (error) *error = std::string("sigaltstack: ") + std::strerror(errno);
    std::free(g_altStack);
    g_altStack = nullptr;
    return false;
  }
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      if (error) *error = std::string("sigaction(") + SignalName(kSignals[i]) + "): " + std::strerror(errno);
      for (size_t undo = 0; undo < i; ++undo) sigaction(kSignals[undo], &g_previous[undo], nullptr);
      sigaltstack(&g_previousStack, nullptr);
      std::free(g_altStack);
      g_altStack = nullptr;
      return false;
    }
  }
  g_entered = 0;
  g_installed = true;
  return true;
}

void UninstallCrashHandler() {
  if (!g_installed) return;
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  // The alternate stack is the GUI thread's; it is freed only once no
  // handler can run on it.
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  std::free(g_altStack);
  g_altStack = nullptr;
  g_installed = false;
}

bool CrashHandlerInstalled() { return g_installed; }

}  // namespace qx
