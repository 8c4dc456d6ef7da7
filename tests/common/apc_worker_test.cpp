// Behaviour of the APC worker and its job lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/agency/timer_thread.h"
#include "common/apc/apc_worker.h"
#include "common/apc/epoch_slot.h"
#include "common/apc/job_list.h"
#include "tests/common/wait_for.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Even numbers go through postTask and odd ones through the record, so an unbroken run from 0 to
// 99 shows that the two ways of posting share one order. If they were queued apart, the numbers
// would come out in groups.
TEST(ApcWorkerTest, TasksAndTaskRecordsRunOnTheWorkerThreadInOrder) {
  ApcWorker worker;
  ASSERT_TRUE(worker.start());
  std::vector<int> order;  // only the worker thread touches it
  std::atomic<bool> allOnWorker{true};
  // The id is fetched before anything is posted, because both callbacks compare their own thread
  // with it.
  auto id = worker.threadId();
  EXPECT_NE(id, std::this_thread::get_id());
  auto record = worker.createTaskRecord([&](RecordInterface&, const CompletionInfo& info) {
    if (std::this_thread::get_id() != id) allOnWorker = false;
    order.push_back(static_cast<int>(info.key));
  });
  // The number travels as the third member of the completion and comes back as info.key, so 7
  // posted to the record is pushed as 7 between the tasks 6 and 8.
  for (int i = 0; i < 100; ++i) {
    if (i % 2)
      ASSERT_TRUE(record->post({0, 0, static_cast<uintptr_t>(i)}));
    else
      ASSERT_TRUE(worker.postTask([&, i, id] {
        if (std::this_thread::get_id() != id) allOnWorker = false;
        order.push_back(i);
      }));
  }
  worker.quit();  // the tasks queued before the quit still run
  // The vector has no lock, so this read relies on quit() returning only after the worker is done
  // with the queued work.
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnWorker.load());
  // After the quit both ways of posting report false, which tells a caller that the work was not
  // taken.
  EXPECT_FALSE(worker.postTask([] {}));
  EXPECT_FALSE(record->post({}));
}

TEST(ApcWorkerTest, OneShotTimerWakesTheWorkerAtItsDueTimeAndRunsOnce) {
  ApcWorker worker;
  ASSERT_TRUE(worker.start());
  std::atomic<int> calls{0};
  std::atomic<uint64_t> calledAt{0};
  // The due time is absolute and on the library's clock, while setAt is taken from the steady
  // clock. The test checks both, and the 145ms below leaves 5ms for the two clocks to disagree.
  uint64_t due = TimerThread::libraryTimeNow() + 150;
  auto setAt = std::chrono::steady_clock::now();
  // An atomic holds the raw tick count, which is turned back into a duration for the comparison.
  std::atomic<std::chrono::steady_clock::duration::rep> elapsed{0};
  worker.setOneShotTimer(due, [&](uint64_t now) {
    calledAt = now;
    elapsed = (std::chrono::steady_clock::now() - setAt).count();
    // The count goes up last: the test waits for calls to reach 1 and then reads the two values
    // stored before it.
    ++calls;
  });
  ASSERT_TRUE(waitFor([&] { return calls == 1; }));
  EXPECT_GE(calledAt.load(), due);
  EXPECT_GE(std::chrono::steady_clock::duration(elapsed.load()), 145ms);
  // This wait is longer than the 150 the timer was set for, so a timer that armed itself again
  // would show up as a second call.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST(ApcWorkerTest, ANewTimerReplacesTheOldOneAndNullClearsIt) {
  ApcWorker worker;
  ASSERT_TRUE(worker.start());
  std::atomic<int> first{0}, second{0};
  worker.setOneShotTimerAfter(60ms, [&](uint64_t) { ++first; });
  // The second timer is due 20ms after the first. Once it has run, the first one's time has passed
  // too, so a zero count means it was replaced and is not just late.
  worker.setOneShotTimerAfter(80ms, [&](uint64_t) { ++second; });
  ASSERT_TRUE(waitFor([&] { return second == 1; }));
  EXPECT_EQ(first.load(), 0);
  worker.setOneShotTimerAfter(40ms, [&](uint64_t) { ++first; });
  worker.setOneShotTimerAfter(40ms, nullptr);
  // Three times the delay of the cleared timer, enough for it to have fired if null had left it
  // armed.
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(first.load(), 0);
}

