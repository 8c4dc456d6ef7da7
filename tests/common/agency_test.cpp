// Behaviour of the dispatcher: pool life cycle, records, task objects,
// serial queues, descriptor watches and the timer thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/agency/task_object.h"
#include "common/agency/timer_thread.h"
#include "common/agency/work_list.h"
#include "tests/common/wait_for.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Tests the dispatcher and what is built on it by posting work from the test thread and waiting
// for atomics or promises that the handlers set. This helper gives a test its own running pool and
// timer thread. The agency is the first local of such a test, so it is destroyed after the queues,
// task objects, watches and lists that refer to it. Where handlers fill a plain container without
// a lock, the test reads it only after a flag that was set later on the same queue.
std::unique_ptr<Agency> startedAgency() {
  auto agency = Agency::create();
  EXPECT_TRUE(agency);
  EXPECT_TRUE(agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  return agency;
}

// Up to 3 processors the floor of 6 decides; 4 is the first count where doubling gives more, 8.
TEST(AgencyTest, PoolIsTwiceTheProcessorsButAtLeastSix) {
  struct Case {
    unsigned processors, workers;
  } cases[] = {{1, 6}, {2, 6}, {3, 6}, {4, 8}, {8, 16}, {64, 128}};
  for (const auto& c : cases) EXPECT_EQ(Agency::poolSizeFor(c.processors), c.workers) << c.processors;
}

TEST(AgencyTest, StartingTwiceStartsNothingMoreAndStoppingTwiceDoesNothing) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency);
  EXPECT_FALSE(agency->started());
  agency->stopThreads();  // not started: nothing
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  unsigned workers = agency->workerCount();
  EXPECT_EQ(workers, Agency::poolSizeFor(std::thread::hardware_concurrency()));
  // A repeated start still reports success: true means that the threads are running, not that this
  // call started them.
  EXPECT_TRUE(agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  EXPECT_EQ(agency->workerCount(), workers);
  agency->stopThreads();
  EXPECT_FALSE(agency->started());
  EXPECT_EQ(agency->workerCount(), 0u);
  agency->stopThreads();
  // An agency can be started again after a stop.
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  std::atomic<int> ran{0};
  EXPECT_TRUE(agency->postTask([&] { ++ran; }));
  // No wait is needed before reading the counter, because stopping returns only after the posted
  // work has run.
  agency->stopThreads();
  EXPECT_EQ(ran.load(), 1);
}

TEST(AgencyTest, StopRunsEverythingPostedBeforeItAndRefusesLaterPosts) {
  auto agency = startedAgency();
  std::atomic<int> ran{0};
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(agency->postTask([&] { ++ran; }));
  agency->stopThreads();
  EXPECT_EQ(ran.load(), 5000);
  // A refused post returns false and its task is dropped: the counter stays at 5000.
  EXPECT_FALSE(agency->postTask([&] { ++ran; }));
  EXPECT_EQ(ran.load(), 5000);
}

TEST(AgencyTest, WorkPostedByHandlersDuringStopStillRuns) {
  auto agency = startedAgency();
  std::atomic<int> ran{0};
  Agency* raw = agency.get();
  // Each task posts the next one: a chain of 200 that is still growing while
  // the pool is asked to stop.
  std::function<void(int)> chain = [&](int left) {
    ++ran;
    // left is captured by value, since the parameter is gone when the next task runs. chain is
    // captured by reference and has to live until stopThreads has returned.
    if (left > 0) raw->postTask([&, left] { chain(left - 1); });
  };
  // Counting from 199 down to 0 makes 200 runs. A post from a handler is still accepted while the
  // stop drains the pool, unlike one made from outside after it.
  ASSERT_TRUE(agency->postTask([&] { chain(199); }));
  agency->stopThreads();
  EXPECT_EQ(ran.load(), 200);
}

