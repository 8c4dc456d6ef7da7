// The preview's job loop with a counting decoder at the seam where the helper
// sits: newest request only after the quiet spell, stops that return at once
// and free every job, and the placeholder cases.
#include "app/preview/preview_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::preview {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct FakeObject {
  std::string name;
  std::uint64_t size = 0;
  bool folder = false;
  std::chrono::milliseconds readDelay{0};
};

struct Harness {
  std::mutex mutex;
  std::vector<void*> decodedObjects;
  std::vector<Clock::time_point> decodeTimes;
  std::atomic<int> repaints{0};
  std::atomic<int> pieces{0};
  void* lastRead = nullptr;

  PreviewReadCallbacks Callbacks() {
    PreviewReadCallbacks read;
    // The reader keeps what it needs of the object: the object itself may be
    // gone by the time it reads (its address is only compared).
    read.openReader = [this](void* object) -> PreviewReader {
      const std::chrono::milliseconds delay = static_cast<FakeObject*>(object)->readDelay;
      return [this, object, delay](std::uint64_t, void* buffer, std::uint32_t length, std::uint32_t* got,
                                   ErrorState*) {
        std::this_thread::sleep_for(delay);
        ++pieces;
        {
          std::lock_guard lock(mutex);
          lastRead = object;
        }
        std::memset(buffer, 0xAB, length);
        *got = length;
        return true;
      };
    };
    read.getSize = [](void* object) { return static_cast<FakeObject*>(object)->size; };
    read.getName = [](void* object) { return static_cast<FakeObject*>(object)->name; };
    read.isFolder = [](void* object) { return static_cast<FakeObject*>(object)->folder; };
    return read;
  }
  PreviewDecodeFunction Decoder() {
    return [this](PreviewSource& source, const std::string&, QSize, const std::atomic<bool>* stop) {
      // Reads the whole file, as the helper does for most formats; a stop
      // during the reads abandons the decode.
      const std::size_t size = source.ReadAll().size();
      if (stop && stop->load()) return QImage();
      std::lock_guard lock(mutex);
      decodedObjects.push_back(lastRead);
      decodeTimes.push_back(Clock::now());
      QImage image(static_cast<int>(std::min<std::size_t>(size, 64)), 8, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::red);
      return image;
    };
  }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PreviewLoop, TenRequestsTenMillisecondsApartDecodeOnceTheLastAfterTheDelay) {
  Harness harness;
  std::vector<FakeObject> objects(10);
  for (int i = 0; i < 10; ++i) objects[i] = FakeObject{"C:\\pics\\p" + std::to_string(i) + ".jpg", 1000};
  PreviewLoop loop(harness.Callbacks(), harness.Decoder(), [&] { ++harness.repaints; }, QSize(400, 400));
  ASSERT_TRUE(loop.StartLoop());
  Clock::time_point lastRequest;
  for (auto& object : objects) {
    // Read before the request: the worker may arm its timer before a
    // preempted caller reads the clock after it.
    lastRequest = Clock::now();
    ASSERT_TRUE(loop.requestPreview__pv_popup(&object));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WaitFor([&] { return harness.repaints.load() == 1; }));
  std::this_thread::sleep_for(PreviewLoop::kDecodeDelay + 100ms);
  std::lock_guard lock(harness.mutex);
  ASSERT_EQ(harness.decodedObjects.size(), 1u);
  EXPECT_EQ(harness.decodedObjects[0], &objects[9]);
  EXPECT_GE(harness.decodeTimes[0] - lastRequest, PreviewLoop::kDecodeDelay);
  const auto current = loop.Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->name, "C:\\pics\\p9.jpg");
  EXPECT_FALSE(current->picture.isNull());
  EXPECT_EQ(loop.LiveJobs(), 1);  // only the published one
}

TEST(PreviewLoop, StopWithADecodeQueuedReturnsAtOnceAndReleasesEveryJob) {
  Harness harness;
  FakeObject object{"a.png", 1000};
  PreviewLoop loop(harness.Callbacks(), harness.Decoder(), [&] { ++harness.repaints; }, QSize(400, 400));
  ASSERT_TRUE(loop.StartLoop());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(loop.requestPreview__pv_popup(&object));
  const auto started = Clock::now();
  loop.StopLoop();
  EXPECT_LT(Clock::now() - started, 100ms);
  // The worker frees them behind the stop.
  EXPECT_TRUE(WaitFor([&] { return loop.LiveJobs() == 0; }));
  std::this_thread::sleep_for(PreviewLoop::kDecodeDelay + 100ms);
  EXPECT_EQ(harness.repaints.load(), 0);
  // Stopped: requests are dropped; started again, they work.
  EXPECT_FALSE(loop.requestPreview__pv_popup(&object));
  EXPECT_EQ(loop.LiveJobs(), 0);
  loop.SetDecodeDelay(0ms);
  ASSERT_TRUE(loop.StartLoop());
  ASSERT_TRUE(loop.requestPreview__pv_popup(&object));
  EXPECT_TRUE(WaitFor([&] { return harness.repaints.load() == 1; }));
}

