#include "app/preview/preview_worker.h"

#include "common/memory/allocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace qx::preview {

PreviewLoop::PreviewLoop(PreviewReadCallbacks read, PreviewDecodeFunction decode, std::function<void()> repaint, QSize box)
    : read_(std::move(read)), decode_(std::move(decode)), repaint_(std::move(repaint)), box_(box) {}

PreviewLoop::~PreviewLoop() {
  StopLoop();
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
  job->object = object;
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
  wake_ = worker_.createTaskRecord([this](RecordInterface&, const CompletionInfo&) { OnWake(); });
  return true;
}

bool PreviewLoop::StartLoop() {
  if (!StartWorker()) return false;
  if (!stop_.load()) return true;
  {
    std::lock_guard lock(stoppedMutex_);
    stopped_ = false;
  }
  list_ = std::make_unique<JobList>(wake_.get());
  stop_.store(false);
  return true;
}

void PreviewLoop::StopLoop() {
  if (stop_.exchange(true) || !workerStarted_) return;
  list_->close();
  // The stop marker: runs after the decode in flight (which sees stop_ and
  // gives up), and frees whatever is still queued or pending.
  const bool posted = worker_.postTask([this] {
    while (JobLink* link = list_->take()) Release(static_cast<PreviewJobLink*>(link)->job);
    Release(pending_);
    pending_ = nullptr;
    current_.enter(nullptr);
    worker_.setOneShotTimerAfter(std::chrono::milliseconds(0), nullptr);
    std::lock_guard lock(stoppedMutex_);
    stopped_ = true;
    stoppedChanged_.notify_all();
  });
  if (!posted) return;
  std::unique_lock lock(stoppedMutex_);
  stoppedChanged_.wait(lock, [this] { return stopped_; });
}

bool PreviewLoop::requestPreview__pv_popup(void* object) {
  if (stop_.load() || !list_) return false;
  // A job that cannot be allocated is dropped.
  PreviewJob* job = NewJob(object);
  if (job == nullptr) return false;
  if (current_.enter(nullptr) && repaint_) repaint_();
  if (!list_->postTask(&job->link)) {
    Release(job);
    return false;
  }
  return true;
}

void PreviewLoop::OnWake() {
  // Only the newest request counts; the ones it overtook are dropped.
  while (JobLink* link = list_->take()) {
    Release(pending_);
    pending_ = static_cast<PreviewJobLink*>(link)->job;
  }
  if (pending_ == nullptr || stop_.load()) return;
  worker_.setOneShotTimerAfter(delay_.load(), [this](std::uint64_t) { OnTimer(); });
}

void PreviewLoop::OnTimer() {
  PreviewJob* job = pending_;
  pending_ = nullptr;
  if (job == nullptr) return;
  if (stop_.load()) {
    Release(job);
    return;
  }
  Decode(*job);
  if (fit_ && !job->picture.isNull() && !stop_.load()) job->fitted = fit_(job->picture);
  if (stop_.load()) {
    Release(job);
    return;
  }
  std::shared_ptr<PreviewJob> published(job, [this](PreviewJob* done) { Release(done); });
  enterEpoch__worker(current_, std::move(published));
  if (repaint_) repaint_();
}

void PreviewLoop::Decode(PreviewJob& job) {
  job.name = read_.getName ? read_.getName(job.object) : std::string();
  job.isFolder = read_.isFolder && read_.isFolder(job.object);
  job.decoded = true;
  if (job.isFolder) return;
  job.size = read_.getSize ? read_.getSize(job.object) : 0;
  if (job.size == 0 || job.size > kLargestFile || !read_.readBytes || !decode_ || stop_.load()) return;
  void* object = job.object;
  PreviewSource source(
      job.size,
      [this, object](std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* got) {
        ErrorState failure;
        return read_.readBytes(object, offset, buffer, length, got, &failure);
      },
      &stop_);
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
  job.picture = decode_(source, extension, box, &stop_);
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