TEST(AgencyTest, RecordHandlerRunsOncePerPostWithItsInfoOnAPoolThread) {
  auto agency = startedAgency();
  std::atomic<uint64_t> keys{0};
  std::atomic<int> runs{0};
  std::atomic<bool> allOnPool{true};
  Agency* raw = agency.get();
  auto record = agency->createRecord([&](RecordInterface&, const CompletionInfo& info) {
    if (!raw->isPoolThread()) allOnPool = false;
    keys += info.key + info.bytes;
    ++runs;
  });
  ASSERT_TRUE(record);
  for (uint32_t i = 1; i <= 100; ++i) ASSERT_TRUE(record->post({0, i, 1000}));
  ASSERT_TRUE(waitFor([&] { return runs == 100; }));
  // The loop's numbers 1 to 100 add up to 5050 and the constant contributes 100 * 1000, so a
  // single lost or mixed-up post would show in the sum.
  EXPECT_EQ(keys.load(), 100u * 1000 + 5050);
  EXPECT_TRUE(allOnPool.load());
  EXPECT_FALSE(agency->isPoolThread());
}

TEST(AgencyTest, HandlersRunConcurrentlyOnThePool) {
  auto agency = startedAgency();
  // Six handlers that each wait for all six to have started finish only when
  // the pool runs them side by side.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  // Six is the smallest pool there is, so this many handlers fit side by side on any machine.
  for (int i = 0; i < 6; ++i) {
    agency->postTask([&] {
      ++arrived;
      waitFor([&] { return arrived == 6; }, 2000ms);
      ++finished;
    });
  }
  ASSERT_TRUE(waitFor([&] { return finished == 6; }));
  EXPECT_EQ(arrived.load(), 6);
}

// ---- task objects -------------------------------------------------------------

TEST(TaskObjectTest, StateTableOfArmAndTrigger) {
  auto agency = startedAgency();
  struct Case {
    const char* name;
    std::vector<char> steps;  // 'a' arm, 't' trigger
    int expectedRuns;
  } cases[] = {
      {"armed then triggered", {'a', 't'}, 1},
      {"triggered before it was armed", {'t', 'a'}, 1},
      {"triggered twice while armed", {'a', 't', 't'}, 1},
      {"triggered twice before arming", {'t', 't', 'a'}, 1},
      {"armed only", {'a'}, 0},
      {"triggered only", {'t'}, 0},
  };
  for (const auto& c : cases) {
    // A new object for each case, because an arm or trigger left over from one case would count in
    // the next.
    TaskObject task(*agency);
    std::atomic<int> runs{0};
    // A run takes one arm and one trigger, in either order. A further trigger gives no second run
    // unless the object is armed again.
    for (char step : c.steps) {
      if (step == 'a')
        task.arm([&] { ++runs; });
      else
        task.trigger();
    }
    if (c.expectedRuns) {
      ASSERT_TRUE(waitFor([&] { return runs == c.expectedRuns; })) << c.name;
    }
    // Nothing signals that a run did not happen, so this leaves a surplus run time to show before
    // the exact count is compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), c.expectedRuns) << c.name;
    // Let a posted run finish before the object goes away.
    ASSERT_TRUE(waitFor([&] { return task.pendingRuns() == 0 || c.expectedRuns == 0; })) << c.name;
  }
}

TEST(TaskObjectTest, ARunReturnsItToTheOwnerWhoMayArmItAgain) {
  auto agency = startedAgency();
  TaskObject task(*agency);
  std::atomic<int> runs{0};
  for (int round = 1; round <= 3; ++round) {
    task.arm([&] { ++runs; });
    EXPECT_EQ(task.state(), TaskObject::kArmed);
    task.trigger();
    // The counter rises inside the handler, before the object is done with that run. Waiting for
    // pendingRuns to reach 0 as well keeps the next round from arming it too early.
    ASSERT_TRUE(waitFor([&] { return runs == round && task.pendingRuns() == 0; }));
  }
}

TEST(TaskObjectTest, TriggersRacingFromManyThreadsRunItOnce) {
  auto agency = startedAgency();
  for (int round = 0; round < 50; ++round) {
    TaskObject task(*agency);
    std::atomic<int> runs{0};
    std::vector<std::thread> triggers;
    // The threads start before the object is armed, so over the 50 rounds triggers can land on
    // either side of the arm. They use the object and are joined before it goes out of scope.
    for (int i = 0; i < 4; ++i) triggers.emplace_back([&] { task.trigger(); });
    task.arm([&] { ++runs; });
    for (auto& t : triggers) t.join();
    ASSERT_TRUE(waitFor([&] { return runs == 1 && task.pendingRuns() == 0; }));
    EXPECT_EQ(runs.load(), 1);
  }
}

