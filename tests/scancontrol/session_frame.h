// A headless main window for the saved-scan and imaging tests: the engine
// state with a queued bridge pumped by the test thread, progress dialogs
// that keep their title and what the worker told them, and counted notices.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/main_frame_state.h"
#include "session/progress_context.h"
#include "session/progress_dialog.h"
#include "session/ui_bridge.h"

namespace qx::test {

struct RecordedDialog {
  std::string title;
  bool cancelAllowed = false;
  HeadlessProgressDialog::Record record;  // what the worker told it
};

// Sets an environment variable for its lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();

 private:
  const char* name_;
  bool had_ = false;
  std::string previous_;
};

class SessionFrame : public MainFrameState {
 public:
  SessionFrame();
  ~SessionFrame() override;

  QueuedUiBridge& Queue() { return *bridge_; }

  std::vector<RecordedDialog> dialogs;
  int diskGoneNotices = 0;
  std::vector<std::string> trayNotices;  // "title: text"
  // The loads' questions whether to go on with a disk nothing told from
  // another (their reasons), and the answer each gets.
  std::vector<std::string> unprovenDisks;
  bool goOnWithUnproven = true;
  // Run inside each progress dialog, by its own pump of the bridge, as the
  // window's nested loops serve what comes meanwhile (a device change):
  // called with the dialog's number (0 for the first one of the frame).
  std::function<void(size_t dialog)> insideDialog;

 private:
  class RecordingView final : public HeadlessView {
   public:
    explicit RecordingView(SessionFrame& frame) : HeadlessView(frame), frame_(frame) {}
    int RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) override;
    void UiShowDiskGoneMessage() override { ++frame_.diskGoneNotices; }
    void ShowTrayNotice(const std::u16string& title, const std::u16string& text) override;
    bool GoOnWithUnprovenDisk(const std::string& why) override {
      frame_.unprovenDisks.push_back(why);
      return frame_.goOnWithUnproven;
    }

   private:
    SessionFrame& frame_;
  };

  std::unique_ptr<QueuedUiBridge> bridge_;
  RecordingView view_{*this};
};

}  // namespace qx::test
