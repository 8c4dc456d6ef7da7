// The GUI thread frees nothing a scan worker allocated for its notices.
//
// glibc frees a block under the lock of the arena it came from, and a scan
// worker runs at background priority: a worker preempted inside malloc holds
// its arena's lock until it gets a processor again, and a GUI thread that
// frees one of its blocks waits that long (a window frozen for a tenth of a
// second on a busy machine). So the notices of a running scan (found-file
// batches, the deep scan's progress, a progress dialog's position and text,
// a sent callback) reach the GUI thread through the Qt bridge, are run and
// are destroyed there without a single free of a worker's block.
//
// This program replaces operator new and delete: every block carries the
// thread that allocated it, and a free on the watched (GUI) thread of a
// block another thread allocated is counted. The same watch over plain
// queued calls (QMetaObject::invokeMethod, an event the worker allocates)
// counts each of them: the instrument sees what it is meant to see.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "scancontrol/scan/scan_notices.h"
#include "scancontrol/ui/qt_ui_bridge.h"
#include "session/found_batch_storage.h"
#include "session/main_frame_state.h"
#include "session/progress_context.h"

namespace {

// Each block starts with a header holding its allocating thread's tag.
constexpr size_t kHeader = alignof(std::max_align_t);
std::atomic<uint32_t> nextThreadTag{1};
thread_local uint32_t threadTag = 0;
thread_local bool watchedThread = false;
std::atomic<bool> watching{false};
std::atomic<int> foreignFrees{0};

uint32_t ThisThreadTag() {
  if (threadTag == 0) threadTag = nextThreadTag.fetch_add(1);
  return threadTag;
}

void* Allocate(size_t size, size_t alignment) {
  const size_t header = alignment > kHeader ? alignment : kHeader;
  void* block = alignment > kHeader ? std::aligned_alloc(alignment, (size + header + alignment - 1) / alignment * alignment)
                                    : std::malloc(size + header);
  if (!block) return nullptr;
  *static_cast<uint32_t*>(block) = ThisThreadTag();
  return static_cast<unsigned char*>(block) + header;
}

void Release(void* pointer, size_t alignment) {
  if (!pointer) return;
  const size_t header = alignment > kHeader ? alignment : kHeader;
  void* block = static_cast<unsigned char*>(pointer) - header;
  if (watchedThread && watching.load(std::memory_order_relaxed) && *static_cast<uint32_t*>(block) != ThisThreadTag())
    foreignFrees.fetch_add(1);
  std::free(block);
}

void* AllocateOrThrow(size_t size, size_t alignment) {
  if (void* block = Allocate(size, alignment)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size, kHeader); }
void* operator new[](size_t size) { return AllocateOrThrow(size, kHeader); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kHeader); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kHeader); }
void* operator new(size_t size, std::align_val_t alignment) { return AllocateOrThrow(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return AllocateOrThrow(size, size_t(alignment)); }
void operator delete(void* pointer) noexcept { Release(pointer, kHeader); }
void operator delete[](void* pointer) noexcept { Release(pointer, kHeader); }
void operator delete(void* pointer, size_t) noexcept { Release(pointer, kHeader); }
void operator delete[](void* pointer, size_t) noexcept { Release(pointer, kHeader); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer, kHeader); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer, kHeader); }
void operator delete(void* pointer, std::align_val_t alignment) noexcept { Release(pointer, size_t(alignment)); }
void operator delete[](void* pointer, std::align_val_t alignment) noexcept { Release(pointer, size_t(alignment)); }
void operator delete(void* pointer, size_t, std::align_val_t alignment) noexcept {
  Release(pointer, size_t(alignment));
}
void operator delete[](void* pointer, size_t, std::align_val_t alignment) noexcept {
  Release(pointer, size_t(alignment));
}

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Stand-ins for found files: the headless view only counts them.
CAbstractFile* FakeFile(int i) { return reinterpret_cast<CAbstractFile*>(static_cast<uintptr_t>(0x1000 + 8 * i)); }

class CountingSink : public ProgressSink {
 public:
  void SetPos(int percent) override { lastPos = percent; }
  void SetText(const std::u16string& text) override { lastText = text; }
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}
  void End(int) override { ended = true; }
  int lastPos = -1;
  std::u16string lastText;
  bool ended = false;
};