TEST(PreviewLoop, StopDuringSlowReadsReturnsWithinOnePiece) {
  Harness harness;
  FakeObject object{"big.jpg", 20 * PreviewLoop::kReadPiece, false, 200ms};
  PreviewLoop loop(harness.Callbacks(), harness.Decoder(), [&] { ++harness.repaints; }, QSize(400, 400));
  loop.SetDecodeDelay(0ms);
  ASSERT_TRUE(loop.StartLoop());
  ASSERT_TRUE(loop.requestPreview__pv_popup(&object));
  ASSERT_TRUE(WaitFor([&] { return harness.pieces.load() >= 1; }));
  const auto started = Clock::now();
  loop.StopLoop();
  // The stop does not wait for the read in flight; the decode gives up once
  // that piece (200 ms) is in and no other starts: far from the 4 s the
  // whole file would take. The margin is for sanitizer builds.
  EXPECT_LT(Clock::now() - started, 500ms);
  loop.WaitUntilIdle();
  EXPECT_LT(Clock::now() - started, 1000ms);
  EXPECT_LE(harness.pieces.load(), 2);
  EXPECT_EQ(harness.repaints.load(), 0);
  EXPECT_EQ(loop.LiveJobs(), 0);
  std::lock_guard lock(harness.mutex);
  EXPECT_TRUE(harness.decodedObjects.empty());
}

TEST(PreviewLoop, FolderAndEmptyFilePublishWithoutAPicture) {
  Harness harness;
  FakeObject folder{"C:\\DCIM", 0, true};
  FakeObject empty{"C:\\empty.jpg", 0};
  PreviewLoop loop(harness.Callbacks(), harness.Decoder(), [&] { ++harness.repaints; }, QSize(400, 400));
  loop.SetDecodeDelay(0ms);
  ASSERT_TRUE(loop.StartLoop());
  const struct { FakeObject* object; bool isFolder; } cases[] = {{&folder, true}, {&empty, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object->name);
    ASSERT_TRUE(loop.requestPreview__pv_popup(c.object));
    ASSERT_TRUE(WaitFor([&] {
      const auto shown = loop.Current();
      return shown && shown->name == c.object->name;
    }));
    const auto current = loop.Current();
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->decoded);
    EXPECT_EQ(current->isFolder, c.isFolder);
    EXPECT_TRUE(current->picture.isNull());
  }
  {
    std::lock_guard lock(harness.mutex);
    EXPECT_TRUE(harness.decodedObjects.empty());  // neither reached the decoder
  }
  // A new request retires the job shown at once (the popup shows nothing
  // until the new one is ready) and asks for a repaint; a stop releases it.
  loop.SetDecodeDelay(2000ms);
  const int repaints = harness.repaints.load();
  ASSERT_TRUE(loop.requestPreview__pv_popup(&folder));
  EXPECT_EQ(loop.Current(), nullptr);
  EXPECT_EQ(harness.repaints.load(), repaints + 1);
  loop.StopLoop();
  loop.WaitUntilIdle();
  EXPECT_EQ(loop.LiveJobs(), 0);
}

// A read that hangs on a failing disk: the stop returns while it hangs, the
// found objects asked for may go at once (each job read only what it was
// given when asked), and once the read comes back nothing more is read, the
// jobs are freed and nothing is shown. A new run starts at once and works.
TEST(PreviewLoop, StopReturnsWhileAReadHangsAndTheObjectsMayGoAtOnce) {
  Harness harness;
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  std::atomic<int> waiting{0};
  PreviewReadCallbacks read = harness.Callbacks();
  read.openReader = [&](void*) -> PreviewReader {
    return [&](std::uint64_t, void* buffer, std::uint32_t length, std::uint32_t* got, ErrorState*) {
      ++waiting;
      std::unique_lock lock(gateMutex);
      gateChanged.wait(lock, [&] { return open; });
      std::memset(buffer, 0xAB, length);
      *got = length;
      return true;
    };
  };
  PreviewLoop loop(std::move(read), harness.Decoder(), [&] { ++harness.repaints; }, QSize(400, 400));
  loop.SetDecodeDelay(0ms);
  ASSERT_TRUE(loop.StartLoop());
  auto hanging = std::make_unique<FakeObject>(FakeObject{"C:\\big.jpg", 4 * PreviewLoop::kReadPiece});
  auto queued = std::make_unique<FakeObject>(FakeObject{"C:\\next.jpg", 1000});
  ASSERT_TRUE(loop.requestPreview__pv_popup(hanging.get()));
  ASSERT_TRUE(WaitFor([&] { return waiting.load() == 1; }));
  loop.SetDecodeDelay(2000ms);
  ASSERT_TRUE(loop.requestPreview__pv_popup(queued.get()));
  hanging.reset();
  queued.reset();
  loop.StopLoop();  // the read still hangs: a stop that waited would never return
  EXPECT_EQ(loop.Current(), nullptr);
  FakeObject after{"C:\\after.png", 0};
  EXPECT_FALSE(loop.requestPreview__pv_popup(&after));
  ASSERT_TRUE(loop.StartLoop());
  loop.SetDecodeDelay(0ms);
  ASSERT_TRUE(loop.requestPreview__pv_popup(&after));
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  loop.WaitUntilIdle();
  EXPECT_EQ(waiting.load(), 1);  // the stopped decode read no further piece
  EXPECT_TRUE(WaitFor([&] {
    const auto shown = loop.Current();
    return shown && shown->name == after.name;
  }));
  {
    std::lock_guard lock(harness.mutex);
    EXPECT_TRUE(harness.decodedObjects.empty());
  }
  loop.StopLoop();
  loop.WaitUntilIdle();
  EXPECT_EQ(loop.LiveJobs(), 0);
}

}  // namespace
}  // namespace qx::preview
