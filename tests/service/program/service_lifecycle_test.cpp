// Start and stop of the service's work with fake parts: the order of the
// parts, queued deletions drained before the threads end, and a vault that
// never finishes cut off at the bounds.
#include "service/program/service_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "common/agency/serial_queue.h"
#include "tests/service/program/test_doubles.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

// Shared record of what the parts were asked, in order.
struct Journal {
  // Guards entries, because an entry can still come in after startService__service has returned,
  // while the test is already reading the list.
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

// A manager whose vaults each hold queued deletions; closing one processes
// them on its own serial queue (on the pool), as a vault's analyzer would.
class FakeVaultManager final : public VaultManagerPart {
 public:
  FakeVaultManager(Journal& journal, int vaults, int deletionsEach, bool oneNeverFinishes = false)
      : journal_(journal),
        vaults_(vaults),
        deletionsEach_(deletionsEach),
        oneNeverFinishes_(oneNeverFinishes) {}

  // Keeps only the address of the dispatcher. CloseAll dereferences it, so Start must have run
  // first and the dispatcher must still exist when CloseAll is called.
  bool Start(const ServicePartsEnvironment& environment, ErrorState*) override {
    dispatcher_ = &environment.dispatcher;
    journal_.Add("manager start");
    return true;
  }
  bool VolumeArrived(const WatchedVolume& volume, ErrorState*) override {
    journal_.Add("arrived " + volume.id);
    return true;
  }
  void VolumeRemoved(const WatchedVolume& volume) override { journal_.Add("removed " + volume.id); }
  void VolumeMountMoved(const WatchedVolume& volume) override { journal_.Add("moved " + volume.id); }

  // Each vault gets its own serial queue: its deletions go in first and a closing marker last, so
  // a marker runs only once that vault's deletions are done. With 10 vaults of 20 deletions, 200
  // tasks come before the 10 markers that the wait below counts.
  bool CloseAll(std::chrono::steady_clock::time_point deadline) override {
    journal_.Add("close all");
    std::vector<std::shared_ptr<SerialQueue>> queues;
    for (int vault = 0; vault < vaults_; ++vault) {
      queues.push_back(SerialQueue::create(*dispatcher_));
      for (int deletion = 0; deletion < deletionsEach_; ++deletion)
        queues.back()->postTask([this] {
          // Twenty deletions of 2 ms keep a queue busy for at least 40 ms, so a stop that did not
          // wait for them would leave the count short.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (dispatcher_->isPoolThread()) ++processedOnPool;
        });
    }
    // Goes in ahead of queue 0's marker, which therefore cannot run until Release: with 3 vaults
    // the count stays at 2 at most. Needs at least one vault.
    if (oneNeverFinishes_) queues[0]->postTask([this] { stuck_.get_future().wait(); });
    // Shared with the markers and not a plain local, since this method may return at the deadline
    // while a marker is still queued and will count later.
    auto closed = std::make_shared<std::atomic<int>>(0);
    for (auto& queue : queues) queue->postTask([closed] { ++*closed; });
    while (*closed < vaults_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return *closed == vaults_;
  }

  // Call it once at most: a second set_value on the same promise throws.
  void Release() { stuck_.set_value(); }
  std::atomic<int> processedOnPool{0};

 private:
  Journal& journal_;
  Agency* dispatcher_ = nullptr;
  int vaults_;
  int deletionsEach_;
  bool oneNeverFinishes_;
  std::promise<void> stuck_;
};

class FakeListener final : public PipeListenerPart {
 public:
  FakeListener(Journal& journal, bool fails) : journal_(journal), fails_(fails) {}
  bool Start(const ServicePartsEnvironment&, ErrorState* state) override {
    journal_.Add("listener start");
    // The comma expression sets the error text first and then returns false.
    if (fails_) return setText__cause(state, "The socket is in use."), false;
    return true;
  }
  void Stop() override { journal_.Add("listener stop"); }

