/*
 * Stands in for a window on the calling thread: waits alternate between testing the caller's
 * condition and pumping the frame's bridge, so queued work runs inside the wait.
 */
#include "session/main_frame_view.h"

#include <chrono>
#include <thread>

#include "common/error/log_sink.h"
#include "session/main_frame_state.h"
#include "session/progress_dialog.h"

namespace qx {

void HeadlessView::AddFoundFilesToList(const std::vector<CAbstractFile*>& files) {
  // Adds up across calls without looking at the files, so a file passed twice counts twice.
  frame_.listedFileCount += files.size();
}

void HeadlessView::WaitProcessingEvents(const std::function<bool()>& finished) {
  // What `finished` waits for need not come through the bridge: look again
  // at least every 20 ms.
  while (!finished()) {
    UiBridge* bridge = frame_.Bridge();
    if (!bridge) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Sleeps only when nothing was pumped; the second test avoids a needless wait if the condition
    // came true meanwhile.
    if (bridge->Pump() == 0 && !finished()) bridge->WaitForWork(std::chrono::milliseconds(20));
  }
}

bool HeadlessView::GoOnWithUnprovenDisk(const std::string& why) {
  writeProgramRecord__log(stderr, "%s; going on with it", why.c_str());
  return true;
}

void HeadlessView::PumpPendingMessage() {
  // Without a bridge this does nothing.
  if (UiBridge* bridge = frame_.Bridge()) bridge->Pump();
}

int HeadlessView::RunProgressDialog(const std::u16string& title, bool cancelAllowed,
                                    UPWorkerContext& context) {
  HeadlessProgressDialog dialog(frame_);
  return dialog.Run(title, context, cancelAllowed);
}

}  // namespace qx
