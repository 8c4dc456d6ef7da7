// The hand-off to the user-interface thread: posts run when the UI thread
// pumps, sends wait for it and give up on a stop, and dropped callbacks free
// what they carry (a walk batch frees its files).
#include <gtest/gtest.h>

#include <thread>

#include "session/frame_session.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "session/walk_state.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/model/scanner_rezult.h"
#include "tests/session/thread_session.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using test::ThreadSession;

TEST(QueuedUiBridge, PostsRunOnThePumpingThreadInOrder) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::vector<int> order;
  std::thread::id ranOn;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      bridge.Post([&, i](MainFrameState&) {
        order.push_back(i);
        ranOn = std::this_thread::get_id();
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(bridge.Pump(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QueuedUiBridge, APumpWithABudgetStopsWhenItIsSpentAndKeepsTheOrder) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::vector<int> order;
  for (int i = 0; i < 10; ++i)
    bridge.Post([&, i](MainFrameState&) {
      order.push_back(i);
      std::this_thread::sleep_for(10ms);
    });
  // At least 10 ms each against a budget of 25 ms: at most three run (a
  // slow machine may stop after fewer), the rest wait.
  const size_t first = bridge.PumpFor(25ms);
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 3u);
  EXPECT_EQ(bridge.Pending(), 10 - first);
  // A spent budget still runs one, so a pump always gets somewhere.
  EXPECT_EQ(bridge.PumpFor(0ms), 1u);
  EXPECT_EQ(bridge.Pump(), 9 - first);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(QueuedUiBridge, SendWaitsForTheUiThreadAndRunsDirectlyOnIt) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  bool ranInline = false;
  EXPECT_TRUE(bridge.Send([&](MainFrameState&) { ranInline = true; }));
  EXPECT_TRUE(ranInline);

  std::atomic<bool> sent{false};
  std::atomic<int> value{0};
  std::thread worker([&] { sent = bridge.Send([&](MainFrameState&) { value = 7; }); });
  EXPECT_TRUE(bridge.PumpUntil([&] { return value.load() == 7; }, 5s));
  worker.join();
  EXPECT_TRUE(sent);
}

TEST(QueuedUiBridge, SendGivesUpWhenAStopIsRequested) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = bridge.Send([&](MainFrameState&) { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  frame.stopRequested = 1;  // the UI thread waits for the worker instead of pumping
  worker.join();
  EXPECT_EQ(result.load(), 0);
  bridge.Pump();
  EXPECT_FALSE(ran) << "a callback its sender gave up on must not run";
}

TEST(QueuedUiBridge, ASendWhoseCallbackHasStartedWaitsForItsEndWhateverIsRequested) {
  // The callback is a save behind a progress dialog: its nested event loop
  // handles an event that requests the stop (a disk went away). The worker
  // must not go on while the save still writes what it would change next.
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::atomic<bool> callbackEnded{false};
  std::atomic<int> sent{-1};
  std::atomic<bool> endedWhenSendReturned{false};
  std::thread worker([&] {
    const bool ran = bridge.Send([&](MainFrameState&) {
      bridge.Post([](MainFrameState& f) { f.stopRequested = 1; });
      bridge.Pump();
      std::this_thread::sleep_for(200ms);  // the sender looks at the flags every 20 ms
      callbackEnded = true;
    });
    endedWhenSendReturned = callbackEnded.load();
    sent = ran ? 1 : 0;
  });
  EXPECT_TRUE(bridge.PumpUntil([&] { return sent.load() != -1; }, 10s));
  worker.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_TRUE(endedWhenSendReturned.load()) << "Send returned while its callback was still running";
}

TEST(QueuedUiBridge, ASendUnderAScanResultsLockIsRefusedAtOnce) {
  // The save holds the lock for a whole file while the user-interface
  // thread may wait for it: a send made under it would never end.
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  CScannerRezult result;
  std::atomic<bool> ran{false};
  std::atomic<int> sent{-1};
  auto sendUnderLock = [&] {
    std::lock_guard hold(result.lock);
    sent = bridge.Send([&](MainFrameState&) { ran = true; }) ? 1 : 0;
  };
#ifdef NDEBUG
  std::thread worker(sendUnderLock);
  worker.join();  // no pump: a send that waited would hang here
  EXPECT_EQ(sent.load(), 0);
  EXPECT_FALSE(ResultLock::HeldByThisThread());
  bridge.Pump();
  EXPECT_FALSE(ran);
  // Without the lock the same send goes through.
  std::thread free([&] { sent = bridge.Send([&](MainFrameState&) { ran = true; }) ? 1 : 0; });
  EXPECT_TRUE(bridge.PumpUntil([&] { return ran.load(); }, 5s));
  free.join();
  EXPECT_EQ(sent.load(), 1);
#else
  EXPECT_DEATH(sendUnderLock(), "scan result's lock");
#endif
}

TEST(QueuedUiBridge, WorkWakesTheWaitingThreadAndItsHook) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::atomic<int> wakes{0};
  bridge.SetWakeUp([&] { ++wakes; });
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    bridge.Post([](MainFrameState&) {});
  });
  const auto start = std::chrono::steady_clock::now();
  bridge.WaitForWork(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  poster.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(bridge.Pump(), 1u);
  // Waiting with nothing queued ends at the timeout.
  bridge.WaitForWork(10ms);
  EXPECT_EQ(bridge.Pump(), 0u);
}

TEST(QueuedUiBridge, ClosedBridgesRefusePostsAndFreeWhatTheyHeld) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  bridge.Post([token](MainFrameState&) {});
  token.reset();
  EXPECT_FALSE(watch.expired());
  bridge.Close();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(bridge.Post([](MainFrameState&) {}));
}

