// The analyzer queue under a clock the test moves: which events come out,
// and when.
#include "service/vault/analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::service {
namespace {

class FakeClock final : public AnalyzerClock {
 public:
  uint64_t NowMillis() override { return now; }
  void SetTimer(uint64_t dueMillis) override { due = dueMillis; }
  void CancelTimer() override { due = 0; }
  uint64_t now = 1'000'000;
  uint64_t due = 0;
};

struct Emitted {
  uint64_t at;
  AnalyzerEvent event;
  bool operator==(const Emitted&) const = default;
};

class Analyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    initAnalyzer__analyzer(queue_, &clock_, [this](const AnalyzerEvent& event) {
      emitted_.push_back({clock_.now - start_, event});
      if (onEmit_) onEmit_(event);
    });
    startAnalyzer__analyzer(queue_);
  }
  void Add(uint64_t at, uint32_t kind, const std::string& path) {
    RunUntil(at);
    clock_.now = start_ + at;
    addEvent__analyzer(queue_, {kind | kEventItemSlot | kEventDelayed, path, 0});
  }
  // Fires the timer at each due time up to `at` (ms from the start).
  void RunUntil(uint64_t at) {
    for (int guard = 0; guard < 10000 && clock_.due != 0 && clock_.due <= start_ + at; ++guard) {
      clock_.now = clock_.due;
      queue_.OnTimer();
    }
    clock_.now = start_ + at;
  }

  FakeClock clock_;
  const uint64_t start_ = clock_.now;
  AnalyzerQueue queue_;
  std::vector<Emitted> emitted_;
  std::function<void(const AnalyzerEvent&)> onEmit_;
};

constexpr uint32_t kUpdated = kEventUpdated | kEventItemSlot | kEventDelayed;
constexpr uint32_t kDeleted = kEventDeleted | kEventItemSlot | kEventDelayed;

TEST_F(Analyzer, MergeTable) {
  struct Step {
    uint64_t at;
    uint32_t kind;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Emitted> expected;
  } cases[] = {
      {"one update settles 3 s later", {{0, kEventUpdated}}, {{3000, {kUpdated, "f", 0}}}},
      {"created and deleted within 3 s: the deletion goes out (a recorded file must not lose it)",
       {{0, kEventUpdated}, {1000, kEventDeleted}},
       {{7000, {kDeleted, "f", 0}}}},
      {"deleted then re-created is an update",
       {{0, kEventDeleted}, {500, kEventUpdated}},
       {{6500, {kUpdated, "f", 0}}}},
      {"deleted, re-created, deleted is a deletion",
       {{0, kEventDeleted}, {500, kEventUpdated}, {600, kEventDeleted}},
       {{6500, {kDeleted, "f", 0}}}},
      {"repeated deletions keep the due time",
       {{0, kEventDeleted}, {2000, kEventDeleted}, {2900, kEventDeleted}},
       {{3000, {kDeleted, "f", 0}}}},
      {"each update adds 3 s",
       {{0, kEventUpdated}, {1000, kEventUpdated}, {2000, kEventUpdated}},
       {{11000, {kUpdated, "f", 0}}}},
  };
  for (Case& c : cases) {
    clearAnalyzer__analyzer(queue_);
    startAnalyzer__analyzer(queue_);
    emitted_.clear();
    clock_.now = start_;
    for (const Step& step : c.steps) Add(step.at, step.kind, "f");
    RunUntil(60000);
    EXPECT_EQ(emitted_, c.expected) << c.what;
    EXPECT_EQ(queue_.size(), 0u) << c.what;
  }
}

// A burst of writes to one file: the due time grows by 3 s per event until
// the accumulated delay passes 30 s, then stays.
TEST_F(Analyzer, BurstIsCappedAtThirtySeconds) {
  for (uint64_t at = 0; at < 20000; at += 100) Add(at, kEventUpdated, "busy");
  RunUntil(120000);
  ASSERT_EQ(emitted_.size(), 1u);
  // Ten events accumulate 30 s (the last at 900 ms makes it due at 30900);
  // the eleventh (at 1000) still counts, since 30000 is not above the cap.
  EXPECT_EQ(emitted_[0].at, 1000u + 33000u);
}

TEST_F(Analyzer, WalkRunsInSlicesAndEndsWithTheMarker) {
  for (int i = 0; i < 5; ++i) addEvent__analyzer(queue_, {kEventInitialWalk, "w" + std::to_string(i), 0});
  // Every emission takes 200 ms: a slice of 500 ms holds three of them.
  onEmit_ = [this](const AnalyzerEvent&) { clock_.now += 200; };
  EXPECT_EQ(clock_.due, start_ + kAnalyzerWalkPauseMillis);
  clock_.now = clock_.due;
  queue_.OnTimer();
  ASSERT_EQ(emitted_.size(), 3u);
  EXPECT_TRUE(queue_.walking());
  EXPECT_EQ(clock_.due, clock_.now + kAnalyzerWalkPauseMillis);
  clock_.now = clock_.due;
  queue_.OnTimer();
  ASSERT_EQ(emitted_.size(), 6u);
  EXPECT_EQ(emitted_[4].event, (AnalyzerEvent{kEventInitialWalk, "w4", 0}));
  EXPECT_EQ(emitted_[5].event, (AnalyzerEvent{kEventEndMarker, "", 0}));
  EXPECT_FALSE(queue_.walking());
  // Idle: the next wake is 20 s away.
  EXPECT_EQ(clock_.due, clock_.now + kAnalyzerIdleWakeMillis);
}

// Events the handler adds while a walk entry is emitted (the subfolders of a
// walked folder) join the same walk, before the end marker.
TEST_F(Analyzer, SubfoldersAddedDuringTheWalkComeBeforeTheMarker) {
  addEvent__analyzer(queue_, {kEventInitialWalk, "top", 0});
  onEmit_ = [this](const AnalyzerEvent& event) {
    if (event.path == "top") addEvent__analyzer(queue_, {kEventInitialWalk, "top/sub", 0});
  };
  RunUntil(5000);
  ASSERT_EQ(emitted_.size(), 3u);
  EXPECT_EQ(emitted_[1].event.path, "top/sub");
  EXPECT_EQ(emitted_[2].event.flags, kEventEndMarker);
}

TEST_F(Analyzer, NoMarkerWithoutAWalk) {
  Add(0, kEventUpdated, "a");
  RunUntil(60000);
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].event.path, "a");
}

TEST_F(Analyzer, FlushEmitsDeletionsFirst) {
  Add(0, kEventUpdated, "u");
  Add(10, kEventDeleted, "d");
  queue_.FlushDelayed();
  ASSERT_EQ(emitted_.size(), 2u);
  EXPECT_EQ(emitted_[0].event, (AnalyzerEvent{kDeleted, "d", 0}));
  EXPECT_EQ(emitted_[1].event, (AnalyzerEvent{kUpdated, "u", 0}));
  EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(Analyzer, CancelledQueueEmitsNothing) {
  Add(0, kEventUpdated, "a");
  cancelAnalyzer__analyzer(queue_);
  EXPECT_EQ(clock_.due, 0u);
  queue_.OnTimer();
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(queue_.size(), 1u);  // kept until cleared or started again
}

}  // namespace
}  // namespace qx::service
