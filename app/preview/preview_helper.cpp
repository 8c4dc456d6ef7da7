#include "app/preview/preview_helper.h"

#include "app/preview/decoder/preview_protocol.h"
#include "scancontrol/ui/ui_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace qx::preview {
namespace {

constexpr int kHelperSocketFd = 3;
constexpr std::size_t kMaxFileBytes = 256u << 20;
constexpr int kPollSliceMs = 20;

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { if (fd_ >= 0) close(fd_); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
 private:
  int fd_;
};

}  // namespace

std::string FindPreviewDecoder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string beside(self, static_cast<std::size_t>(length));
    beside = beside.substr(0, beside.rfind('/') + 1) + "qx-preview-decoder";
    if (Executable(beside)) return beside;
  }
  return QX_PREVIEW_DECODER_INSTALLED;
}

std::chrono::nanoseconds PreviewHelper::ProcessorWait(pid_t pid) {
  if (pid <= 0) return std::chrono::nanoseconds(-1);
  // On processor, waiting for one (nanoseconds), time slices.
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long running = 0, waiting = -1;
  if (!(schedstat >> running >> waiting) || waiting < 0) return std::chrono::nanoseconds(-1);
  return std::chrono::nanoseconds(waiting);
}

PreviewHelper::PreviewHelper(std::string program, std::chrono::milliseconds deadline)
    : program_(std::move(program)), deadline_(deadline) {}

PreviewHelper::~PreviewHelper() { Kill(); }

bool PreviewHelper::Start() {
  if (pid_ > 0) return true;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // The child's end is moved to descriptor 3 by the spawn; one already at 3
  // would keep its close-on-exec flag through a dup2 onto itself.
  if (pair[1] == kHelperSocketFd) {
    const int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
    close(pair[1]);
    if (moved < 0) {
      close(pair[0]);
      return false;
    }
    pair[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperSocketFd);
  std::string fdText = std::to_string(kHelperSocketFd);
  char* argv[] = {program_.data(), const_cast<char*>("--socket"), fdText.data(), nullptr};
  pid_t pid = -1;
  // Nothing of QX's environment reaches the code that parses hostile bytes.
  char* noEnvironment[] = {nullptr};
  const int failed = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, noEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (failed != 0) {
    close(pair[0]);
    return false;
  }
  pid_ = pid;
  socket_ = pair[0];
  ++starts_;
  return true;
}

void PreviewHelper::Stop() { Kill(); }

void PreviewHelper::Kill() {
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    rusage usage{};
    int status = 0;
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    lastPeakKiB_ = usage.ru_maxrss;
    lastEndStatus_ = status;
    pid_ = -1;
    // A helper already dead keeps the status it died with; SIGKILL is ours.
    if (LastEndedBySandbox())
      UiLog(QStringLiteral("preview decoder ended by its sandbox (a forbidden system call); no picture for this file"));
  }
}

bool PreviewHelper::LastEndedBySandbox() const {
  return lastEndStatus_ != 0 && WIFSIGNALED(lastEndStatus_) && WTERMSIG(lastEndStatus_) == SIGSYS;
}

long PreviewHelper::ReadPeakResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

QImage PreviewHelper::Decode(const std::uint8_t* bytes, std::size_t size, const std::string& extension, QSize box,
                             const std::atomic<bool>* stop) {
  if (bytes == nullptr) return {};
  PreviewSource source = PreviewSource::FromMemory(bytes, size);
  return Decode(source, extension, box, stop);
}