std::unique_ptr<WalkBatch> BatchOf(int count) {
  auto batch = std::make_unique<WalkBatch>();
  for (int i = 0; i < count; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(u"\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    batch->files.push_back(std::move(file));
  }
  return batch;
}

TEST(WalkCallbacks, BatchesMoveIntoTheCurrentResultAndClearSaved) {
  MainFrameState frame;
  auto result = std::make_unique<CScannerRezult>();
  result->saved = 1;
  CScannerRezult* held = result.get();
  frame.SetCurrentResult(std::move(result));
  UiAppendFoundBatch(BatchOf(3))(frame);
  EXPECT_EQ(held->files.size(), 3u);
  EXPECT_EQ(held->saved, 0u);
  EXPECT_EQ(frame.listedFileCount, 3u);
  // Without a result the batch and its files are simply freed.
  MainFrameState empty;
  UiAppendFoundBatch(BatchOf(2))(empty);
  EXPECT_EQ(empty.listedFileCount, 0u);
}

TEST(WalkCallbacks, StatusTextsAndProgress) {
  MainFrameState frame;
  frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"Data (D:)", 1 << 30, nullptr);
  UiShowWalkCount(1234)(frame);
  EXPECT_EQ(frame.statusText, u"Quick scan: Data (D:), 1234 file chunks scanned");
  UiBeginFreeSpaceMap(400)(frame);
  EXPECT_EQ(frame.progressTotal.load(), 400u);
  EXPECT_TRUE(frame.statusText.empty());
  UiShowFreeSpaceProgress(100)(frame);
  EXPECT_EQ(frame.progressPos.load(), 100u);
  EXPECT_EQ(frame.statusText, u"Building freespace map 25.00% done.");
  // No total: no division by zero.
  MainFrameState fresh;
  UiShowFreeSpaceProgress(5)(fresh);
  EXPECT_EQ(fresh.statusText, u"Building freespace map 0.00% done.");
}

TEST(MainFrameModes, NoPartitionMeansNoDriveAndEndsTheSession) {
  MainFrameState frame;
  frame.SetCurrentResult(std::make_unique<CScannerRezult>());
  frame.stopRequested = 1;
  frame.SetUiMode(kModeResults);  // nothing selected: the mode becomes -1
  EXPECT_EQ(frame.Mode(), kModeNoDrive);
  EXPECT_EQ(frame.CurrentResult(), nullptr);
  EXPECT_EQ(frame.stopRequested.load(), 0);

  frame.SelectPartition(reinterpret_cast<CPart*>(0x1), u"P", 100, nullptr);
  frame.protectionScreen = 1;
  frame.SetUiMode(kModeResults);
  EXPECT_EQ(frame.Mode(), kModeResults);
  EXPECT_EQ(frame.protectionScreen, 0);
  frame.SetCurrentResult(std::make_unique<CScannerRezult>());
  frame.SetUiMode(kModeProtection);  // leaving the results ends the session
  EXPECT_EQ(frame.CurrentResult(), nullptr);
  frame.SelectPartition(nullptr, {}, 0, nullptr);
}

TEST(MainFrameModes, EndSessionStopsARunningScanAndWaitsForIt) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  auto result = std::make_unique<CScannerRezult>();
  result->scanning = 1;
  CScannerRezult* held = result.get();
  auto owned = std::make_unique<ThreadSession>(frame.NewSessionGeneration(), std::move(result));
  ThreadSession* session = owned.get();
  const uint64_t generation = session->Generation();
  ASSERT_TRUE(frame.InstallSession(std::move(owned)));
  EXPECT_EQ(frame.SessionGeneration(), generation);
  // A worker that stops when asked, clears its flag, then still uses the
  // result and posts on its way out: the flag is no proof it has finished.
  std::atomic<bool> resultThereForItsNotice{false};
  session->thread = std::thread([&, generation] {
    ScopedSessionGeneration bound(generation);
    while (!frame.stopRequested.load()) std::this_thread::sleep_for(5ms);
    held->scanning = 0;
    std::this_thread::sleep_for(50ms);
    held->completed = 0;
    bridge.Post([&](MainFrameState& f) { resultThereForItsNotice = f.CurrentResult() == held; });
    session->returned = true;
  });
  frame.EndSession();
  EXPECT_TRUE(resultThereForItsNotice.load()) << "the worker's last notice was not handled before the end";
  EXPECT_EQ(frame.CurrentResult(), nullptr);
  EXPECT_EQ(frame.Session(), nullptr);
  EXPECT_EQ(frame.SessionGeneration(), 0u);
  EXPECT_EQ(frame.stopRequested.load(), 0);
  WalkStopRequested() = 0;
  frame.SetBridge(nullptr);
}

TEST(MainFrameModes, AnEndAskedForWhileTheSessionIsHeldFollowsWhenTheHoldGoes) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  ASSERT_TRUE(frame.SetCurrentResult(std::make_unique<CScannerRezult>()));
  {
    MainFrameState::SessionHold hold(frame);  // a sent notice or a dialog runs
    frame.EndSession();
    EXPECT_NE(frame.CurrentResult(), nullptr) << "ended while held";
    EXPECT_FALSE(frame.StopWorkersAndWait());
    bridge.Pump();  // a pump inside the hold (a nested loop) does not end it
    EXPECT_NE(frame.CurrentResult(), nullptr);
  }
  EXPECT_NE(frame.CurrentResult(), nullptr) << "ended under the code that let the hold go";
  bridge.Pump();
  EXPECT_EQ(frame.CurrentResult(), nullptr);
  frame.SetBridge(nullptr);
}

}  // namespace
}  // namespace qx
