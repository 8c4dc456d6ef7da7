#include "app/main/service_status.h"

#include <QMetaObject>
#include <utility>

#include "scancontrol/ui/ui_log.h"

namespace qx {

bool QuestionWorker::Ask(std::function<void()> question) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  std::string why;
  if (!thread_.joinable() && !StartThread(&thread_, [this] { Run(); }, &why, starter_)) {
    UiLog(QStringLiteral("A question to the protection service was not asked: no thread for it: %1")
              .arg(QString::fromStdString(why)));
    return false;
  }
  waiting_ = std::move(question);
  wake_.notify_one();
  return true;
}

void QuestionWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || waiting_; });
    if (stopping_) return;
    std::function<void()> question = std::move(waiting_);
    waiting_ = nullptr;
    running_ = true;
    lock.unlock();
    // No exception leaves the thread: a question that throws is logged and
    // its answer never comes (the window keeps what it knew).
    try {
      question();
    } catch (const std::exception& error) {
      UiLog(QStringLiteral("A question to the protection service failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
      UiLog(QStringLiteral("A question to the protection service failed"));
    }
    question = nullptr;
    lock.lock();
    running_ = false;
  }
}

void QuestionWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_ = nullptr;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool QuestionWorker::Busy() {
  std::lock_guard lock(mutex_);
  return running_ || waiting_;
}

ServiceStatus::ServiceStatus(std::shared_ptr<ServiceClient> service, const ThreadStarter& startThread)
    : service_(std::move(service)), running_(startThread), protection_(startThread), protectedData_(startThread) {}

ServiceStatus::~ServiceStatus() { Stop(); }

void ServiceStatus::Deliver(std::function<void()> answer) {
  // Queued with this object as the receiver: an answer still queued when it
  // goes is dropped with it, and one that comes after Stop (the window is
  // closing) is not run.
  QMetaObject::invokeMethod(this, [this, answer = std::move(answer)] {
    if (!stopped_) answer();
  }, Qt::QueuedConnection);
}

void ServiceStatus::AskRunning(std::function<void(bool)> answer) {
  if (stopped_ || !service_) return;
  runningAnswers_.push_back(std::move(answer));
  if (runningAnswers_.size() > 1) return;  // the question is out already
  auto answerAll = [this](bool running) {
    Deliver([this, running] {
      for (auto& each : std::exchange(runningAnswers_, {})) each(running);
    });
  };
  if (!running_.Ask([this, answerAll] { answerAll(service_->isConnected()); })) answerAll(false);
}

void ServiceStatus::AskProtection(std::vector<std::string> volumes,
                                  std::function<void(const ProtectionStates&)> answer) {
  if (stopped_ || !service_) return;
  auto question = [this, volumes, answer] {
    ProtectionStates states;
    for (const std::string& volume : volumes) states[volume] = service_->getConfForVolume(volume);
    Deliver([answer, states = std::move(states)] { answer(states); });
  };
  if (protection_.Ask(std::move(question))) return;
  ProtectionStates unknown;
  for (const std::string& volume : volumes) unknown[volume] = std::nullopt;
  Deliver([answer, unknown = std::move(unknown)] { answer(unknown); });
}

void ServiceStatus::AskProtectedData(std::string volume, std::string mount, std::shared_ptr<std::promise<bool>> early,
                                     std::function<void(bool)> answer) {
  if (stopped_ || !service_) return;
  const bool asked = protectedData_.Ask([this, volume = std::move(volume), mount = std::move(mount), early, answer] {
    const bool has = service_->isConnected() && service_->retrieveVaultInfo(volume, mount).deletedFiles > 0;
    if (early) early->set_value(has);
    Deliver([answer, has] { answer(has); });
  });
  if (asked) return;
  if (early) early->set_value(false);
  Deliver([answer] { answer(false); });
}

void ServiceStatus::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The requests in flight fail now, so the joins below do not wait for a
  // service that does not answer.
  if (service_) service_->AbandonRequests();
  running_.Stop();
  protection_.Stop();
  protectedData_.Stop();
}

bool ServiceStatus::Busy() { return running_.Busy() || protection_.Busy() || protectedData_.Busy(); }

}  // namespace qx