// ---- serial queues --------------------------------------------------------------

TEST(SerialQueueTest, TasksRunOneAtATimeInTheOrderTheyWerePosted) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  constexpr int kTasks = 20000;
  std::vector<int> order;  // only touched by the queue's tasks: no lock on purpose
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < kTasks; ++i) {
    queue->postTask([&, i] {
      // fetch_add returns the value before the addition, so anything but 0 means that another task
      // was inside at the same moment.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  std::atomic<bool> done{false};
  // Posted last, so once it has run the 20000 tasks before it are done, and the atomic flag makes
  // their writes to the vector visible here.
  queue->postTask([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), size_t(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

// Keeps `queue` busy with a task that waits for `release`, then notes 'R';
// true once that task runs.
bool occupy(SerialQueue& queue, std::atomic<bool>& release, std::vector<char>& order) {
  // A local of this function, so the task may not use it once the wait below has returned. release
  // and order belong to the caller and have to outlive the task.
  std::atomic<bool> started{false};
  queue.postTask([&started, &release, &order] {
    started = true;  // the last touch of `started`
    // Holds a pool worker until the caller sets release; whatever is posted meanwhile lines up
    // behind this task.
    waitFor([&] { return release.load(); });
    order.push_back('R');
  });
  return waitFor([&] { return started.load(); });
}

TEST(SerialQueueTest, ABusyQueueRunsWaitingTasksFirstInFirstOut) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  std::atomic<bool> release{false};
  std::vector<char> order;
  ASSERT_TRUE(occupy(*queue, release, order));
  for (char name : {'A', 'B', 'C'}) queue->postTask([&, name] { order.push_back(name); });
  std::atomic<bool> done{false};
  queue->postTask([&] { done = true; });
  // Set only after all the posts, so A, B and C were certainly waiting behind the running task and
  // the expected RABC does not depend on timing.
  release = true;
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(std::string(order.begin(), order.end()), "RABC");
}

// The readiness of a socket runs its connection's idle queue on the worker
// that saw it; behind a running task it only queues.
TEST(SerialQueueTest, RunTaskHereDrainsAnIdleQueueOnTheCallerAndQueuesBehindABusyOne) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  std::thread::id ranOn;
  // The thread id needs no lock or atomic, because on an idle queue the task has finished when the
  // call returns.
  queue->runTaskHere([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "ran before the call returned, on the caller";

  std::atomic<bool> release{false};
  std::vector<char> order;
  ASSERT_TRUE(occupy(*queue, release, order));
  std::atomic<bool> done{false};
  queue->runTaskHere([&] {
    order.push_back('H');
    done = true;
  });
  // Not a race: the occupying task cannot end before release is set on the next line, so H cannot
  // have run yet.
  EXPECT_FALSE(done.load()) << "a busy queue is not run on the caller";
  release = true;
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(std::string(order.begin(), order.end()), "RH");
}

TEST(SerialQueueTest, EachProducersTasksKeepTheirOrderUnderContention) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  constexpr int kProducers = 4, kEach = 5000;
  std::vector<int> last(kProducers, -1);
  std::atomic<bool> misordered{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        queue->postTask([&, p, i] {
          // Only the order within one producer is fixed; tasks of different producers may
          // interleave freely. When task 7 of a producer runs, its last entry must be 6, and the
          // initial -1 makes task 0 fit the same rule. The vector needs no lock, as only tasks of
          // this queue touch it.
          if (last[p] != i - 1) misordered = true;
          last[p] = i;
          ++ran;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(waitFor([&] { return ran == kProducers * kEach; }));
  EXPECT_FALSE(misordered.load());
}

TEST(SerialQueueTest, ATaskMayDropTheLastReferenceToItsQueue) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  SerialQueue* raw = queue.get();
  std::weak_ptr<SerialQueue> watch = queue;
  std::atomic<int> ran{0};
  std::atomic<bool> gate{false};
  // The queue's owning reference sits in a box that the task can share without holding a second
  // reference to the queue itself. The move empties queue, so the box has the only one, and raw
  // serves for posting.
  auto holder = std::make_shared<std::shared_ptr<SerialQueue>>(std::move(queue));
  raw->postTask([&, holder] {
    waitFor([&] { return gate.load(); });
    holder->reset();  // the owner's reference goes while the task runs
    ++ran;
  });
  raw->postTask([&] { ++ran; });  // still runs: the queue lives while it has work
  holder.reset();
  // Opened only after the second post. Until then the first task cannot drop the reference, so raw
  // is still valid for that post.
  gate = true;
  ASSERT_TRUE(waitFor([&] { return ran == 2; }));
  // The queue may let go of itself shortly after its last task, hence a wait; if it never did, it
  // would have leaked.
  ASSERT_TRUE(waitFor([&] { return watch.expired(); }));
}

TEST(SerialQueueTest, WrappedRecordsCompleteThroughTheQueue) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  std::vector<uint32_t> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  SerialQueue* rawQueue = queue.get();
  std::atomic<bool> onQueue{true};
  auto record = agency->createRecord([&](RecordInterface&, const CompletionInfo& info) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (!rawQueue->runningOnThisThread()) onQueue = false;
    seen.push_back(info.bytes);
    inside.fetch_sub(1);
  });
  auto wrapped = queue->wrapRecord(*record);
  auto twice = queue->wrapRecord(*wrapped);  // wrapping nests
  // Odd numbers go through the single wrapper and even ones through the nested one; both must
  // reach the handler on the same queue without overlap.
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE((i % 2 ? wrapped : twice)->post({0, i, 0}));
  std::atomic<bool> done{false};
  // This marker comes after all 1000 completions only if a wrapped post joins the queue within the
  // call itself, which the size check below counts on.
  queue->postTask([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_FALSE(overlapped.load());
  EXPECT_TRUE(onQueue.load());
}

TEST(TaskObjectTest, PendingWorkMakesItBusyUntilTheLastCompletion) {
  auto agency = startedAgency();
  TaskObject task(*agency);
  EXPECT_TRUE(task.isIdle());
  task.addPending();
  task.addPending();
  EXPECT_FALSE(task.isIdle());
  // Two were added, so this release leaves one and returns false. Only the release that brings the
  // count to 0 returns true, which tells its caller that it was the last.
  EXPECT_FALSE(task.releasePending());
  EXPECT_TRUE(task.releasePending());
  EXPECT_TRUE(task.isIdle());
}

// ---- work lists -----------------------------------------------------------------

TEST(WorkListTest, AnArmedConsumerGetsOneItemAtATimeInOrder) {
  auto agency = startedAgency();
  auto queue = SerialQueue::create(*agency);
  WorkList<int> list(*queue);
  std::vector<int> taken;  // only touched on the queue
  std::atomic<int> count{0};
  std::function<void(int)> consume = [&](int item) {
    taken.push_back(item);
    ++count;
    // One call takes one item. The function passes itself on by reference, so it has to outlive
    // the last run.
    list.consumeOne(consume);  // re-arm for the next one
  };
  list.consumeOne(consume);  // parked: the list is empty
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.post(i));
  ASSERT_TRUE(waitFor([&] { return count == 1000; }));
  // The count reaches 1000 before the last handler has re-armed the list. Waiting for a later task
  // on the same queue lets that handler finish before taken is read and consume goes away.
  std::atomic<bool> done{false};
  queue->postTask([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i);
}

TEST(WorkListTest, ItemsWaitForTheConsumerAndAClosedListHandsThemBack) {
  auto agency = startedAgency();
  WorkList<std::unique_ptr<int>> list(*agency);
  ASSERT_TRUE(list.post(std::make_unique<int>(1)));
  ASSERT_TRUE(list.post(std::make_unique<int>(2)));
  std::promise<int> first;
  list.consumeOne([&](std::unique_ptr<int> item) { first.set_value(*item); });
  // May come after the handler has already set the value; the promise keeps it until the future is
  // read.
  auto future = first.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 1);  // without re-arming, the second one waits
  // Closing returns what was never consumed, here the second item, so move-only items are not
  // lost.
  auto left = list.close();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(*left.front(), 2);
  auto refused = std::make_unique<int>(3);
  // Passed as an lvalue: the list takes ownership only when it accepts the item, so after a
  // refusal the pointer is still set.
  EXPECT_FALSE(list.post(refused));
  ASSERT_TRUE(refused);  // handed back, not lost
}

// ---- descriptor watches ----------------------------------------------------------

TEST(FdWatchTest, AnArmedWatchFiresOnceWhenTheDescriptorBecomesReady) {
  auto agency = startedAgency();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> fired{0};
  std::atomic<uint32_t> events{0};
  FdWatch watch(*agency, fds[0], [&](uint32_t ev) {
    events = ev;
    ++fired;
  });
  ASSERT_TRUE(watch.arm(EPOLLIN));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired.load(), 0);  // nothing to read yet
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(waitFor([&] { return fired == 1; }));
  EXPECT_TRUE(events.load() & EPOLLIN);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired.load(), 1);  // one-shot: the unread byte does not fire it again
  // No new byte is written. The first one is still unread, so arming again fires at once: a watch
  // reports that the descriptor is ready, not that something has changed.
  ASSERT_TRUE(watch.arm(EPOLLIN));
  ASSERT_TRUE(waitFor([&] { return fired == 2; }));
  ::close(fds[1]);
  ::close(fds[0]);
}

// A connection may close, and its watches go, inside the work its socket's
// event ran on that worker.
TEST(FdWatchTest, TheCallbackMayDestroyItsWatch) {
  auto agency = startedAgency();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> fired{0};
  std::unique_ptr<FdWatch> watch;
  // Captures the pointer by reference, because the watch it will hold does not exist yet when the
  // lambda is made.
  watch = std::make_unique<FdWatch>(*agency, fds[0], [&watch, &fired](uint32_t) {
    // Destroys the watch whose callback is running. The callback's own captures have to stay alive
    // until it returns, or the next line would read freed memory.
    watch.reset();
    ++fired;  // a capture read after the watch went
  });
  ASSERT_TRUE(watch->arm(EPOLLIN));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(waitFor([&] { return fired == 1; }));
  ::close(fds[1]);
  ::close(fds[0]);
}

// ---- timer thread ---------------------------------------------------------------

TEST(TimerThreadTest, TimersFireInOrderOfDueTimeAndNeverEarlyWhileThePoolIsBusy) {
  auto agency = startedAgency();
  // Keep every worker busy so the timers compete with load.
  std::atomic<bool> stopLoad{false};
  // One endless task for each worker, so no worker is free while the timers fall due. Stopping the
  // pool waits for its tasks, so stopLoad has to be set before the agency goes.
  for (unsigned i = 0; i < agency->workerCount(); ++i) {
    agency->postTask([&] {
      while (!stopLoad) {
        // volatile keeps the compiler from removing the loop.
        volatile uint64_t spin = 0;
        for (int k = 0; k < 10000; ++k) spin = spin + k;
      }
    });
  }
  struct Fired {
    int index;
    TimerClock::time_point due, at;
  };
  std::mutex mutex;
  std::vector<Fired> fired;
  // Set out of order, with indexes 3 and 4 sharing 40 ms. By due time the indexes should fire as
  // 6, 1, 3, 4, 2, 0, 7, 5.
  const int delays[] = {120, 10, 80, 40, 40, 200, 5, 150};
  // All due times lie beyond the time it takes to set the eight timers, even
  // on a loaded machine under a sanitizer, so none falls due before the last
  // one is set.
  auto start = TimerClock::now() + 150ms;
  for (int i = 0; i < 8; ++i) {
    auto due = start + std::chrono::milliseconds(delays[i]);
    agency->timers().scheduleAt(due, [&, i, due](bool wasArmed) {
      EXPECT_TRUE(wasArmed);
      std::lock_guard lock(mutex);
      fired.push_back({i, due, TimerClock::now()});
    });
  }
  // The condition takes the mutex itself, so the test may lock it only after this wait.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return fired.size() == 8;
  }));
  stopLoad = true;
  std::lock_guard lock(mutex);
  for (size_t k = 0; k < fired.size(); ++k) {
    EXPECT_GE(fired[k].at, fired[k].due) << "timer " << fired[k].index << " fired early";
    // Loose bound: the timer thread competes with every spinning worker for
    // the processors, on a shared machine, possibly under a sanitizer. It
    // still catches a timer that waits for a later one or for the next wake.
    EXPECT_LT(fired[k].at - fired[k].due, 250ms) << "timer " << fired[k].index << " fired late";
    if (k > 0) {
      EXPECT_LE(fired[k - 1].due, fired[k].due);
    }
  }
  // Equal due times fire in the order they were set.
  auto pos = [&](int index) {
    for (size_t k = 0; k < fired.size(); ++k)
      if (fired[k].index == index) return k;
    // Past the last position, for a timer that is not in the list.
    return fired.size();
  };
  EXPECT_LT(pos(3), pos(4));
}

