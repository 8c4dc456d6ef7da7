// The statistics pass on its own thread: its result comes through the
// vault's queue, it can be stopped, and the store stays usable (and whole)
// while it runs beside changes and a record enumeration on other threads.
#include <deque>
#include <mutex>
#include <thread>

#include "service/store/statistics_pass.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::TempDir;

// A queue the test drains by hand, standing in for the vault's.
class ManualQueue : public TaskRunner {
 public:
  // Called from the pass's thread while the test may be draining the queue, hence the lock.
  bool postTask(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    return true;
  }
  // Takes the waiting tasks under the lock but runs them after releasing it, so a task may post
  // another without deadlocking on the mutex. Such a task waits for the next call and is not in
  // the returned count.
  size_t RunAll() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

LiveRecord File(uint64_t first) { return {kLiveKindFile, 4096, 1700000000, {{first, 1}}}; }

// Members are destroyed in reverse order, so the store goes before the temporary folder that holds
// its files. The constructor uses EXPECT because the ASSERT macros return from the function, which
// a constructor does not allow.
struct Store {
  TempDir volume;
  RecordStore store{testing::FastFileSystem()};
  Store() {
    ErrorState state;
    EXPECT_TRUE(store.Open(volume / ".zentavo", {512, 0, false}, true, &state)) << state.text();
  }
};

// Of 300 files 100 are removed, leaving 200 live files and 100 dead records; the folder is counted
// separately.
TEST(StatisticsPass, CountsOnItsThreadAndAnswersThroughTheQueue) {
  Store s;
  ErrorState state;
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(s.store.Insert({"/", "f" + std::to_string(i)}, File(i + 1), nullptr, &state));
  ASSERT_TRUE(s.store.Insert({"/", "folder"}, {kLiveKindFolder, 0, 0, {}}, nullptr, &state));
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(s.store.Remove({"/", "f" + std::to_string(i)}, 5, nullptr, &state));

  ManualQueue queue;
  StatisticsPass pass;
  // A plain int is enough because this callback runs inside RunAll on the test's own thread. The
  // later callback, started without a queue, uses an atomic instead.
  int answers = 0;
  StatisticsResult seen;
  std::thread::id answered_on;
  ASSERT_TRUE(pass.Start(
      s.store, &queue,
      [&](StatisticsResult& r) {
        ++answers;
        answered_on = std::this_thread::get_id();
        seen.failed = r.failed;
        seen.stopped = r.stopped;
        seen.statistics = r.statistics;
      },
      &state))
      << state.text();
  pass.Wait();
  // Wait returns once the pass has finished, but the callback has not run: it was only posted, and
  // RunAll delivers it.
  EXPECT_EQ(answers, 0) << "the answer waits in the vault's queue";
  EXPECT_EQ(queue.RunAll(), 1u);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_FALSE(seen.failed);
  EXPECT_FALSE(seen.stopped);
  EXPECT_EQ(seen.statistics.live_files, 200u);
  EXPECT_EQ(seen.statistics.live_folders, 1u);
  EXPECT_EQ(seen.statistics.dead_records, 100u);
  EXPECT_EQ(s.store.dead_records(), 100u);

  // A stopped pass still answers once (marked stopped unless it was done
  // before the stop came).
  std::atomic<int> late_answers{0};
  ASSERT_TRUE(pass.Start(
      s.store, nullptr, [&](StatisticsResult&) { ++late_answers; }, &state));
  // The stop races with a short pass, so the test checks for exactly one answer and leaves the
  // stopped flag unchecked.
  pass.Stop();
  pass.Wait();
  EXPECT_EQ(late_answers.load(), 1);
  EXPECT_FALSE(pass.running());
}

TEST(StatisticsPass, RunsBesideChangesAndAnEnumeration) {
  Store s;
  ErrorState state;
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(s.store.Insert({"/a", "f" + std::to_string(i)}, File(i + 1), nullptr, &state));
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(s.store.Remove({"/a", "f" + std::to_string(i)}, 5, nullptr, &state));

  std::atomic<bool> enumerating{true};
  std::atomic<int> enumeration_errors{0};
  // Walks the dead records over and over while the main thread inserts and removes. Errors are
  // counted, not asserted, and judged after the join.
  std::thread reader([&] {
    // The record enumeration runs on a request's thread.
    while (enumerating.load()) {
      DeadRecordCursor cursor(s.store);
      DeadRecord record;
      ErrorState local;
      auto r = cursor.First(&record, &local);
      while (r == DeadRecordCursor::Result::kRecord) r = cursor.Next(&record, &local);
      if (r == DeadRecordCursor::Result::kError) ++enumeration_errors;
    }
  });
  StatisticsPass pass;
  std::atomic<int> passes{0}, failures{0};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(pass.Start(
        s.store, nullptr,
        [&](StatisticsResult& r) {
          ++passes;
          failures += r.failed ? 1 : 0;
        },
        &state));
    // Changes on "the vault's queue" meanwhile.
    for (int i = 0; i < 40; ++i) {
      // Numbers never repeat: the rounds use 1000 to 1039, 1040 to 1079 and 1080 to 1119. Each
      // removal therefore adds one dead record under a new name.
      const int n = 1000 + round * 40 + i;
      ASSERT_TRUE(s.store.Insert({"/b", "g" + std::to_string(n)}, File(n), nullptr, &state)) << state.text();
      ASSERT_TRUE(s.store.Remove({"/b", "g" + std::to_string(n)}, 6, nullptr, &state)) << state.text();
    }
    // The pass object is reused, so it must have finished before the next round calls Start.
    pass.Wait();
  }
  // The reader loops until this flag is cleared, so joining first would never return.
  enumerating.store(false);
  reader.join();
  EXPECT_EQ(passes.load(), 3);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(enumeration_errors.load(), 0);
  ASSERT_TRUE(s.store.live_tree()->CheckIntegrity(&state)) << state.text();
  ASSERT_TRUE(s.store.dead_tree()->CheckIntegrity(&state)) << state.text();
  std::atomic<bool> no_stop{false};
  RecordStore::Statistics statistics;
  ASSERT_TRUE(s.store.ComputeStatistics(no_stop, &statistics, &state));
  // 200 records from the setup plus 3 rounds of 40 removals make 320. The files added in the
  // rounds are all removed again, so the live count stays at 400 - 200 = 200.
  EXPECT_EQ(statistics.dead_records, 320u);
  EXPECT_EQ(statistics.live_files, 200u);
}

}  // namespace
}  // namespace qx::service
