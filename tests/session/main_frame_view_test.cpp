// The main window's state and its view: the state's operations reach the
// view that is installed (the Qt window, a test's recording view) and the
// frame's own headless view otherwise; the session rules stay with the state.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "session/main_frame_state.h"
#include "session/main_frame_view.h"
#include "session/ui_bridge.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Records the calls it gets, with the progress the state held at the time.
class CallLogView final : public HeadlessView {
 public:
  explicit CallLogView(MainFrameState& frame) : HeadlessView(frame) {}
  void Refresh() override { calls.push_back("refresh mode " + std::to_string(Frame().Mode())); }
  void ClearResultsView() override { calls.push_back("clear"); }
  void NotifyRecoveryFinished() override {
    calls.push_back("recovery finished at " + std::to_string(Frame().progressPos.load()) + "/" +
                    std::to_string(Frame().progressTotal.load()));
  }
  void ShowTrayNotice(const std::u16string& title, const std::u16string&) override {
    calls.push_back("tray " + std::string(title.begin(), title.end()));
  }
  void ShowMessageNotice(const std::u16string& title, const std::u16string&) override {
    calls.push_back("message " + std::string(title.begin(), title.end()));
  }
  void RefreshDriveList() override { calls.push_back("drive list"); }
  std::vector<std::string> calls;
};

TEST(MainFrameView, TheStatesOperationsReachTheInstalledView) {
  MainFrameState frame;
  CallLogView view(frame);
  frame.SetView(&view);
  frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Disk", 0, nullptr);
  frame.SetUiMode(kModeResults);
  frame.progressPos = 5;
  frame.progressTotal = 9;
  frame.busy = 1;
  frame.NotifyRecoveryFinished();
  frame.ShowTrayNotice(u"Done", u"text");
  frame.ShowMessageNotice(u"No files", u"text");
  frame.RefreshDriveList();
  // Leaving the results ends the session, and so does mode -1 itself.
  frame.SetUiMode(kModeNoDrive);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"refresh mode 2", "recovery finished at 1/1",
                                                  "refresh mode 2", "tray Done", "message No files",
                                                  "drive list", "clear", "clear", "refresh mode -1"}));
  EXPECT_EQ(frame.busy.load(), 0u);

  // Without an installed view the frame's own headless view answers.
  frame.SetView(nullptr);
  frame.AddFoundFilesToList({nullptr, nullptr});
  EXPECT_EQ(frame.listedFileCount, 2u);
  EXPECT_EQ(view.calls.size(), 9u);
}

TEST(MainFrameView, TheHeadlessViewPumpsTheBridgeWhileItWaits) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  std::atomic<bool> ran{false};
  std::thread worker([&] { bridge.Send([&](MainFrameState&) { ran = true; }); });
  frame.WaitProcessingEvents([&] { return ran.load(); });
  worker.join();
  EXPECT_TRUE(ran);
  frame.SetBridge(nullptr);
}

}  // namespace
}  // namespace qx