TEST(ApcWorkerTest, AnIdleWorkerSleeps) {
  ApcWorker worker;
  ASSERT_TRUE(worker.start());
  // The first 50ms let the wakes of the start-up pass before the baseline is read. A worker that
  // polled at any interval under 300ms would then change the count.
  std::this_thread::sleep_for(50ms);
  uint64_t before = worker.wakeCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(worker.wakeCount(), before);
}

// A wake record that only counts its posts.
class CountingRecord final : public RecordInterface {
 public:
  // Returning true tells the list that its wake was delivered.
  bool post(const CompletionInfo&) override {
    ++posts;
    return true;
  }
  const CompletionHandler& getHandler() const override { return handler_; }
  void setHandler(CompletionHandler handler) override { handler_ = std::move(handler); }
  std::atomic<int> posts{0};

 private:
  CompletionHandler handler_;
};

// The list links jobs in place, so a job has to stay at its address until it has been taken. The
// tests keep jobs on the stack or in a vector that is never resized.
struct Job {
  JobLink link;  // first member: the list hands back the link
  int producer = 0;
  int sequence = 0;
};

// A wake marks the step from empty to not empty, so a consumer has to take until it gets null
// before it waits again. If it stopped after a, then b would stay queued with no second wake to
// announce it.
TEST(JobListTest, OnlyTheFirstAppendToAnEmptyListWakesTheConsumer) {
  CountingRecord wake;
  JobList list(&wake);
  Job a, b, c;
  EXPECT_EQ(list.take(), nullptr);
  ASSERT_TRUE(list.postTask(&a.link));
  EXPECT_EQ(wake.posts.load(), 1);
  ASSERT_TRUE(list.postTask(&b.link));
  EXPECT_EQ(wake.posts.load(), 1);  // not empty: no wake
  EXPECT_EQ(list.take(), &a.link);
  EXPECT_EQ(list.take(), &b.link);
  EXPECT_EQ(list.take(), nullptr);
  ASSERT_TRUE(list.postTask(&c.link));
  EXPECT_EQ(wake.posts.load(), 2);  // empty again: wakes
  EXPECT_EQ(list.take(), &c.link);
}

TEST(JobListTest, AClosedListRefusesItemsButYieldsThoseAppendedBefore) {
  JobList list;
  Job a, b, late;
  ASSERT_TRUE(list.postTask(&a.link));
  ASSERT_TRUE(list.postTask(&b.link));
  EXPECT_TRUE(list.close());
  // The return value tells the call that closed the list from a later one that found it closed.
  EXPECT_FALSE(list.close());
  EXPECT_TRUE(list.closed());
  EXPECT_FALSE(list.postTask(&late.link));
  EXPECT_EQ(list.take(), &a.link);
  EXPECT_EQ(list.take(), &b.link);
  EXPECT_EQ(list.take(), nullptr);
  EXPECT_EQ(list.take(), nullptr);

  // Closing a list that never held an item is a case of its own: there is nothing queued to carry
  // the closed state.
  JobList empty;
  EXPECT_TRUE(empty.close());
  EXPECT_EQ(empty.take(), nullptr);
  EXPECT_FALSE(empty.postTask(&late.link));
}

constexpr int kProducers = 4, kEach = 20000, kTotal = kProducers * kEach;

