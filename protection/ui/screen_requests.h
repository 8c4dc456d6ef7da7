// ScreenRequests: the protection screen's requests to the service, run in
// the order they were made on a worker of the screen's own, so that the GUI
// thread never waits for the service (a request may take the client's whole
// time-out). What a request returns runs afterwards on the GUI thread, queued
// with the receiver as context: an answer for a receiver that went is
// dropped.
//
//   requests.Post([&service, volume] {
//     VaultInfo info = service.retrieveVaultInfo(volume, mount);   // worker
//     return [this, info] { stats_ = info; };                       // GUI thread
//   });
//
// A request that cannot be made because no thread can be started for it
// (the system has none to give) is logged and answered with its `failed`
// answer, queued as any answer: the screen ends what it started (its grey
// state) and keeps what it showed.
//
// Post, Busy and the answers: GUI thread. The requests: the worker. Stop
// (the destructor) joins the worker once the running request has ended:
// the owner makes the service's requests fail first when it must not wait.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/thread/start_thread.h"

namespace qx {

class ScreenRequests {
 public:
  using Answer = std::function<void()>;
  using Request = std::function<Answer()>;

  // `starter` stands in for std::thread (tests); empty: std::thread.
  explicit ScreenRequests(QObject& receiver, ThreadStarter starter = {})
      : receiver_(receiver), starter_(std::move(starter)) {}
  ~ScreenRequests() { Stop(); }
  ScreenRequests(const ScreenRequests&) = delete;
  ScreenRequests& operator=(const ScreenRequests&) = delete;

  // Queues `request`; nothing after Stop. `failed` (may be empty) runs in
  // place of the request's answer when the request cannot be made.
  void Post(Request request, Answer failed = {});
  // Requests queued or running, or answers not yet run.
  bool Busy() const { return outstanding_ > 0; }
  // Drops the queued requests, waits for the running one and joins.
  void Stop();

 private:
  void Run();
  void Answered(Answer answer);

  QObject& receiver_;
  ThreadStarter starter_;
  int outstanding_ = 0;  // GUI thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qx