TEST(TimerThreadTest, CancelledAndRescheduledTimers) {
  auto agency = startedAgency();
  std::atomic<int> cancelledCalls{0}, dueCalls{0};
  // The 10 seconds do not pass within the test, so a call with false can only come from the
  // cancel. The callback gets true when its timer fell due.
  auto cancelled = agency->timers().scheduleAfter(10s, [&](bool wasArmed) {
    if (!wasArmed) ++cancelledCalls;
  });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->armed());
  EXPECT_TRUE(agency->timers().cancel(cancelled));
  ASSERT_TRUE(waitFor([&] { return cancelledCalls == 1; }));
  EXPECT_FALSE(cancelled->armed());
  EXPECT_FALSE(agency->timers().cancel(cancelled));  // once only

  auto moved = agency->timers().scheduleAfter(10s, [&](bool wasArmed) {
    if (wasArmed) ++dueCalls;
  });
  // Pulls the timer in from 10 seconds to 20 ms. Once it has fired there is nothing left to move,
  // so the second attempt returns false.
  EXPECT_TRUE(agency->timers().reschedule(moved, TimerClock::now() + 20ms));
  ASSERT_TRUE(waitFor([&] { return dueCalls == 1; }));
  EXPECT_FALSE(agency->timers().reschedule(moved, TimerClock::now()));
}