 private:
  Journal& journal_;
  bool fails_;
};

class ServiceLifecycle : public ::testing::Test {
 protected:
  // Takes the raw pointer before the move, because the context owns the manager from then on;
  // manager_ stays usable only as long as the context keeps that part.
  void Prepare(std::unique_ptr<FakeVaultManager> manager, bool listenerFails) {
    manager_ = manager.get();
    context_.parts.vaultManager = std::move(manager);
    context_.parts.pipeListener = std::make_unique<FakeListener>(journal_, listenerFails);
    context_.globalSwitch = std::make_unique<GlobalSwitch>(dir_.File("quarnex.conf"));
    // Device 8:2 is one that FakeResolver knows, as /dev/sda2, which is where the "arrived
    // /dev/sda2" entry comes from.
    context_.mountTable = std::make_unique<FakeMountTable>("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    context_.volumeResolver = std::make_unique<FakeResolver>();
    context_.BindLog(&log_, false);
  }

  test::TempDir dir_{"service-lifecycle"};
  Journal journal_;
  test::RecordingLog log_;
  // Declared after the journal, the log and the directory, so it is destroyed before them and its
  // parts never outlive what they refer to.
  ServiceContext context_;
  FakeVaultManager* manager_ = nullptr;
};

TEST_F(ServiceLifecycle, PartsStartAndStopInOrderAndQueuedDeletionsAreProcessed) {
  Prepare(std::make_unique<FakeVaultManager>(journal_, 10, 20), /*listenerFails=*/true);
  ErrorState state;
  ASSERT_TRUE(startService__service(context_, &state))
      << state.text();                              // a listener failure does not stop it
  EXPECT_TRUE(context_.globalSwitch->is_active());  // loaded: a missing file reads as on
  // Waits up to about a second (500 rounds of 2 ms) for both starts and the arrival; stopping
  // sooner could lose the arrival entry. The inner block frees the lock before the sleep so that
  // Add can get in.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(journal_.mutex);
      if (journal_.entries.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stopService__service(context_);
  // Compares the whole list, so an extra entry, such as a removal reported during the stop, fails
  // as well as a wrong order.
  EXPECT_EQ(journal_.entries, (std::vector<std::string>{"manager start", "listener start",
                                                        "arrived /dev/sda2", "listener stop", "close all"}));
  // 10 vaults with 20 deletions each, and each one counted only if it ran on a pool thread.
  EXPECT_EQ(manager_->processedOnPool.load(), 200);
  EXPECT_EQ(context_.dispatcher, nullptr);
  EXPECT_EQ(context_.deviceWatcher, nullptr);
  stopService__service(context_);  // stopping twice does nothing
}

TEST_F(ServiceLifecycle, AVaultThatNeverFinishesIsCutOffAtTheBounds) {
  Prepare(std::make_unique<FakeVaultManager>(journal_, 3, 5, /*oneNeverFinishes=*/true), false);
  context_.vaultCloseBound = std::chrono::milliseconds(300);
  context_.threadStopBound = std::chrono::milliseconds(300);
  std::atomic<bool> overran{false};
  // Releasing the stuck task lets its pool thread return; without this the thread would stay
  // blocked on the promise.
  context_.onStopOverrun = [&] {
    overran = true;
    manager_->Release();  // in the real program the process ends here instead
  };
  ErrorState state;
  ASSERT_TRUE(startService__service(context_, &state)) << state.text();
  const auto begin = std::chrono::steady_clock::now();
  stopService__service(context_);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(overran.load());
  // The two bounds are used up one after the other: 300 ms for closing the vaults, then 300 ms for
  // the threads.
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::seconds(5));  // a hang detector, not a speed goal
  const auto lines = log_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "E:Not every vault closed in time."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "E:A thread of the dispatcher did not stop in time; the service ends without it."),
            lines.end());
}

}  // namespace
}  // namespace qx::service
