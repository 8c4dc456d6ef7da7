// Progress through a dialog that has a user-interface thread: the worker
// never waits for that thread, the sink runs only on it, the position and
// the text arrive coalesced (the latest of each, one update queued at most),
// and updates still queued when the dialog ends reach nobody.
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "session/main_frame_state.h"
#include "session/progress_context.h"
#include "session/ui_bridge.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Records every message and the thread it came on.
class ThreadCheckingSink : public ProgressSink {
 public:
  void SetPos(int percent) override { Record("pos " + std::to_string(percent)); }
  void SetText(const std::u16string& text) override {
    Record("text " + std::string(text.begin(), text.end()));
  }
  void EnableCancel() override { Record("enable"); }
  void DisableCancel() override { Record("disable"); }
  void Marquee() override { Record("marquee"); }
  void End(int dialogResult) override { Record("end " + std::to_string(dialogResult)); }

  std::vector<std::string> messages;
  std::vector<std::thread::id> threads;

 private:
  void Record(std::string message) {
    messages.push_back(std::move(message));
    threads.push_back(std::this_thread::get_id());
  }
};

struct RoutedDialog {
  MainFrameState frame;
  QueuedUiBridge bridge{frame};
  ThreadCheckingSink sink;
  UPWorkerContext context;

  RoutedDialog() {
    context.dialog = &sink;
    context.DeliverThrough(&bridge);
  }
  // Runs `work` on a worker thread while this (user-interface) thread does
  // not pump; false when the worker did not finish within 20 s.
  bool RunWithoutPumping(const std::function<void(UPWorkerContext&)>& work) {
    auto done = std::async(std::launch::async, [&] { work(context); });
    return done.wait_for(20s) == std::future_status::ready;
  }
};

TEST(ProgressRelay, AWorkerNeverWaitsAndOnlyTheLatestPositionAndTextArrive) {
  RoutedDialog dialog;
  ASSERT_TRUE(dialog.RunWithoutPumping([](UPWorkerContext& context) {
    for (int i = 0; i <= 100000; ++i) {
      context.SetProgress(i / 1000);
      if (i % 250 == 0) context.SetText(u"file " + std::u16string(1, u'a' + i / 25000));
    }
  }));
  EXPECT_EQ(dialog.bridge.Pending(), 1u) << "one update queued however many were made";
  EXPECT_TRUE(dialog.sink.messages.empty()) << "nothing reaches the sink off its thread";
  dialog.bridge.Pump();
  EXPECT_EQ(dialog.sink.messages, (std::vector<std::string>{"text file e", "pos 100"}));
  for (std::thread::id id : dialog.sink.threads) EXPECT_EQ(id, std::this_thread::get_id());

  // After the update ran, the next change queues a new one.
  ASSERT_TRUE(dialog.RunWithoutPumping([](UPWorkerContext& context) { context.SetProgress(7); }));
  EXPECT_EQ(dialog.bridge.Pending(), 1u);
  dialog.bridge.Pump();
  EXPECT_EQ(dialog.sink.messages.back(), "pos 7");
}

TEST(ProgressRelay, OtherMessagesKeepTheirOrderAndTheEndComesLast) {
  RoutedDialog dialog;
  dialog.context.worker = [](UPWorkerContext* context) {
    context->SetText(u"copying");
    context->EnableCancel();
    context->Marquee();
    context->DisableCancel();
    return true;
  };
  ASSERT_TRUE(dialog.RunWithoutPumping([](UPWorkerContext& context) { RunUPWorker(context); }));
  dialog.bridge.Pump();
  EXPECT_EQ(dialog.sink.messages,
            (std::vector<std::string>{"text copying", "enable", "marquee", "disable", "end 1"}));
}

// A worker that throws ends the dialog as a failure, on the worker's
// thread, with a log record of why: nothing escapes the thread.
TEST(ProgressRelay, AWorkerThatThrowsEndsTheDialogAsAFailure) {
  RoutedDialog dialog;
  dialog.context.worker = [](UPWorkerContext* context) -> bool {
    context->SetText(u"copying");
    throw std::bad_alloc();
  };
  int answer = 0;
  testing::internal::CaptureStderr();
  const bool finished =
      dialog.RunWithoutPumping([&](UPWorkerContext& context) { answer = RunUPWorker(context); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(answer, UPWorkerFailed);
  EXPECT_FALSE(dialog.context.running);
  EXPECT_NE(log.find("out of memory"), std::string::npos) << log;
  dialog.bridge.Pump();
  EXPECT_EQ(dialog.sink.messages, (std::vector<std::string>{"text copying", "end 2"}));
}

TEST(ProgressRelay, UpdatesQueuedWhenTheDialogEndsReachNobody) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  ThreadCheckingSink sink;
  {
    UPWorkerContext context;
    context.dialog = &sink;
    context.DeliverThrough(&bridge);
    std::thread([&] {
      context.SetProgress(50);
      context.Marquee();
    }).join();
    context.StopDelivery();
  }  // the context is gone before its updates run
  EXPECT_EQ(bridge.Pending(), 2u);
  bridge.Pump();
  EXPECT_TRUE(sink.messages.empty());

  // A cancelled dialog is told nothing more either.
  UPWorkerContext cancelled;
  cancelled.dialog = &sink;
  cancelled.DeliverThrough(&bridge);
  cancelled.terminating = true;
  cancelled.SetProgress(1);
  EXPECT_EQ(bridge.Pending(), 0u);
}

}  // namespace
}  // namespace qx
