#include "tools/qxscan/cancelling_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/thread/end_progress.h"
#include "common/thread/end_watchdog.h"
#include "common/thread/pending_files.h"
#include "session/main_frame_state.h"

namespace qxscan {
namespace {

constexpr int kCancellingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Rows are never printed before RowsBegin: this stands for "not yet".
constexpr uint64_t kNoRows = ~uint64_t{0};

std::atomic<qx::MainFrameState*> interruptedFrame{nullptr};
std::atomic<int> received{0};

// What the watchdog's record reads. The texts are never freed: the
// watchdog may be reading one while the next replaces it.
std::atomic<const std::string*> pendingWhere{nullptr};
std::atomic<const std::string*> copied{nullptr};
std::atomic<uint64_t> rowsTotal{kNoRows};
std::atomic<uint64_t> rowsPrinted{0};
// Whether the command's copy and rows are still what the program does: once
// the scope ends (deep prints rows of its own), the record says nothing of rows.
std::atomic<bool> watching{false};

void CancelOnSignal(int signal) {
  int none = 0;
  received.compare_exchange_strong(none, signal);
  if (qx::MainFrameState* frame = interruptedFrame.load()) frame->recoveryCancelRequested = 1;
  qx::EndWatchdog::Arm(signal);
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

// The record of an end the watchdog cuts short, as things stand now.
qx::EndWatchdog::Record DescribeTheEnd() {
  qx::EndWatchdog::Record record;
  const uint64_t pending = qx::PendingFilesLeft();
  record.leftBehind = qx::PendingFilesText(pending);
  const std::string* where = pendingWhere.load();
  if (pending > 0 && where) record.leftBehind += " " + *where;
  if (!watching.load()) return record;
  const uint64_t total = rowsTotal.load();
  if (total == kNoRows) {
    record.leftBehind += "; no rows printed";
    return record;
  }
  record.waitsFor = "the standard output takes no more rows";
  if (const std::string* text = copied.load()) record.leftBehind += "; " + *text;
  record.leftBehind += "; " + std::to_string(rowsPrinted.load()) + " of " + std::to_string(total) +
                       " rows printed, each whole";
  return record;
}

// The grace a test asks for: shorter than the program's own, never longer.
int GraceMs() {
  const char* asked = std::getenv("QX_END_GRACE_MS");
  if (!asked) return qx::EndWatchdog::kGraceMs;
  char* end = nullptr;
  const long ms = std::strtol(asked, &end, 10);
  if (end == asked || *end != '\0' || ms < 100 || ms >= qx::EndWatchdog::kGraceMs)
    return qx::EndWatchdog::kGraceMs;
  return static_cast<int>(ms);
}

}  // namespace

CancellingSignals::CancellingSignals(qx::MainFrameState& frame, const std::string& where) {
  std::signal(SIGXFSZ, SIG_IGN);
  pendingWhere = new std::string(where);
  rowsTotal = kNoRows;
  rowsPrinted = 0;
  watching = true;
  std::string error;
  // Without a watchdog the end is not bounded, and nothing else changes.
  if (!qx::EndWatchdog::Start("qxscan", "", &error, qx::EndWatchdog::kBoundMs, DescribeTheEnd, GraceMs()))
    std::fprintf(stderr, "qxscan: the end after a signal is not bounded: %s\n", error.c_str());
  interruptedFrame = &frame;
  for (int signal : kCancellingSignals) std::signal(signal, CancelOnSignal);
}

CancellingSignals::~CancellingSignals() {
  for (int signal : kCancellingSignals) std::signal(signal, SIG_DFL);
  interruptedFrame = nullptr;
  watching = false;
}

void CancellingSignals::RowsBegin(uint64_t rows, const std::string& what) {
  copied = new std::string(what);
  rowsPrinted = 0;
  rowsTotal = rows;
  qx::NoteEndProgress();
}

void CancellingSignals::RowsPrinted(uint64_t printed) {
  rowsPrinted = printed;
  // After a signal the rows are the end's last steps.
  qx::NoteEndProgress();
}

int CancellingSignals::Received() { return received.load(); }

const char* CancellingSignals::ReceivedName() {
  switch (received.load()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "an interrupt (SIGINT)";
    default:
      return "a signal";
  }
}

}  // namespace qxscan
