#include "common/agency/agency.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/agency/timer_thread.h"

namespace qx {

namespace {

// The agency whose pool runs the current thread; null elsewhere.
thread_local const Agency* currentPoolAgency = nullptr;

// epoll_event.data.ptr of the eventfd that announces posted entries; watches
// carry their own address there.
char wakeTag;

void consumeWakeCount(int fd, bool& gotOne) {
  uint64_t value = 0;
  for (;;) {
    ssize_t n = ::read(fd, &value, sizeof value);
    if (n == sizeof value) {
      gotOne = true;
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    gotOne = false;  // EAGAIN: another worker took the count first
    return;
  }
}

void addWakeCount(int fd, uint64_t count) {
  for (;;) {
    ssize_t n = ::write(fd, &count, sizeof count);
    if (n == sizeof count || errno != EINTR) return;
  }
}

}  // namespace

// ---- CompletionRecord -------------------------------------------------------

CompletionRecord::CompletionRecord(Agency& agency, CompletionHandler handler)
    : agency_(agency), handler_(std::move(handler)) {}

bool CompletionRecord::post(const CompletionInfo& info) {
  Agency::Posted posted;
  posted.record = this;
  posted.info = info;
  return agency_.enqueue(std::move(posted));
}

// ---- FdWatch ----------------------------------------------------------------

FdWatch::FdWatch(Agency& agency, int fd, std::function<void(uint32_t)> onReady)
    : agency_(agency), fd_(fd), onReady_(std::move(onReady)) {}

FdWatch::~FdWatch() {
  if (registered_) ::epoll_ctl(agency_.epollFd_, EPOLL_CTL_DEL, fd_, nullptr);
}

bool FdWatch::arm(uint32_t events) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.ptr = this;
  int op = registered_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  // Set before the event can fire: the callback may destroy the watch, and
  // nothing of it is touched once epoll_ctl has armed it.
  registered_ = true;
  // The store publishes everything the owner prepared before arming to the
  // worker that sees the event (which reads the flag first).
  armed_.store(true, std::memory_order_release);
  if (::epoll_ctl(agency_.epollFd_, op, fd_, &ev) != 0) {
    armed_.store(false, std::memory_order_release);
    if (op == EPOLL_CTL_ADD) registered_ = false;
    return false;
  }
  return true;
}

void FdWatch::fire(uint32_t events) {
  if (!armed_.exchange(false, std::memory_order_acq_rel)) return;
  // Called through a copy: the callback may run work that destroys this
  // watch (a connection closing on the worker that saw its socket's event).
  std::function<void(uint32_t)> onReady = onReady_;
  onReady(events);
}

// ---- Agency -----------------------------------------------------------------

unsigned Agency::poolSizeFor(unsigned processors) { return processors * 2 > 6 ? processors * 2 : 6; }

std::unique_ptr<Agency> Agency::create() {
  int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) return nullptr;
  int wakeFd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    int err = errno;
    ::close(epollFd);
    errno = err;
    return nullptr;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;  // level-triggered: every count wakes a worker
  ev.data.ptr = &wakeTag;
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
    int err = errno;
    ::close(wakeFd);
    ::close(epollFd);
    errno = err;
    return nullptr;
  }
  return std::unique_ptr<Agency>(new Agency(epollFd, wakeFd));
}

Agency::Agency(int epollFd, int wakeFd)
    : epollFd_(epollFd), wakeFd_(wakeFd), timers_(std::make_unique<TimerThread>()) {}

Agency::~Agency() {
  stopThreads();
  // Completions that were refused never entered the queue; whatever is left
  // here was posted by nobody (the queue drains before the pool ends).
  ::close(wakeFd_);
  ::close(epollFd_);
}

unsigned Agency::workerCount() const {
  std::lock_guard lock(const_cast<std::mutex&>(lifecycleMutex_));
  return static_cast<unsigned>(workers_.size());
}

bool Agency::isPoolThread() const { return currentPoolAgency == this; }