// Runs the GUI thread's event loop (as the program's, sleeping between
// events) until `done` or 20 s.
bool RunEventLoopUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

// Watches the frees of the calling (GUI) thread for as long as it lives.
struct Watch {
  Watch() {
    watchedThread = true;
    foreignFrees = 0;
    watching = true;
  }
  ~Watch() {
    watching = false;
    watchedThread = false;
  }
};

TEST(CrossThreadFrees, AScanSNoticesThroughTheBridgeLeaveTheGuiThreadNothingOfAWorkerToFree) {
  MainFrameState frame;
  QtUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  CountingSink sink;
  UPWorkerContext dialog;
  dialog.dialog = &sink;
  dialog.DeliverThrough(&bridge);
  constexpr int kBatches = 300, kFiles = 500;
  std::atomic<int> sentRan{0};
  std::promise<void> watched;
  std::shared_future<void> watchOver = watched.get_future().share();
  std::atomic<bool> posted{false};
  bool ran = false;
  {
    Watch watch;
    // The worker lives until the watch is over: its batch list and the
    // storage kept there are its own to free when it ends.
    std::thread worker([&] {
      for (int b = 0; b < kBatches; ++b) {
        FoundBatchStorage batch = TakeFoundBatchStorage();
        for (int i = 0; i < kFiles; ++i) batch.files.push_back(FakeFile(b * kFiles + i));
        bridge.Post(UiAddFoundFiles(std::move(batch)));
        bridge.Post(UiShowDeepScanProgress(uint64_t(b) * 4096, [] { return 1.0; }));
        dialog.SetProgress(b * 100 / kBatches);
        // A text longer than a short string's own room: a block of the worker's.
        dialog.SetText(u"Scanning the disk, block group number " + std::u16string(1, char16_t(u'A' + b % 26)));
        if (b % 50 == 0) bridge.Send([&sentRan, text = std::string(100, 'x')](MainFrameState&) { ++sentRan; });
        // Now and then the GUI thread catches up, so that both queue and
        // take at once (the worker's sleeps let it run on one processor).
        if (b % 10 == 0) std::this_thread::sleep_for(1ms);
      }
      posted = true;
      watchOver.wait();
    });
    ran = RunEventLoopUntil(
        [&] { return posted && frame.listedFileCount == size_t(kBatches) * kFiles && bridge.Pending() == 0; });
    // What is left of the relay's last update runs too.
    RunEventLoopUntil([&] { return sink.lastPos == (kBatches - 1) * 100 / kBatches; });
    const int frees = foreignFrees.load();
    watched.set_value();
    worker.join();
    EXPECT_EQ(frees, 0) << "the GUI thread freed blocks the worker allocated";
  }
  dialog.StopDelivery();
  frame.SetBridge(nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(sentRan.load(), kBatches / 50);
  EXPECT_EQ(sink.lastPos, (kBatches - 1) * 100 / kBatches);
  EXPECT_EQ(sink.lastText, u"Scanning the disk, block group number " + std::u16string(1, char16_t(u'A' + (kBatches - 1) % 26)));
}

// The instrument: plain queued calls from a worker, each an event the
// worker allocated and the GUI thread deletes, are seen.
TEST(CrossThreadFrees, QueuedCallsFromAWorkerAreCountedByTheWatch) {
  QObject receiver;
  constexpr int kCalls = 50;
  int ran = 0;
  std::promise<void> watched;
  std::shared_future<void> watchOver = watched.get_future().share();
  int frees = 0;
  {
    Watch watch;
    std::thread worker([&] {
      for (int i = 0; i < kCalls; ++i) QMetaObject::invokeMethod(&receiver, [&ran] { ++ran; }, Qt::QueuedConnection);
      watchOver.wait();
    });
    EXPECT_TRUE(RunEventLoopUntil([&] { return ran == kCalls; }));
    frees = foreignFrees.load();
    watched.set_value();
    worker.join();
  }
  EXPECT_GE(frees, kCalls);
}

}  // namespace
}  // namespace qx::test
