// The preview's job loop: requests from the window thread, newest only,
// decoded on the APC worker after a quiet spell, published for painting.
//
// Each request becomes a job on a lock-free list; the worker keeps only the
// newest and re-arms its one-shot timer, so decoding starts only once the
// user has stopped moving through files for `kDecodeDelay`. The decode hands
// the decoder (the helper process) a source that reads the file through the
// read callbacks in 1 MiB pieces as the decoder asks (stopping at the first
// piece that fails), and publishes the job through an epoch slot; painting
// reads the current job and never waits for a decode.
//
// A job owns what it reads: the request asks the callbacks, on the
// requesting thread while the found object is still there, for its name,
// size and folder flag and for a reader that keeps its own copy of where the
// bytes lie. Nothing the results own is read afterwards, so a stop need not
// wait for the worker: it drops the run's jobs and returns, and the worker
// lets go of them once the piece it is reading has come in.
//
// Thread-safety: StartLoop, StopLoop, WaitUntilIdle and
// requestPreview__pv_popup from the owner's thread; Current from any thread;
// the readers run on the worker.
#pragma once

#include "common/apc/apc_worker.h"
#include "common/apc/epoch_slot.h"
#include "common/apc/job_list.h"
#include "common/error/error_state.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::preview {

// Reads up to `length` bytes at `offset` into `buffer`, the count in
// `bytesRead`; false with `state` filled when nothing could be read.
using PreviewReader = std::function<bool(std::uint64_t offset, void* buffer, std::uint32_t length,
                                         std::uint32_t* bytesRead, ErrorState* state)>;

// How a found object is read: through the selected partition's file system.
// Every callback runs on the requesting thread, while the object is alive.
struct PreviewReadCallbacks {
  // A reader of the object's bytes for the worker, owning what it reads
  // (a copy of the file's size and place, and a hold on the disk it reads
  // through, or a file system that outlives the worker). Empty: nothing to
  // read.
  std::function<PreviewReader(void* object)> openReader;
  std::function<std::uint64_t(void* object)> getSize;
  std::function<std::string(void* object)> getName;
  std::function<bool(void* object)> isFolder;
};

// A file's bytes as the decoder asks for them: read through a read function
// in pieces of at most `kPiece` bytes, up to the first piece that fails (the
// file then ends there for the decoder, which sees the bytes before it),
// giving up between pieces once `stop` is set. Nothing is read before it is
// asked for: a camera raw's embedded preview costs its own bytes only.
// One user at a time.
class PreviewSource {
 public:
  static constexpr std::uint64_t kPiece = 1u << 20;
  // Reads up to `length` bytes at `offset` into `buffer`, the count in
  // `got`; false when nothing could be read.
  using ReadPiece = std::function<bool(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* got)>;

  PreviewSource(std::uint64_t size, ReadPiece read, const std::atomic<bool>* stop = nullptr);
  // Over bytes in memory that outlive the source.
  static PreviewSource FromMemory(const std::uint8_t* bytes, std::size_t size);

  std::uint64_t Size() const { return size_; }
  // Reads up to `length` bytes at `offset` into `into`: the count read,
  // fewer at the readable end and none once stopped.
  std::size_t Read(std::uint64_t offset, std::uint8_t* into, std::size_t length);
  // Every readable byte from the start (stopping early on a stop).
  std::vector<std::uint8_t> ReadAll();
  // Bytes read through the read function so far, and the furthest byte.
  std::uint64_t BytesRead() const { return bytesRead_; }
  std::uint64_t FurthestRead() const { return furthest_; }

 private:
  std::uint64_t size_;
  std::uint64_t readable_;  // where the first piece that failed starts
  ReadPiece read_;
  const std::atomic<bool>* stop_;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t furthest_ = 0;
};

// The seam between the loop and the helper: a file's bytes, extension and
// box to a picture (null for none); gives up when `stop` is set.
using PreviewDecodeFunction = std::function<QImage(PreviewSource& source, const std::string& extension, QSize box,
                                                   const std::atomic<bool>* stop)>;

struct PreviewJob;
// The job's place in the list, and the way back from it to the job.
struct PreviewJobLink : JobLink {
  PreviewJob* job = nullptr;
};