bool Agency::startThreads(uint32_t flags) {
  std::lock_guard lock(lifecycleMutex_);
  if (started_.load(std::memory_order_acquire)) return true;
  bool poolStarted = false;
  if (flags & kStartWorkerPool) {
    unsigned processors = std::thread::hardware_concurrency();
    if (!startPool(poolSizeFor(processors ? processors : 1))) {
      errno = ENOMEM;
      return false;
    }
    poolStarted = true;
  }
  if (flags & kStartTimerThread) {
    if (!timers_->start()) {
      if (poolStarted) stopPool();
      errno = ENOMEM;
      return false;
    }
  }
  startFlags_ = flags;
  started_.store(true, std::memory_order_release);
  return true;
}

void Agency::stopThreads() {
  if (isPoolThread()) {
    // Joining the pool from inside it would wait for ourselves forever.
    std::fprintf(stderr, "E agency: stopThreads called on one of its own workers; ignored\r\n");
    return;
  }
  std::lock_guard lock(lifecycleMutex_);
  if (!started_.load(std::memory_order_acquire)) return;
  if (startFlags_ & kStartTimerThread) timers_->stop();
  if (startFlags_ & kStartWorkerPool) stopPool();
  started_.store(false, std::memory_order_release);
}

bool Agency::startPool(unsigned count) {
  {
    std::lock_guard lock(queueMutex_);
    accepting_ = true;
  }
  try {
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { workerLoop(); });
  } catch (const std::system_error&) {
    stopPool();
    return false;
  } catch (const std::bad_alloc&) {
    stopPool();
    return false;
  }
  return true;
}

void Agency::stopPool() {
  {
    // One quit entry per worker, behind everything posted so far. A worker
    // that takes one while other work is still queued puts it back, so the
    // pool ends only when its queue is empty.
    std::lock_guard lock(queueMutex_);
    for (size_t i = 0; i < workers_.size(); ++i) {
      Posted quit;
      quit.quit = true;
      queue_.push_back(std::move(quit));
    }
    if (workers_.empty()) accepting_ = false;
  }
  addWakeCount(wakeFd_, workers_.size());
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

bool Agency::enqueue(Posted&& posted) {
  {
    std::lock_guard lock(queueMutex_);
    if (!accepting_) return false;
    queue_.push_back(std::move(posted));
  }
  addWakeCount(wakeFd_, 1);
  return true;
}

std::unique_ptr<CompletionRecord> Agency::createRecord(CompletionHandler handler) {
  return std::unique_ptr<CompletionRecord>(new (std::nothrow) CompletionRecord(*this, std::move(handler)));
}

bool Agency::postTask(std::function<void()> task) {
  Posted posted;
  posted.task = std::move(task);
  return enqueue(std::move(posted));
}

void Agency::workerLoop() {
  currentPoolAgency = this;
  for (;;) {
    epoll_event event{};
    int n = ::epoll_wait(epollFd_, &event, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "E agency: epoll_wait failed (errno %d)\r\n", errno);
      break;
    }
    if (n == 0) continue;
    if (event.data.ptr != &wakeTag) {
      static_cast<FdWatch*>(event.data.ptr)->fire(event.events);
      continue;
    }
    bool gotOne = false;
    consumeWakeCount(wakeFd_, gotOne);
    if (!gotOne) continue;
    Posted posted;
    bool leave = false;
    bool requeued = false;
    {
      std::lock_guard lock(queueMutex_);
      posted = std::move(queue_.front());
      queue_.pop_front();
      if (posted.quit) {
        bool otherWork = false;
        size_t quitsLeft = 0;
        for (const auto& entry : queue_) {
          if (entry.quit)
            ++quitsLeft;
          else
            otherWork = true;
        }
        if (otherWork) {
          queue_.push_back(std::move(posted));
          requeued = true;
        } else {
          if (quitsLeft == 0) accepting_ = false;  // the last worker leaves
          leave = true;
        }
      }
    }
    if (leave) break;
    if (requeued) {
      addWakeCount(wakeFd_, 1);  // the count of the quit entry put back
      continue;
    }
    runPosted(posted);
  }
  currentPoolAgency = nullptr;
}

void Agency::runPosted(Posted& posted) {
  if (posted.record) {
    // A copy: the handler may set another handler on its own record.
    CompletionHandler handler = posted.record->getHandler();
    if (handler) handler(*posted.record, posted.info);
  } else if (posted.task) {
    std::function<void()> task = std::move(posted.task);
    posted.task = nullptr;
    task();
  }
}

}  // namespace qx
