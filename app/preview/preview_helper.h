// QX's side of the preview helper: starts qx-preview-decoder, hands it a
// file's bytes in a sealed memfd and reads its checked answer. A helper that
// crashes, hangs past the deadline or answers nonsense is killed and costs
// that one preview; the next request starts a new one. Not thread-safe: one
// owner (the preview worker) calls it.
#pragma once

#include "app/preview/preview_worker.h"

#include <QImage>
#include <QSize>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::preview {

// The helper beside the running executable (the build tree) first, then the
// installed one.
std::string FindPreviewDecoder();

class PreviewHelper {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};
  // The deadline moves on by the time the helper waited for a processor, up
  // to this many times its length in all.
  static constexpr int kMostDeadlineStretch = 5;

  explicit PreviewHelper(std::string program = FindPreviewDecoder(),
                         std::chrono::milliseconds deadline = kDefaultDeadline);
  ~PreviewHelper();
  PreviewHelper(const PreviewHelper&) = delete;
  PreviewHelper& operator=(const PreviewHelper&) = delete;

  // Starts the helper now, so that the first preview does not wait for it.
  bool Start();

  // The picture of the file `source` reads, fitted into `box`, or a null
  // image when there is none (undecodable, a limit broken, the helper failed
  // or `stop` was set). The helper gets the file's first megabyte and asks
  // for whatever more it needs; each ask is read through `source`. Returns
  // within the deadline (the time spent reading for the helper not counted),
  // and within a few tens of milliseconds (or one piece's read) of `stop`
  // becoming true. The deadline counts neither the time spent reading for
  // the helper nor the time the helper spent ready to run but waiting for a
  // processor (the latter up to kMostDeadlineStretch deadlines).
  QImage Decode(PreviewSource& source, const std::string& extension, QSize box,
                const std::atomic<bool>* stop = nullptr);
  // The same over bytes in memory.
  QImage Decode(const std::uint8_t* bytes, std::size_t size, const std::string& extension, QSize box,
                const std::atomic<bool>* stop = nullptr);

  // Kills the helper (a decode in flight is abandoned).
  void Stop();

  pid_t Pid() const { return pid_; }
  // The helper processes started so far.
  int Starts() const { return starts_; }
  // The peak resident size of the helper that served the last Decode, in KiB
  // (0 when unknown).
  long LastPeakResidentKiB() const { return lastPeakKiB_; }
  // How far the last Decode's deadline moved on because the helper waited
  // for a processor.
  std::chrono::milliseconds LastProcessorWait() const { return lastProcessorWait_; }

  // How the last helper that was ended went: its wait status (0 when none
  // has ended yet). A helper that made a system call its sandbox forbids
  // ends by SIGSYS; its preview is a failed one like any other.
  int LastEndStatus() const { return lastEndStatus_; }
  // Whether the last helper that was ended was ended by its sandbox.
  bool LastEndedBySandbox() const;

  // The time `pid`'s main thread has spent ready to run but waiting for a
  // processor, from the scheduler's statistics; negative when unknown.
  static std::chrono::nanoseconds ProcessorWait(pid_t pid);

 private:
  void Kill();
  long ReadPeakResidentKiB() const;

  // Answers one range ask of the helper; false when the helper is to be
  // given up (a malformed ask, too much asked, a stop).
  bool GiveRange(PreviewSource& source, const void* message, std::size_t size, std::uint64_t fileSize,
                 std::uint64_t* given, int headFd, std::size_t headBytes, const std::atomic<bool>* stop);

  std::string program_;
  std::chrono::milliseconds deadline_;
  pid_t pid_ = -1;
  int socket_ = -1;
  int starts_ = 0;
  long lastPeakKiB_ = 0;
  int lastEndStatus_ = 0;
  std::chrono::milliseconds lastProcessorWait_{0};
  // The buffer a file's bytes pass through on their way to a memfd, kept
  // from one picture to the next.
  std::vector<std::uint8_t> piece_;
};

}  // namespace qx::preview
