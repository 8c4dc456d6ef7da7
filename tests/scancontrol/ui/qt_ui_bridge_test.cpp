// The Qt bridge: posted and sent callbacks run on the GUI thread in any
// event loop (the main one, a nested one such as a modal window's), a send
// gives up on a stop request, and WaitForWork returns when work arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "scancontrol/ui/qt_ui_bridge.h"
#include "session/main_frame_state.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

TEST(QtUiBridge, CallbacksRunOnTheGuiThreadInNestedLoopsInOrder) {
  MainFrameState frame;
  QtUiBridge bridge(frame);
  std::vector<int> order;  // GUI thread only
  std::atomic<bool> offThread{false};
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      bridge.Post([&, i](MainFrameState&) {
        if (QThread::currentThread() != qApp->thread()) offThread = true;
        order.push_back(i);
      });
    sent = bridge.Send([&](MainFrameState&) { order.push_back(100); });
  });
  // A nested loop, as a modal dialog runs one: it serves the bridge.
  QEventLoop nested;
  QTimer::singleShot(0, [&] {
    while (!sent) QTest::qWait(1);
    nested.quit();
  });
  nested.exec();
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(offThread);
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(QtUiBridge, SendGivesUpOnAStopRequest) {
  MainFrameState frame;
  QtUiBridge bridge(frame);
  std::atomic<int> answer{-1};
  std::atomic<bool> ran{false};
  std::thread worker([&] { answer = bridge.Send([&](MainFrameState&) { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);  // nobody handles events meanwhile
  frame.stopRequested = 1;
  worker.join();
  EXPECT_EQ(answer, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);  // an abandoned send never runs
  frame.stopRequested = 0;
}

TEST(QtUiBridge, WaitForWorkReturnsWhenWorkArrivesAndPumpCountsIt) {
  MainFrameState frame;
  QtUiBridge bridge(frame);
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(30ms);
    bridge.Post([&](MainFrameState&) { ran = true; });
  });
  QElapsedTimer clock;
  clock.start();
  bridge.WaitForWork(5000ms);
  EXPECT_LT(clock.elapsed(), 2000);
  worker.join();
  bridge.Pump();
  EXPECT_TRUE(ran);
  bridge.Post([](MainFrameState&) {});
  bridge.Post([](MainFrameState&) {});
  EXPECT_EQ(bridge.Pump(), 2u);
  clock.restart();
  bridge.WaitForWork(50ms);  // nothing comes: the timeout
  EXPECT_GE(clock.elapsed(), 40);
}

// A worker that posts faster than its callbacks run does not hold the event
// loop: timers and painting get their turn between budgeted pumps, and every
// callback still runs, in order.
TEST(QtUiBridge, AFloodOfSlowPostsLeavesTheEventLoopItsTurns) {
  MainFrameState frame;
  QtUiBridge bridge(frame);
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 60; ++i)
      bridge.Post([&, i](MainFrameState&) {
        order.push_back(i);
        std::this_thread::sleep_for(5ms);  // 300 ms of callbacks in all
      });
  });
  worker.join();
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    worst = std::max(worst, clock.elapsed() - last);
    last = clock.elapsed();
  });
  heartbeat.start(5);
  while (order.size() < 60 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  heartbeat.stop();
  ASSERT_EQ(order.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(order[i], i);
  // One budget and a callback past it, not the whole 300 ms.
  EXPECT_LT(worst, QtUiBridge::kPostedPumpBudgetMs + 5 + 60) << "the loop waited " << worst << " ms";
}

}  // namespace
}  // namespace qx::test
