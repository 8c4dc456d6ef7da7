// Agency: the library's dispatcher. A pool of worker threads blocks in one
// epoll instance; posted completions (records and one-shot tasks) wake them
// through an eventfd, and descriptors watched for readiness (sockets of the
// message layer) wake them directly. Beside the pool the agency keeps a timer
// thread on the monotonic clock.
//
// QX creates one agency for its connection to vaultd; vaultd creates one for
// the whole service. Both start it with kStartWorkerPool | kStartTimerThread.
//
// Thread-safety: every member may be called from any thread, except that
// startThreads/stopThreads must not race each other, and stopThreads must not
// be called from one of the agency's own threads.
//
// Posted work runs in the order it was posted when one worker is free; with
// several workers, handlers run concurrently. Stopping lets every completion
// posted before the stop run first; nothing is silently dropped: a post after
// the stop answers false.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/agency/completion.h"

namespace qx {

class Agency;
class TimerThread;

// A completion record of the agency: post() queues it to the pool, whose next
// free worker calls the handler. A record may be posted again while an earlier
// completion is still queued; each post runs the handler once.
// Thread-safety: see RecordInterface. The owner destroys the record, never
// from inside its own handler, and only when no completion of it is queued.
class CompletionRecord final : public RecordInterface {
 public:
  CompletionRecord(Agency& agency, CompletionHandler handler);
  bool post(const CompletionInfo& info) override;
  const CompletionHandler& getHandler() const override { return handler_; }
  void setHandler(CompletionHandler handler) override { handler_ = std::move(handler); }
  Agency& agency() const { return agency_; }

 private:
  Agency& agency_;
  CompletionHandler handler_;
};

// Readiness of one descriptor, armed one event at a time (EPOLLONESHOT): after
// arm(EPOLLIN) or arm(EPOLLOUT) the watch's callback runs once on a pool worker
// when the descriptor is ready (or has failed or hung up).
// To stop waiting for a watch that is armed, make its descriptor ready (for a
// socket: shutdown()); destroy the watch only when it is not armed and its
// callback is not running.
class FdWatch {
 public:
  // The callback gets the epoll event bits. It hands the work on: posts it,
  // or runs an idle serial queue on this worker (SerialQueue::runTaskHere),
  // whose tasks may destroy the watch; so it touches nothing of its owner
  // after the hand-off.
  FdWatch(Agency& agency, int fd, std::function<void(uint32_t events)> onReady);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Answers false (errno set) when the descriptor cannot be watched.
  bool arm(uint32_t events);
  bool armed() const { return armed_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

 private:
  friend class Agency;
  void fire(uint32_t events);

  Agency& agency_;
  int fd_;
  bool registered_ = false;
  std::atomic<bool> armed_{false};
  std::function<void(uint32_t)> onReady_;
};

class Agency final : public TaskRunner {
 public:
  static constexpr uint32_t kStartWorkerPool = 0x1;
  static constexpr uint32_t kStartTimerThread = 0x8;

  // max(6, 2 x processors): handlers may block (socket writes, file-system
  // calls in the service), so the pool is larger than the machine.
  static unsigned poolSizeFor(unsigned processors);

  // createAgency: answers null when the epoll instance or its eventfd cannot
  // be made (errno set). A created agency runs no thread yet.
  static std::unique_ptr<Agency> create();
  ~Agency() override;  // stops the threads first
  Agency(const Agency&) = delete;
  Agency& operator=(const Agency&) = delete;

  // Starts the parts named by `flags`; answers true at once when already
  // started. On failure the parts started by this call are stopped again,
  // errno is ENOMEM and the answer is false.
  bool startThreads(uint32_t flags);
  // Lets the work posted so far run, then ends the timer thread and the pool
  // and joins them. Nothing when not started.
  void stopThreads();
  bool started() const { return started_.load(std::memory_order_acquire); }
  uint32_t startFlags() const { return startFlags_; }
  unsigned workerCount() const;

  // createRecord: a completion record bound to this agency.
  std::unique_ptr<CompletionRecord> createRecord(CompletionHandler handler);

  // Runs `task` once on a pool worker.
  bool postTask(std::function<void()> task) override;

  // The timer thread; only usable while started with kStartTimerThread.
  TimerThread& timers() { return *timers_; }

  // True on a thread of this agency's pool.
  bool isPoolThread() const;

 private:
  friend class CompletionRecord;
  friend class FdWatch;

  struct Posted {
    RecordInterface* record = nullptr;  // a record's completion, or
    CompletionInfo info;
    std::function<void()> task;  // a one-shot task, or
    bool quit = false;           // the end of one worker
  };

  Agency(int epollFd, int wakeFd);
  bool enqueue(Posted&& posted);
  bool startPool(unsigned count);
  void stopPool();
  void workerLoop();
  static void runPosted(Posted& posted);

  int epollFd_;
  int wakeFd_;  // eventfd in semaphore mode: one count per posted entry

  std::mutex queueMutex_;
  std::deque<Posted> queue_;
  bool accepting_ = false;  // posts are refused outside start..stop

  std::mutex lifecycleMutex_;
  std::vector<std::thread> workers_;
  std::atomic<bool> started_{false};
  uint32_t startFlags_ = 0;
  std::unique_ptr<TimerThread> timers_;
};

}  // namespace qx
