// UiCallback: behaves as std::function<void(MainFrameState&)> does (empty
// or not, copies and moves, a callable's own state, nullptr), and keeps the
// notices of a scan (a found-file batch, a progress message with its relay,
// a walk batch) in itself, so that neither the worker that makes one nor the
// user-interface thread that destroys it touches the heap for the callback.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/found_batch_storage.h"
#include "session/main_frame_state.h"
#include "session/ui_callback.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/fsscan/walk_batch.h"

namespace qx {
namespace {

// Counts the copies, the objects alive and the calls of what a callback
// holds.
struct Counts {
  int copies = 0;
  int live = 0;
  int calls = 0;
};

template <size_t Padding>
struct Counted {
  explicit Counted(Counts* counts) : counts(counts) { ++counts->live; }
  Counted(const Counted& other) : counts(other.counts) {
    ++counts->copies;
    ++counts->live;
  }
  Counted(Counted&& other) noexcept : counts(other.counts) { ++counts->live; }
  ~Counted() { --counts->live; }
  void operator()(MainFrameState&) { ++counts->calls; }
  Counts* counts;
  unsigned char padding[Padding] = {};
};

// A callable kept in place (small) and one kept on the heap (larger than the
// buffer): the same behaviour either way.
template <class T>
class UiCallbackKinds : public testing::Test {};
using Kinds = testing::Types<Counted<8>, Counted<UiCallback::kInlineBytes + 8>>;
TYPED_TEST_SUITE(UiCallbackKinds, Kinds);

TYPED_TEST(UiCallbackKinds, CopiesMovesAndDestroysWhatItHoldsExactlyOnce) {
  MainFrameState frame;
  Counts counts;
  {
    UiCallback first = TypeParam(&counts);
    EXPECT_EQ(first.OnHeap(), sizeof(TypeParam) > UiCallback::kInlineBytes);
    EXPECT_EQ(counts.live, 1);
    ASSERT_TRUE(first);
    first(frame);
    UiCallback copy = first;  // one copy of the callable
    copy(frame);
    EXPECT_EQ(counts.copies, 1);
    EXPECT_EQ(counts.live, 2);
    UiCallback moved = std::move(copy);  // no copy, and still two alive
    EXPECT_FALSE(copy);                  // NOLINT: a moved-from callback is empty, as std::function's
    EXPECT_EQ(counts.live, 2);
    moved(frame);
    EXPECT_EQ(counts.calls, 3);
    moved = nullptr;  // its callable goes now
    EXPECT_EQ(counts.live, 1);
    EXPECT_TRUE(moved == nullptr);
    moved = first;  // a copy again
    EXPECT_EQ(counts.copies, 2);
    EXPECT_EQ(counts.live, 2);
    first = std::move(moved);  // first's own goes, moved's takes its place
    EXPECT_EQ(counts.live, 1);
    first = first;  // NOLINT: a self-assignment changes nothing
    EXPECT_EQ(counts.live, 1);
    first(frame);
    EXPECT_EQ(counts.calls, 4);
  }
  EXPECT_EQ(counts.live, 0);
  EXPECT_EQ(counts.copies, 2);
}

TEST(UiCallback, EmptyFromNothingFromNullAndFromAnEmptyFunction) {
  MainFrameState frame;
  EXPECT_FALSE(UiCallback());
  EXPECT_FALSE(UiCallback(nullptr));
  EXPECT_FALSE(UiCallback(std::function<void(MainFrameState&)>()));
  void (*none)(MainFrameState&) = nullptr;
  EXPECT_FALSE(UiCallback(none));
  EXPECT_THROW(UiCallback()(frame), std::bad_function_call);
  // A std::function that holds something is held whole, and a callback
  // goes back into a std::function.
  int calls = 0;
  UiCallback wrapped = std::function<void(MainFrameState&)>([&calls](MainFrameState&) { ++calls; });
  EXPECT_FALSE(wrapped.OnHeap());
  std::function<void(MainFrameState&)> back = wrapped;
  back(frame);
  wrapped(frame);
  EXPECT_EQ(calls, 2);
}

TEST(UiCallback, ACallableKeepsItsOwnStateBetweenCallsAndCopiesKeepTheirs) {
  MainFrameState frame;
  std::vector<int> seen;
  const UiCallback counter = [n = 0, &seen](MainFrameState&) mutable { seen.push_back(++n); };
  counter(frame);
  counter(frame);
  UiCallback copy = counter;
  copy(frame);
  counter(frame);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 3}));
}

// The notices a scan sends while it runs are held in place: a found-file
// batch with its way home (and a number beside, as the benchmark's), a
// quick-scan walk batch, a progress relay's message (a shared pointer and a
// message function), a deep scan's progress (a count and a clock).
TEST(UiCallback, TheNoticesOfARunningScanAllocateNothingForTheCallback) {
  FoundBatchStorage batch = TakeFoundBatchStorage();
  batch.files.reserve(1000);
  const int first = 7;
  UiCallback found = [batch = std::move(batch), first](MainFrameState&) { (void)first; };
  EXPECT_FALSE(found.OnHeap());

  UiCallback walk = UiAppendFoundBatch(TakeWalkBatch());
  EXPECT_FALSE(walk.OnHeap());

  auto relay = std::make_shared<int>(0);
  std::function<void(int&)> message = [](int& value) { ++value; };
  UiCallback progress = [relay, message](MainFrameState&) { message(*relay); };
  EXPECT_FALSE(progress.OnHeap());

  std::function<double()> now = [] { return 1.0; };
  UiCallback deep = [bytes = uint64_t(1), now](MainFrameState&) {
    (void)now();
    (void)bytes;
  };
  EXPECT_FALSE(deep.OnHeap());
}

// A batch dropped unrun still hands its storage back (the callback's
// destruction is the batch's), and moving the callback through a queue that
// grows does not hand it back early.
TEST(UiCallback, ABatchHeldInPlaceGoesHomeOnceWhenTheCallbackGoes) {
  const auto& home = ThisThreadsFoundBatchReturnList();
  while (home->Waiting() > 0) home->Take();
  std::vector<UiCallback> queue;
  for (int i = 0; i < 10; ++i) {
    FoundBatchStorage batch = TakeFoundBatchStorage();
    batch.files.resize(100);
    queue.push_back([batch = std::move(batch)](MainFrameState&) {});
    queue.reserve(queue.size() * 3);  // moves every callback held so far
  }
  EXPECT_EQ(home->Waiting(), 0u);
  queue.clear();
  EXPECT_EQ(home->Waiting(), 10u);
}

}  // namespace
}  // namespace qx
