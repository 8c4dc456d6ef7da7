#include "tools/qxscan/cancelling_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "common/thread/end_watchdog.h"
#include "session/main_frame_state.h"

namespace qxscan {
namespace {

constexpr int kCancellingSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<qx::MainFrameState*> interruptedFrame{nullptr};

void CancelOnSignal(int signal) {
  if (qx::MainFrameState* frame = interruptedFrame.load()) frame->recoveryCancelRequested = 1;
  qx::EndWatchdog::Arm(signal);
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

}  // namespace

CancellingSignals::CancellingSignals(qx::MainFrameState& frame, const std::string& leftBehind) {
  std::signal(SIGXFSZ, SIG_IGN);
  std::string error;
  // Without a watchdog the end is not bounded, and nothing else changes.
  if (!qx::EndWatchdog::Start("qxscan", leftBehind, &error))
    std::fprintf(stderr, "qxscan: the end after a signal is not bounded: %s\n", error.c_str());
  interruptedFrame = &frame;
  for (int signal : kCancellingSignals) std::signal(signal, CancelOnSignal);
}

CancellingSignals::~CancellingSignals() {
  for (int signal : kCancellingSignals) std::signal(signal, SIG_DFL);
  interruptedFrame = nullptr;
}

}  // namespace qxscan