// Starts the producers: each appends its kEach jobs of `jobs` in order.
std::vector<std::thread> startProducers(JobList& list, std::vector<Job>& jobs) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&list, &jobs, p] {
      for (int i = 0; i < kEach; ++i) {
        // Each producer writes its own slice, so no two threads touch the same job: producer 2's
        // job 5 is element 40005.
        Job& job = jobs[p * kEach + i];
        // Both fields are filled in before the post, since the consumer may take the job as soon
        // as it is linked.
        job.producer = p;
        job.sequence = i;
        if (!list.postTask(&job.link)) {
          ADD_FAILURE() << "an open list refused a job";
          return;
        }
        // Yielding now and then mixes the producers' appends even when there are few cores.
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  return producers;
}

// Counts the jobs taken and checks that each producer's come in its order.
struct TakenInOrder {
  void operator()(JobLink* link) {
    Job* job = reinterpret_cast<Job*>(link);
    EXPECT_EQ(job->sequence, next[job->producer]) << "producer " << job->producer;
    // The expectation restarts from the job just seen. If 5 is due and 6 arrives, that is one
    // failure and 7 is due next, so a lost job does not fail all that follow it.
    next[job->producer] = job->sequence + 1;
    ++taken;
  }
  std::vector<int> next = std::vector<int>(kProducers, 0);
  int taken = 0;
};

TEST(JobListTest, ManyProducersOneConsumerKeepsEachProducersOrder) {
  JobList list;
  std::vector<Job> jobs(kTotal);
  std::vector<std::thread> producers = startProducers(list, jobs);
  TakenInOrder check;
  // The deadline turns a lost job into a wrong count instead of an endless loop.
  auto end = std::chrono::steady_clock::now() + 20s;
  while (check.taken < kTotal && std::chrono::steady_clock::now() < end) {
    if (JobLink* link = list.take())
      check(link);
    else
      std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(check.taken, kTotal);
}

TEST(JobListTest, AConsumerThatDrainsOnlyWhenWokenGetsEveryJob) {
  struct WakeRecord final : RecordInterface {
    bool post(const CompletionInfo&) override {
      std::lock_guard lock(mutex);
      // Wakes are counted under the mutex, so a post made while the consumer is still draining is
      // not lost: the next wait sees a changed number and returns at once.
      ++wakes;
      woken.notify_one();
      return true;
    }
    const CompletionHandler& getHandler() const override { return handler; }
    void setHandler(CompletionHandler h) override { handler = std::move(h); }
    std::mutex mutex;
    std::condition_variable woken;
    uint64_t wakes = 0;
    CompletionHandler handler;
  } wake;
  JobList list(&wake);
  std::vector<Job> jobs(kTotal);
  std::vector<std::thread> producers = startProducers(list, jobs);
  TakenInOrder check;
  uint64_t seenWakes = 0;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (check.taken < kTotal) {
    {
      std::unique_lock lock(wake.mutex);
      if (!wake.woken.wait_until(lock, end, [&] { return wake.wakes != seenWakes; })) break;
      // The count is noted before the drain, not after it. Noting it afterwards would swallow a
      // wake posted during the drain and could leave its job behind.
      seenWakes = wake.wakes;
    }
    while (JobLink* link = list.take()) check(link);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(check.taken, kTotal) << "a job was left behind without a wake";
}

// The preview publishes each decoded picture while the painting thread reads:
// a reader keeps what it read alive, and every value is freed exactly once,
// by whoever lets go of it last.
TEST(EpochSlotTest, ReadersKeepWhatTheyReadAndEveryValueIsFreedOnce) {
  struct Picture {
    // Each picture adds one to the shared counter when it dies, so the counter must outlive the
    // slot and all its readers.
    Picture(int n, std::atomic<int>& freed) : number(n), freedCount(freed) {}
    ~Picture() { freedCount.fetch_add(1); }
    int number;
    std::atomic<int>& freedCount;
  };
  std::atomic<int> freed{0};
  EpochSlot<Picture> slot;
  EXPECT_EQ(slot.read(), nullptr);
  std::shared_ptr<Picture> held = nullptr;
  EXPECT_EQ(enterEpoch__worker(slot, std::make_shared<Picture>(1, freed)), nullptr);
  held = slot.read();
  // Publishing hands back the value it replaced, here picture 1, so the reader and this variable
  // now both hold it.
  std::shared_ptr<Picture> previous = enterEpoch__worker(slot, std::make_shared<Picture>(2, freed));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->number, 1);
  previous.reset();
  EXPECT_EQ(freed.load(), 0);  // the reader still holds picture 1
  EXPECT_EQ(held->number, 1);
  held.reset();
  // Reaching 1 also shows that the slot kept no reference to the picture it gave up.
  EXPECT_EQ(freed.load(), 1);

  constexpr int kPictures = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> lastSeenOrderBroken{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        std::shared_ptr<Picture> picture = slot.read();
        if (!picture) continue;
        // A smaller number than the last one means that an older picture came back after a newer
        // one had been read.
        if (picture->number < last) lastSeenOrderBroken.fetch_add(1);  // published in order
        last = picture->number;
      }
    });
  }
  for (int n = 3; n < 3 + kPictures; ++n) enterEpoch__worker(slot, std::make_shared<Picture>(n, freed));
  done.store(true);
  // The readers are joined before the count is checked, because one of them may still hold the
  // last reference to a picture.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(lastSeenOrderBroken.load(), 0);
  // Storing null empties the slot and lets go of the last picture. With numbers 1 and 2 from the
  // first part and 2000 from the loop, 2002 must have been freed.
  enterEpoch__worker<Picture>(slot, nullptr);
  EXPECT_EQ(freed.load(), 2 + kPictures);
}

}  // namespace
}  // namespace qx