TEST(TimerThreadTest, StoppingCallsEveryWaitingTimerWithNotArmed) {
  auto agency = startedAgency();
  std::atomic<int> notArmed{0};
  for (int i = 0; i < 3; ++i)
    agency->timers().scheduleAfter(1h, [&](bool wasArmed) {
      if (!wasArmed) ++notArmed;
    });
  agency->stopThreads();
  // Read without waiting: the three calls are made before stopThreads returns. After the stop a
  // new timer is refused with a null handle.
  EXPECT_EQ(notArmed.load(), 3);
  EXPECT_EQ(agency->timers().scheduleAfter(1ms, [](bool) {}), nullptr);
}

TEST(TimerThreadTest, LibraryTimesConvertToTheMonotonicClock) {
  uint64_t now = TimerThread::libraryTimeNow();
  // 2020-01-01 is 13222656000000 ms after 1601-01-01.
  EXPECT_GT(now, 13222656000000ULL);
  auto due = TimerThread::fromLibraryTime(now + 500);
  auto delta = due - TimerClock::now();
  // The clock is read again after the conversion, so the remainder can only be below 500 ms; the
  // lower bound allows 100 ms for a slow machine between the two readings.
  EXPECT_GT(delta, 400ms);
  EXPECT_LE(delta, 500ms);
  // A time 100 seconds ago has to land in the past, so the difference may not wrap as an unsigned
  // number into a distant due time.
  EXPECT_LE(TimerThread::fromLibraryTime(now - 100000), TimerClock::now());
}

}  // namespace
}  // namespace qx
