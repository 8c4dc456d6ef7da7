/*
 * Runs posted requests one at a time on a thread started by the first of them, and queues each
 * answer to the receiver's thread. The mutex covers the queue and the stop flag, while the
 * outstanding count is raised in Post and lowered by the queued answer.
 */
#include "protection/ui/screen_requests.h"

#include <QMetaObject>
#include <cstdio>
#include <exception>
#include <string>

namespace qx {

void ScreenRequests::Post(Request request, Answer failed) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  ++outstanding_;
  std::string why;
  // A new thread blocks in Run on the mutex held here until the request is queued.
  if (!thread_.joinable() && !StartThread(&thread_, [this] { Run(); }, &why, starter_)) {
    lock.unlock();
    // The next request tries again.
    std::fprintf(stderr, "protection screen: a request to the service was not made: no thread for it: %s\n",
                 why.c_str());
    Answered(std::move(failed));
    return;
  }
  queue_.push_back(std::move(request));
  wake_.notify_one();
}

void ScreenRequests::Answered(Answer answer) {
  QMetaObject::invokeMethod(&receiver_, [this, answer = std::move(answer)] {
    --outstanding_;
    if (answer) answer();
  }, Qt::QueuedConnection);
}

void ScreenRequests::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Answer answer;
    // No exception leaves the thread; a request that throws has no answer
    // beyond ending its count.
    try {
      answer = request();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "protection screen: a request to the service failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "protection screen: a request to the service failed\n");
    }
    // Releases what the request captured before its answer can run.
    request = nullptr;
    Answered(std::move(answer));
    lock.lock();
  }
}

void ScreenRequests::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joined without the mutex, which Run needs to see the stop flag.
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx
