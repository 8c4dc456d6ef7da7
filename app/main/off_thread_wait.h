// WaitOffGuiThread: work that may hang on a file system (a dead network or
// FUSE mount, a failing USB stick: stat, mkdir, a write, statvfs) run on a
// thread of its own while the GUI thread goes on handling events; the caller
// gets the answer where it asked, within its own flow, as a modal dialog's
// caller does. Past kShowAfterMs a small dialog says what is being done and
// offers Cancel; quicker work shows nothing.
//
//   auto answer = std::make_shared<Answer>();
//   if (WaitOffGuiThread(&window, text, [answer, folder] { answer->ok = Check(folder); }, starter, &why) !=
//       OffThreadOutcome::kReturned)
//     return;
//
// A cancelled work is left to end on its own (nothing kills a thread stuck in
// the kernel): it must touch only what it owns, such as the shared answer
// above, never the window, the caller's stack or anything the caller frees.
//
// GUI thread only.
#pragma once

#include <QString>
#include <functional>

#include "common/thread/start_thread.h"

class QWidget;

namespace qx {

constexpr int kShowAfterMs = 300;

enum class OffThreadOutcome {
  kReturned,   // the work has returned
  kCancelled,  // the user cancelled: the work is left behind
  kNoThread,   // no thread could be started (`why` says why): the work did not run
};

OffThreadOutcome WaitOffGuiThread(QWidget* owner, const QString& text, std::function<void()> work,
                                  const ThreadStarter& starter, QString* why = nullptr);

}  // namespace qx
