#include "app/preview/preview_worker.h"

#include "common/memory/allocator.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qx::preview {

PreviewLoop::PreviewLoop(PreviewReadCallbacks read, PreviewDecodeFunction decode, std::function<void()> repaint, QSize box)
    : read_(std::move(read)), decode_(std::move(decode)), repaint_(std::move(repaint)), box_(box) {}

PreviewLoop::~PreviewLoop() {
  StopLoop();
  // The quit runs behind the stop's task: every job is freed and the decode
  // in flight has given up before the thread ends.
  worker_.quit();
  current_.enter(nullptr);
}

void PreviewLoop::SetBox(QSize box) {
  std::lock_guard lock(boxMutex_);
  box_ = box;
}

PreviewJob* PreviewLoop::NewJob(void* object) {
  void* memory = globalAllocator()->allocate(sizeof(PreviewJob));
  if (memory == nullptr) return nullptr;
  auto* job = new (memory) PreviewJob;
  job->owner = this;
  job->link.job = job;
  // Taken now, while the object is there: the worker reads only these.
  job->name = read_.getName ? read_.getName(object) : std::string();
  job->isFolder = read_.isFolder && read_.isFolder(object);
  if (!job->isFolder) {
    job->size = read_.getSize ? read_.getSize(object) : 0;
    if (job->size > 0 && read_.openReader) job->reader = read_.openReader(object);
  }
  liveJobs_.fetch_add(1);
  return job;
}

void PreviewLoop::Release(PreviewJob* job) {
  if (job == nullptr || job->references.fetch_sub(1) != 1) return;
  job->~PreviewJob();
  globalAllocator()->release(job, sizeof(PreviewJob));
  liveJobs_.fetch_sub(1);
}

bool PreviewLoop::RunOnWorker(std::function<void()> task) {
  return workerStarted_ && worker_.postTask(std::move(task));
}

bool PreviewLoop::StartWorker() {
  if (workerStarted_) return true;
  if (!worker_.start()) return false;
  workerStarted_ = true;
  return true;
}

bool PreviewLoop::StartLoop() {
  if (!StartWorker()) return false;
  if (run_) return true;
  auto run = std::make_shared<Run>();
  // The record lives as long as the run, which the stop's task keeps until
  // after every wake-up posted before the close has run (the worker runs its
  // tasks in order).
  Run* raw = run.get();
  run->wake = worker_.createTaskRecord([this, raw](RecordInterface&, const CompletionInfo&) { OnWake(*raw); });
  run->list = std::make_unique<JobList>(run->wake.get());
  run_ = std::move(run);
  return true;
}

void PreviewLoop::StopLoop() {
  const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
  if (!run) return;
  run->stop.store(true);
  run->list->close();
  // The picture shown goes now; a decode in flight sees the stop between
  // pieces and publishes nothing.
  current_.enter(nullptr);
  // The worker frees the run's jobs after the decode in flight has given
  // up. Nothing here waits for it: the jobs own what they read.
  worker_.postTask([this, run] {
    while (JobLink* link = run->list->take()) Release(static_cast<PreviewJobLink*>(link)->job);
    if (pendingRun_ == run) {
      Release(pending_);
      pending_ = nullptr;
      pendingRun_.reset();
      worker_.setOneShotTimerAfter(std::chrono::milliseconds(0), nullptr);
    }
    // A decode of this run that published just before it saw the stop.
    current_.enter(nullptr);
  });
}

void PreviewLoop::WaitUntilIdle() {
  if (!workerStarted_) return;
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  const bool posted = worker_.postTask([done, finished] {
    std::lock_guard lock(done->first);
    *finished = true;
    done->second.notify_all();
  });
  if (!posted) return;
  std::unique_lock lock(done->first);
  done->second.wait(lock, [&] { return *finished; });
}

