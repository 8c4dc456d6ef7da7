#include "protection/ui/screen_requests.h"

#include <QMetaObject>
#include <cstdio>
#include <exception>

namespace qx {

void ScreenRequests::Post(Request request) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  ++outstanding_;
  queue_.push_back(std::move(request));
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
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
    request = nullptr;
    QMetaObject::invokeMethod(&receiver_, [this, answer = std::move(answer)] {
      --outstanding_;
      if (answer) answer();
    }, Qt::QueuedConnection);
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
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx
