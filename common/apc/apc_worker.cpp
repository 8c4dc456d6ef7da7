/*
 * Runs queued tasks and a one-shot timer on a single thread that sleeps in poll on an eventfd and
 * a timerfd. Posting a task or changing the timer updates shared state under the mutex and then
 * signals the eventfd; the thread swaps out the whole queue, runs it unlocked, and then looks at
 * the timer. Only the thread programs the timerfd. Quitting is itself a queued task, so work
 * accepted earlier runs first.
 */
#include "common/apc/apc_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/agency/timer_thread.h"

namespace qx {

namespace {

class ApcTaskRecord final : public RecordInterface {
 public:
  ApcTaskRecord(ApcWorker& worker, CompletionHandler handler) : worker_(worker), handler_(std::move(handler)) {}
  bool post(const CompletionInfo& info) override {
    // The task refers to this record, which must therefore outlive its queued posts. The handler
    // is copied when the task runs, so it may replace itself through setHandler.
    return worker_.postTask([this, info] {
      CompletionHandler handler = handler_;
      if (handler) handler(*this, info);
    });
  }
  const CompletionHandler& getHandler() const override { return handler_; }
  void setHandler(CompletionHandler handler) override { handler_ = std::move(handler); }

 private:
  ApcWorker& worker_;
  CompletionHandler handler_;
};

// Adds one to the eventfd's counter. Signals sent before the thread reads it merge into one
// wake-up, which is enough because each pass takes the whole queue.
void signal(int fd) {
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Reading resets the counter, without which poll would report the descriptor ready again at once.
// Both descriptors are non-blocking, so a read with nothing to fetch returns instead of hanging.
void drainCounter(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

ApcWorker::~ApcWorker() {
  // The thread polls both descriptors, so it has to be joined before they are closed.
  quit();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (timerFd_ >= 0) ::close(timerFd_);
}

bool ApcWorker::start() {
  std::unique_lock lock(mutex_);
  if (running_) return true;
  if (thread_.joinable()) return false;  // a quit worker does not start again
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (wakeFd_ < 0 || timerFd_ < 0) return false;
  running_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  threadId_ = thread_.get_id();
  return true;
}

void ApcWorker::quit() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == threadId_) return;  // cannot join itself
    if (!quitQueued_) {
      quitQueued_ = true;
      // Nothing can queue up behind this task, since postTask refuses once quitQueued_ is set. It
      // can lock the mutex because the thread runs tasks with it released.
      tasks_.push_back([this] {
        std::lock_guard inner(mutex_);
        running_ = false;
      });
    }
  }
  signal(wakeFd_);
  // Joined without the mutex, which the thread still needs to finish its last pass.
  thread_.join();
}

bool ApcWorker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::thread::id ApcWorker::threadId() const {
  std::lock_guard lock(mutex_);
  return threadId_;
}

uint64_t ApcWorker::wakeCount() const {
  std::lock_guard lock(mutex_);
  return wakeCount_;
}

bool ApcWorker::postTask(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || quitQueued_) return false;
    tasks_.push_back(std::move(task));
  }
  signal(wakeFd_);
  return true;
}

std::unique_ptr<RecordInterface> ApcWorker::createTaskRecord(CompletionHandler handler) {
  return std::make_unique<ApcTaskRecord>(*this, std::move(handler));
}

// A replaced timer's callback is dropped without being called. The thread picks up the change when
// timerChanged_ is set and reprograms the timerfd itself.
void ApcWorker::setOneShotTimer(uint64_t dueMillisecondsSince1601, TimerCallback callback) {
  {
    std::lock_guard lock(mutex_);
    timerDue_ = TimerThread::fromLibraryTime(dueMillisecondsSince1601);
    timerCallback_ = std::move(callback);
    timerChanged_ = true;
  }
  if (wakeFd_ >= 0) signal(wakeFd_);
}

void ApcWorker::setOneShotTimerAfter(std::chrono::milliseconds delay, TimerCallback callback) {
  setOneShotTimer(TimerThread::libraryTimeNow() + static_cast<uint64_t>(delay.count()), std::move(callback));
}

// Programs the timerfd for the current one-shot timer (or disarms it).
void ApcWorker::applyTimer() {
  // An all-zero setting disarms a timerfd, which is what remains when there is no callback.
  itimerspec setting{};
  if (timerCallback_) {
    auto due = timerDue_.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(due);
    // The remainder below one second: a due time of 5.25 s becomes tv_sec 5 and tv_nsec 250000000.
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(due - seconds);
    setting.it_value.tv_sec = seconds.count();
    setting.it_value.tv_nsec = nanoseconds.count();
    // A due time exactly at the clock's epoch would read as a disarm, so it is moved by one
    // nanosecond.
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) setting.it_value.tv_nsec = 1;
  }
  // steady_clock is CLOCK_MONOTONIC on Linux, so its epoch is the timerfd's.
  ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &setting, nullptr);
}

void ApcWorker::run() {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
  for (;;) {
    int timeout = static_cast<int>(kLongestSleep.count());
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) drainCounter(wakeFd_);
    if (fds[1].revents & POLLIN) drainCounter(timerFd_);

    // Run the queued tasks; the quit task clears running_.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      ++wakeCount_;
      // Tasks posted while this batch runs wait for the next pass; their signal makes the next
      // poll return at once.
      batch.swap(tasks_);
    }
    for (auto& task : batch) {
      task();
      std::lock_guard lock(mutex_);
      if (!running_) break;
    }
    TimerCallback due;
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        // Tasks queued behind the quit were refused at post time; nothing is left.
        tasks_.clear();
        return;
      }
      // The clock decides, not the timerfd's readiness, so an expiry left over from a replaced
      // timer does not fire the new one early.
      if (timerCallback_ && timerDue_ <= std::chrono::steady_clock::now()) {
        due = std::move(timerCallback_);  // taken out so that it runs once
        timerCallback_ = nullptr;
        // Has applyTimer disarm the timerfd now that the callback is gone.
        timerChanged_ = true;
      }
      if (timerChanged_) {
        timerChanged_ = false;
        applyTimer();
      }
    }
    // Called with the mutex released, so the callback can set the next timer or post tasks.
    if (due) due(TimerThread::libraryTimeNow());
  }
}

}  // namespace qx
