// Found-file batches' storage goes back to the worker that filled it: the
// user-interface thread that ran (or dropped) the batch's callback frees
// none of it, the worker's next batches reuse it, and whatever is still out
// when a session ends mid-scan is freed with the last reference (the
// sanitizer builds run this suite and report a leak or a use after free).
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "session/found_batch_storage.h"
#include "session/main_frame_state.h"
#include "session/ui_bridge.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/fsscan/walk_batch.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Stand-ins for found files: the callbacks below only count and compare.
CAbstractFile* FakeFile(int i) {
  return reinterpret_cast<CAbstractFile*>(static_cast<uintptr_t>(0x1000 + 8 * i));
}

FoundBatchStorage FilledBatch(int count) {
  FoundBatchStorage batch = TakeFoundBatchStorage();
  for (int i = 0; i < count; ++i) batch.files.push_back(FakeFile(i));
  return batch;
}

TEST(FoundBatchStorage, TheUiThreadHandsTheStorageBackAndTheWorkerReusesIt) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  constexpr int kBatches = 3;
  // The batches are all filled before the user-interface thread runs any
  // (else a later batch may already reuse an earlier one's block).
  std::promise<void> allPosted;
  std::promise<void> pumped;
  std::shared_future<void> pumpedSeen = pumped.get_future().share();
  std::vector<const void*> seenOnUi;
  size_t filesOnUi = 0;

  std::set<const void*> posted;
  size_t waitingAfterPump = 0;
  std::vector<const void*> reused;
  size_t freshCapacity = 1;
  std::thread worker([&] {
    for (int b = 0; b < kBatches; ++b) {
      FoundBatchStorage batch = FilledBatch(1000);
      posted.insert(batch.files.data());
      bridge.Post([batch = std::move(batch), &seenOnUi, &filesOnUi](MainFrameState&) {
        seenOnUi.push_back(batch.files.data());
        filesOnUi += batch.files.size();
      });
    }
    allPosted.set_value();
    pumpedSeen.wait();
    waitingAfterPump = ThisThreadsFoundBatchReturnList()->Waiting();
    for (int b = 0; b < kBatches; ++b) {
      FoundBatchStorage again = TakeFoundBatchStorage();
      EXPECT_TRUE(again.files.empty());
      EXPECT_GE(again.files.capacity(), 1000u);
      reused.push_back(again.files.data());
      again.files.clear();
      again.files.shrink_to_fit();  // given back empty: nothing kept
    }
    freshCapacity = TakeFoundBatchStorage().files.capacity();
  });
  allPosted.get_future().wait();
  const bool ranAll = bridge.PumpUntil([&] { return seenOnUi.size() == kBatches; }, 10s);
  pumped.set_value();
  worker.join();
  ASSERT_TRUE(ranAll);

  EXPECT_EQ(filesOnUi, 3000u);
  EXPECT_EQ(std::set<const void*>(seenOnUi.begin(), seenOnUi.end()), posted);
  // Every block the user-interface thread let go of waited for the worker,
  // and the worker's next batches were built in exactly those blocks.
  EXPECT_EQ(waitingAfterPump, size_t(kBatches));
  EXPECT_EQ(std::set<const void*>(reused.begin(), reused.end()), posted);
  EXPECT_EQ(freshCapacity, 0u);
}

TEST(FoundBatchStorage, ASessionEndingMidScanFreesTheBatchesStillQueuedAndTheList) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  std::weak_ptr<FoundBatchReturnList> list;
  std::thread worker([&] {
    list = ThisThreadsFoundBatchReturnList();
    for (int b = 0; b < 5; ++b)
      bridge.Post([batch = FilledBatch(1000)](MainFrameState&) { ADD_FAILURE() << "a dropped batch ran"; });
  });
  worker.join();
  // The worker has ended; its queued batches keep its list alive.
  ASSERT_FALSE(list.expired());
  EXPECT_EQ(list.lock()->Waiting(), 0u);
  // The session's end drops them unrun: their storage goes to the list, and
  // the last of them frees the list with everything in it.
  bridge.Close();
  EXPECT_TRUE(list.expired());
}