namespace {

// Writes all of `bytes` to `fd`; false on an error.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

// A sealed memfd holding `length` bytes of `source` from `offset` (fewer at
// its readable end; `*got` says how many), -1 when it could not be made or
// nothing could be read. The bytes already sent in `headFd` (its first
// `headBytes`) are copied from it, not read again.
//
// The bytes pass through `piece`, a buffer the caller keeps from one picture
// to the next, and are written to the memfd: the kernel fills its pages as
// they are written. Writing through a fresh shared mapping of the memfd
// instead costs a page fault per 4 KiB, several times the read itself.
int ReadIntoMemfd(PreviewSource& source, std::uint64_t offset, std::size_t length, std::size_t* got,
                  std::vector<std::uint8_t>& piece, int headFd = -1, std::size_t headBytes = 0) {
  *got = 0;
  const int fd = memfd_create("qx-preview-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  piece.resize(static_cast<std::size_t>(PreviewSource::kPiece));
  std::size_t done = 0;
  while (done < length) {
    const std::size_t want = std::min(length - done, piece.size());
    const std::uint64_t at = offset + done;
    std::size_t arrived = 0;
    if (headFd >= 0 && at < headBytes) {
      const auto fromHead = static_cast<std::size_t>(std::min<std::uint64_t>(want, headBytes - at));
      while (arrived < fromHead) {
        const ssize_t n = pread(headFd, piece.data() + arrived, fromHead - arrived, static_cast<off_t>(at + arrived));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        arrived += static_cast<std::size_t>(n);
      }
      if (arrived < fromHead) break;
    } else {
      arrived = source.Read(at, piece.data(), want);
    }
    if (arrived == 0 || !WriteAll(fd, piece.data(), arrived)) break;
    done += arrived;
    // The source's readable end: what follows is not given.
    if (arrived < want && !(headFd >= 0 && at < headBytes)) break;
  }
  *got = done;
  // Sealed, so the helper sees exactly these bytes and nothing it does can
  // change them.
  if (*got == 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    *got = 0;
    return -1;
  }
  return fd;
}

// The file's first bytes go with the request: all of a small file, and for a
// camera raw its headers.
constexpr std::uint64_t kHeadBytes = 1u << 20;
// What the helper may ask for in all, per picture: the file twice over (a
// raw's headers and then its data), never more.
constexpr std::uint64_t kMostAskedPerFile = 2;

}  // namespace

bool PreviewHelper::GiveRange(PreviewSource& source, const void* message, std::size_t size, std::uint64_t fileSize,
                              std::uint64_t* given, int headFd, std::size_t headBytes, const std::atomic<bool>* stop) {
  const std::optional<RangeAsk> ask = ParseRangeAsk(message, size, fileSize);
  if (!ask || *given + ask->length > fileSize * kMostAskedPerFile) return false;
  *given += ask->length;
  std::size_t got = 0;
  UniqueFd bytes(ReadIntoMemfd(source, ask->offset, ask->length, &got, piece_, headFd, headBytes));
  if (stop && stop->load()) return false;
  const RangeGive give{kRangeGiveMagic, static_cast<std::uint32_t>(got)};
  return SendWithDescriptor(socket_, &give, sizeof give, bytes.get(), MSG_DONTWAIT) == static_cast<ssize_t>(sizeof give);
}

QImage PreviewHelper::Decode(PreviewSource& source, const std::string& extension, QSize box,
                             const std::atomic<bool>* stop) {
  lastPeakKiB_ = 0;
  if (source.Size() == 0 || source.Size() > kMaxFileBytes || box.width() <= 0 || box.height() <= 0) return {};
  if (stop && stop->load()) return {};
  if (!Start()) return {};

  std::size_t headBytes = 0;
  UniqueFd head(ReadIntoMemfd(source, 0, static_cast<std::size_t>(std::min(source.Size(), kHeadBytes)), &headBytes, piece_));
  if (head.get() < 0) return {};
  // A file whose head could not be read whole ends, for the decoder, where
  // the reading stopped.
  const std::uint64_t fileSize = headBytes < std::min(source.Size(), kHeadBytes) ? headBytes : source.Size();

  const PreviewRequest request = MakePreviewRequest(box, extension, fileSize);
  const auto send = [&] { return SendWithDescriptor(socket_, &request, sizeof request, head.get(), MSG_DONTWAIT); };
  if (send() != static_cast<ssize_t>(sizeof request)) {
    // A helper that died since the last preview gets one fresh start.
    Kill();
    if (!Start()) return {};
    if (send() != static_cast<ssize_t>(sizeof request)) {
      Kill();
      return {};
    }
  }

  // The time spent reading what the helper asked for is the disk's, not the
  // helper's: the deadline moves on by it. So does the time the helper spent
  // ready to run but waiting for a processor: on a busy machine that is the
  // other programs' time, and a decode that needs a second of processor
  // would otherwise be killed as hung. A stuck helper still meets the
  // deadline: asleep, or looping whenever it gets a processor, its time
  // counts. The extension is bounded, so that even on a starved machine the
  // preview ends.
  auto deadline = std::chrono::steady_clock::now() + deadline_;
  const std::chrono::nanoseconds waitedBefore = ProcessorWait(pid_);
  lastProcessorWait_ = {};
  std::uint64_t given = 0;
  for (;;) {
    for (;;) {
      if (stop && stop->load()) {
        Kill();
        return {};
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && waitedBefore.count() >= 0) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(ProcessorWait(pid_) - waitedBefore) -
                            lastProcessorWait_;
        const auto added = std::min(waited, deadline_ * kMostDeadlineStretch - lastProcessorWait_);
        if (added.count() > 0) {
          deadline += added;
          lastProcessorWait_ += added;
          left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        }
      }
      if (left.count() <= 0) {
        Kill();
        return {};
      }
      pollfd wait{socket_, POLLIN, 0};
      const int ready = poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), kPollSliceMs)));
      if (ready < 0 && errno != EINTR) {
        Kill();
        return {};
      }
      if (ready > 0) break;
    }

    // Room for one byte more than the largest message: a longer one is cut
    // and refused.
    alignas(8) char message[std::max(sizeof(PreviewReply), sizeof(RangeAsk)) + 1];
    int fd = -1;
    bool cut = false;
    const ssize_t got = ReceiveWithDescriptor(socket_, message, sizeof message, MSG_DONTWAIT, &fd, &cut);
    UniqueFd received(fd);
    if (got <= 0 || cut) {
      // Closed (crashed) or a message of another shape: this helper is done.
      Kill();
      return {};
    }
    std::uint32_t magic = 0;
    if (static_cast<std::size_t>(got) >= sizeof magic) std::memcpy(&magic, message, sizeof magic);
    if (magic == kRangeAskMagic) {
      const auto started = std::chrono::steady_clock::now();
      if (received.get() >= 0 || !GiveRange(source, message, static_cast<std::size_t>(got), fileSize, &given, head.get(), headBytes, stop)) {
        Kill();
        return {};
      }
      deadline += std::chrono::steady_clock::now() - started;
      continue;
    }

    QImage image = ReadPreviewReply(message, static_cast<std::size_t>(got), received.get(), box);
    lastPeakKiB_ = ReadPeakResidentKiB();
    PreviewReply checked{};
    if (static_cast<std::size_t>(got) == sizeof checked) std::memcpy(&checked, message, sizeof checked);
    // A reply that claims a picture but fails the checks means the helper is
    // not to be trusted with the next file either.
    if (image.isNull() &&
        !(checked.magic == kReplyMagic && checked.status == static_cast<std::uint32_t>(ReplyStatus::kNoPicture)))
      Kill();
    return image;
  }
}

}  // namespace qx::preview
