/*
 * Wires a frame to its view and queued bridge for its lifetime; the view turns each dialog and
 * tray notice into a UTF-8 entry in the frame's lists.
 */
#include "tests/scancontrol/session_frame.h"

#include <cstdlib>

#include "platform/text/text_codec.h"

namespace qx::test {

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate getenv's pointer; had_ tells a variable set to
  // empty from an unset one.
  if (const char* old = getenv(name)) {
    had_ = true;
    previous_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    setenv(name_, previous_.c_str(), 1);
  else
    unsetenv(name_);
}

SessionFrame::SessionFrame() : bridge_(std::make_unique<QueuedUiBridge>(*this)) {
  SetView(&view_);
  SetBridge(bridge_.get());
  SetTheMainFrame(this);
}

SessionFrame::~SessionFrame() {
  // bridge_ and view_ are destroyed before the base class, so the base must let go of both here.
  EndSession();
  SetBridge(nullptr);
  bridge_->Close();
  SetView(nullptr);
}

int SessionFrame::RecordingView::RunProgressDialog(const std::u16string& title, bool cancelAllowed,
                                                   UPWorkerContext& context) {
  if (frame_.insideDialog) {
    // The entry is appended only after Run returns, so the size now is this dialog's index: 0 with
    // none finished.
    const size_t number = frame_.dialogs.size();
    SessionFrame& frame = frame_;
    frame_.Queue().Post([&frame, number](MainFrameState&) { frame.insideDialog(number); });
  }
  HeadlessProgressDialog dialog(frame_);
  const int answer = dialog.Run(title, context, cancelAllowed);
  frame_.dialogs.push_back({Utf16ToUtf8(title), cancelAllowed, dialog.Recorded()});
  return answer;
}

void SessionFrame::RecordingView::ShowTrayNotice(const std::u16string& title, const std::u16string& text) {
  frame_.trayNotices.push_back(Utf16ToUtf8(title) + ": " + Utf16ToUtf8(text));
}

}  // namespace qx::test