TEST(FoundBatchStorage, AFullListLeavesTheBlockToTheThreadGivingItBackAndATakeKeepsOnlyAFew) {
  auto list = std::make_shared<FoundBatchReturnList>();
  {
    std::vector<FoundBatchStorage> out;
    for (size_t i = 0; i < FoundBatchReturnList::kSlots + 3; ++i) {
      std::vector<CAbstractFile*> files(10, FakeFile(int(i)));
      out.emplace_back(std::move(files), list);
    }
  }  // all given back: the list takes kSlots, the other three are freed here
  EXPECT_EQ(list->Waiting(), FoundBatchReturnList::kSlots);
  std::vector<CAbstractFile*> taken = list->Take();
  EXPECT_TRUE(taken.empty());
  EXPECT_GE(taken.capacity(), 10u);
  EXPECT_EQ(list->Waiting(), FoundBatchReturnList::kKept);

  // Storage without capacity is nothing to keep; a copy of a batch (a
  // callback copied on its way) gives back storage of its own.
  { FoundBatchStorage empty(std::vector<CAbstractFile*>{}, list); }
  EXPECT_EQ(list->Waiting(), FoundBatchReturnList::kKept);
  {
    FoundBatchStorage one(std::vector<CAbstractFile*>(4, FakeFile(1)), list);
    FoundBatchStorage copy(one);
    EXPECT_NE(copy.files.data(), one.files.data());
    EXPECT_EQ(copy.files, one.files);
  }
  EXPECT_EQ(list->Waiting(), FoundBatchReturnList::kKept + 2);
}

// The quick scan's walk batches own their files: the user-interface thread
// moves the files into the result and hands the emptied storage back to the
// walk, whose next batches are built in it.
TEST(WalkBatchStorage, TheFilesGoToTheResultAndTheStorageBackToTheWalk) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.SetCurrentResult(std::make_unique<CScannerRezult>());
  constexpr int kBatches = 3;
  constexpr int kFiles = 20;
  std::promise<void> allPosted;
  std::promise<void> pumped;
  std::shared_future<void> pumpedSeen = pumped.get_future().share();
  std::vector<CAbstractFile*> made;
  std::set<const void*> posted;
  size_t waitingAfterPump = 0;
  std::set<const void*> reused;
  std::thread walk([&] {
    for (int b = 0; b < kBatches; ++b) {
      std::shared_ptr<WalkBatch> batch = TakeWalkBatch();
      for (int i = 0; i < kFiles; ++i) {
        batch->files.push_back(std::make_unique<CAbstractFile>());
        made.push_back(batch->files.back().get());
      }
      posted.insert(batch->files.data());
      bridge.Post(UiAppendFoundBatch(std::move(batch)));
    }
    allPosted.set_value();
    pumpedSeen.wait();
    waitingAfterPump = ThisThreadsBatchReturnList<std::unique_ptr<CAbstractFile>>()->Waiting();
    for (int b = 0; b < kBatches; ++b) {
      std::shared_ptr<WalkBatch> again = TakeWalkBatch();
      EXPECT_TRUE(again->empty());
      EXPECT_GE(again->files.capacity(), size_t(kFiles));
      reused.insert(again->files.data());
      again->files.shrink_to_fit();  // given back empty: nothing kept
    }
  });
  allPosted.get_future().wait();
  const bool ranAll = bridge.PumpUntil([&] { return frame.listedFileCount == kBatches * kFiles; }, 10s);
  pumped.set_value();
  walk.join();
  ASSERT_TRUE(ranAll);

  EXPECT_EQ(frame.CurrentResult()->SnapshotFiles(), made);
  EXPECT_EQ(waitingAfterPump, size_t(kBatches));
  EXPECT_EQ(reused, posted);
  frame.EndSession();
  frame.SetBridge(nullptr);
}

// A walk batch of a session that ended is dropped unrun: its files are
// freed, its storage goes home, and the last batch out frees the list of a
// walk that has ended (the sanitizer builds report a leak or a use after
// free).
TEST(WalkBatchStorage, ABatchOfAnEndedSessionFreesItsFilesAndGoesHome) {
  MainFrameState frame;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  frame.SetCurrentResult(std::make_unique<CScannerRezult>());
  const uint64_t generation = frame.SessionGeneration();
  std::weak_ptr<BatchReturnList<std::unique_ptr<CAbstractFile>>> list;
  std::thread walk([&] {
    ScopedSessionGeneration session(generation);
    list = ThisThreadsBatchReturnList<std::unique_ptr<CAbstractFile>>();
    for (int b = 0; b < 4; ++b) {
      std::shared_ptr<WalkBatch> batch = TakeWalkBatch();
      for (int i = 0; i < 50; ++i) batch->files.push_back(std::make_unique<CAbstractFile>());
      bridge.Post(UiAppendFoundBatch(std::move(batch)));
    }
  });
  walk.join();
  ASSERT_FALSE(list.expired());
  // A load ends the session and brings its own result.
  frame.SetCurrentResult(std::make_unique<CScannerRezult>());
  bridge.Pump();
  EXPECT_EQ(frame.staleNoticesDropped.load(), 4u);
  EXPECT_EQ(frame.CurrentResult()->FileCount(), 0u);
  EXPECT_EQ(frame.listedFileCount, 0u);
  EXPECT_TRUE(list.expired());
  frame.EndSession();
  frame.SetBridge(nullptr);
}

}  // namespace
}  // namespace qx