// Allocated through globalAllocator(). One reference is held by whoever has
// the job (the list, the pending slot, the current-job slot); the last
// release frees the picture, the reader and the job. Everything in it was
// copied when it was asked for.
struct PreviewJob {
  PreviewJobLink link;
  class PreviewLoop* owner = nullptr;
  bool decoded = false;
  std::atomic<int> references{1};
  QImage picture;
  // The picture already scaled for the popup's area as it was when decoded
  // (null when none was asked for): the common paint scales nothing.
  QImage fitted;
  std::string name;
  bool isFolder = false;
  PreviewReader reader;
  std::uint64_t readPosition = 0;  // the furthest byte the decoder read
  std::uint64_t bytesRead = 0;     // what the decoder asked to read, in all
  std::uint64_t size = 0;
};

class PreviewLoop {
 public:
  static constexpr std::chrono::milliseconds kDecodeDelay{350};
  static constexpr std::uint64_t kReadPiece = PreviewSource::kPiece;
  static constexpr std::uint64_t kLargestFile = 256u << 20;

  PreviewLoop(PreviewReadCallbacks read, PreviewDecodeFunction decode, std::function<void()> repaint, QSize box);
  ~PreviewLoop();  // stops the loop and the worker
  PreviewLoop(const PreviewLoop&) = delete;
  PreviewLoop& operator=(const PreviewLoop&) = delete;

  // Starts the worker thread (once); false when it cannot start, and
  // previews then stay undecoded.
  bool StartWorker();
  bool WorkerRunning() const { return workerStarted_; }
  // Starts the loop (and the worker on first use); false when the worker
  // cannot start.
  bool StartLoop();
  // Drops every queued job and the one shown, and abandons a decode in
  // flight; returns at once. The worker frees the jobs once the piece it is
  // reading (if any) has come in; a StartLoop may follow straight away.
  void StopLoop();
  // Returns once the worker has finished whatever it was doing when called
  // (a stopped decode gives up within one piece's read): before a file
  // system that readers read through goes.
  void WaitUntilIdle();
  // Queues a preview of `object`, described at once through the callbacks;
  // dropped (false) while the loop is stopped. The job shown so far is
  // retired at once (the popup shows nothing until the new picture is
  // ready).
  bool requestPreview__pv_popup(void* object);
  // Runs `task` on the worker (false when the worker is not running).
  bool RunOnWorker(std::function<void()> task);

  // The job being shown (null before the first decode), held while kept.
  std::shared_ptr<const PreviewJob> Current() const { return current_.read(); }
  void SetDecodeDelay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Run on the worker after each decode that gave a picture; its answer
  // becomes the job's `fitted`. Set before the loop first starts.
  void SetFit(std::function<QImage(const QImage&)> fit) { fit_ = std::move(fit); }
  void SetBox(QSize box);
  // Jobs alive (queued, pending, decoding or published).
  int LiveJobs() const { return liveJobs_.load(); }

 private:
  // One run of the loop, from a start to its stop: its job list, the
  // worker's wake-up record for it and its stop request. The worker's
  // tasks keep it for as long as they use it, so a stop need not wait.
  struct Run : std::enable_shared_from_this<Run> {
    std::unique_ptr<RecordInterface> wake;
    std::unique_ptr<JobList> list;
    std::atomic<bool> stop{false};
  };

  PreviewJob* NewJob(void* object);
  void OnWake(Run& run);
  void OnTimer();
  void Decode(PreviewJob& job, const std::atomic<bool>& stop);
  void Release(PreviewJob* job);

  PreviewReadCallbacks read_;
  PreviewDecodeFunction decode_;
  std::function<void()> repaint_;
  std::function<QImage(const QImage&)> fit_;
  mutable std::mutex boxMutex_;
  QSize box_;
  std::atomic<std::chrono::milliseconds> delay_{kDecodeDelay};
  ApcWorker worker_;
  bool workerStarted_ = false;
  std::shared_ptr<Run> run_;  // owner's thread only; null while stopped
  // Worker thread only: the newest request and the run it came with.
  PreviewJob* pending_ = nullptr;
  std::shared_ptr<Run> pendingRun_;
  EpochSlot<PreviewJob> current_;
  std::atomic<int> liveJobs_{0};
};

}  // namespace qx::preview
