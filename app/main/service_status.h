// ServiceStatus: the questions the main window asks the protection service
// (does it run; the protection state of the listed volumes; whether a volume
// holds protected data), each kind on a worker of its own, so that a service
// that is slow or does not answer never holds the GUI thread. One question
// of a kind is out at a time: a question asked meanwhile waits, and a newer
// one of the same kind takes its place (only the latest matters). Answers
// come back queued to the GUI thread.
//
// The workers belong to this object. Stop (and the destructor) ends the
// requests the service is still making (ServiceClient::AbandonRequests) and
// joins the workers, so closing the window never waits for a service that
// does not answer; answers not yet delivered are dropped with the object.
//
//   status.AskRunning([this](bool running) { ApplyServiceState(running); });
//
// The Ask functions, Stop and the answers: GUI thread. The questions: their
// worker.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread/start_thread.h"
#include "storage/disks/service_client.h"

namespace qx {

// A thread that runs one question at a time, started with the first. A
// question asked while one runs waits; a newer one replaces a waiting one.
class QuestionWorker {
 public:
  // `starter` stands in for std::thread (tests); empty: std::thread.
  explicit QuestionWorker(ThreadStarter starter = {}) : starter_(std::move(starter)) {}
  ~QuestionWorker() { Stop(); }
  QuestionWorker(const QuestionWorker&) = delete;
  QuestionWorker& operator=(const QuestionWorker&) = delete;

  // False once stopped, or when the thread cannot be started (logged; the
  // next question tries again): the question is dropped.
  bool Ask(std::function<void()> question);
  // Drops a waiting question, lets the running one end and joins.
  void Stop();
  // A question runs or waits.
  bool Busy();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> waiting_;
  bool running_ = false;
  bool stopping_ = false;
  ThreadStarter starter_;
  std::thread thread_;
};

class ServiceStatus : public QObject {
 public:
  // The protection state of each volume asked about; none: the service
  // could not be asked.
  using ProtectionStates = std::map<std::string, std::optional<VolumeProtectionConf>>;

  // `startThread` stands in for std::thread (tests); empty: std::thread.
  explicit ServiceStatus(std::shared_ptr<ServiceClient> service, const ThreadStarter& startThread = {});
  ~ServiceStatus() override;

  // A question that cannot be asked (no thread for it) is answered as a
  // service that cannot be asked: not running, no state, no data.
  //
  // Whether the service answers (ServiceClient::isConnected). Askers that
  // come while the question is out share its answer.
  void AskRunning(std::function<void(bool running)> answer);
  // The configuration of each volume (ServiceClient::getConfForVolume).
  void AskProtection(std::vector<std::string> volumes, std::function<void(const ProtectionStates&)> answer);
  // Whether the service recorded deleted files on the volume. `early`
  // (optional) is set on the worker as soon as the answer is known, for a
  // caller that waits for it a bounded time.
  void AskProtectedData(std::string volume, std::string mount, std::shared_ptr<std::promise<bool>> early,
                        std::function<void(bool has)> answer);

  // Ends the service's requests in flight and joins the workers; nothing is
  // asked or answered afterwards.
  void Stop();
  bool Stopped() const { return stopped_; }
  // A question of any kind runs or waits.
  bool Busy();

 private:
  // Runs `answer` on the GUI thread unless this object has gone.
  void Deliver(std::function<void()> answer);

  std::shared_ptr<ServiceClient> service_;
  bool stopped_ = false;
  std::vector<std::function<void(bool)>> runningAnswers_;
  QuestionWorker running_, protection_, protectedData_;
};

}  // namespace qx