bool PreviewLoop::requestPreview__pv_popup(void* object) {
  if (!run_) return false;
  // A job that cannot be allocated is dropped.
  PreviewJob* job = NewJob(object);
  if (job == nullptr) return false;
  if (current_.enter(nullptr) && repaint_) repaint_();
  if (!run_->list->postTask(&job->link)) {
    Release(job);
    return false;
  }
  return true;
}

void PreviewLoop::OnWake(Run& run) {
  // Only the newest request counts; the ones it overtook are dropped. A
  // pending job of an earlier run was freed by that run's stop, which ran
  // before this.
  while (JobLink* link = run.list->take()) {
    Release(pending_);
    pending_ = static_cast<PreviewJobLink*>(link)->job;
    pendingRun_ = run.shared_from_this();
  }
  if (pending_ == nullptr || run.stop.load()) return;
  worker_.setOneShotTimerAfter(delay_.load(), [this](std::uint64_t) { OnTimer(); });
}

void PreviewLoop::OnTimer() {
  PreviewJob* job = pending_;
  pending_ = nullptr;
  const std::shared_ptr<Run> run = std::exchange(pendingRun_, nullptr);
  if (job == nullptr) return;
  if (!run || run->stop.load()) {
    Release(job);
    return;
  }
  Decode(*job, run->stop);
  if (fit_ && !job->picture.isNull() && !run->stop.load()) job->fitted = fit_(job->picture);
  if (run->stop.load()) {
    Release(job);
    return;
  }
  std::shared_ptr<PreviewJob> published(job, [this](PreviewJob* done) { Release(done); });
  enterEpoch__worker(current_, std::move(published));
  if (repaint_) repaint_();
}

void PreviewLoop::Decode(PreviewJob& job, const std::atomic<bool>& stop) {
  job.decoded = true;
  if (job.isFolder) return;
  if (job.size == 0 || job.size > kLargestFile || !job.reader || !decode_ || stop.load()) return;
  const PreviewReader& reader = job.reader;
  PreviewSource source(
      job.size,
      [&reader](std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* got) {
        ErrorState failure;
        return reader(offset, buffer, length, got, &failure);
      },
      &stop);
  // The extension of the last component of a `\`- or `/`-separated name.
  std::string extension;
  const std::size_t slash = job.name.find_last_of("\\/");
  const std::size_t dot = job.name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = job.name.substr(dot + 1);
  QSize box;
  {
    std::lock_guard lock(boxMutex_);
    box = box_;
  }
  job.picture = decode_(source, extension, box, &stop);
  job.readPosition = source.FurthestRead();
  job.bytesRead = source.BytesRead();
}

PreviewSource::PreviewSource(std::uint64_t size, ReadPiece read, const std::atomic<bool>* stop)
    : size_(size), readable_(size), read_(std::move(read)), stop_(stop) {}

PreviewSource PreviewSource::FromMemory(const std::uint8_t* bytes, std::size_t size) {
  return PreviewSource(size, [bytes, size](std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* got) {
    *got = offset >= size ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    if (*got > 0) std::memcpy(buffer, bytes + offset, *got);
    return true;
  });
}

std::size_t PreviewSource::Read(std::uint64_t offset, std::uint8_t* into, std::size_t length) {
  if (offset >= readable_ || length == 0 || !read_) return 0;
  const std::uint64_t end = offset + std::min<std::uint64_t>(length, readable_ - offset);
  std::uint64_t at = offset;
  while (at < end) {
    if (stop_ && stop_->load()) break;
    const auto piece = static_cast<std::uint32_t>(std::min(kPiece, end - at));
    std::uint32_t got = 0;
    const bool read = read_(at, into + (at - offset), piece, &got);
    got = read ? std::min(got, piece) : 0;
    bytesRead_ += got;
    furthest_ = std::max(furthest_, at + got);
    // The decoder sees the bytes before the first piece that fails.
    if (got < piece) {
      readable_ = std::min(readable_, at + got);
      at += got;
      break;
    }
    at += got;
  }
  return static_cast<std::size_t>(at - offset);
}

std::vector<std::uint8_t> PreviewSource::ReadAll() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
  bytes.resize(Read(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace qx::preview
