#include "app/preview/preview_helper.h"

#include "app/preview/decoder/preview_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

extern char** environ;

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
  const int failed = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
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
    while (wait4(pid_, nullptr, 0, &usage) < 0 && errno == EINTR) {
    }
    lastPeakKiB_ = usage.ru_maxrss;
    pid_ = -1;
  }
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
  lastPeakKiB_ = 0;
  if (bytes == nullptr || size == 0 || size > kMaxFileBytes || box.width() <= 0 || box.height() <= 0) return {};
  if (stop && stop->load()) return {};
  if (!Start()) return {};

  UniqueFd memfd(memfd_create("qx-preview-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (memfd.get() < 0) return {};
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = write(memfd.get(), bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return {};
    done += static_cast<std::size_t>(put);
  }
  // Sealed, so the helper sees exactly these bytes and nothing it does can
  // change them.
  if (fcntl(memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};

  const PreviewRequest request = MakePreviewRequest(box, extension);
  const auto send = [&] { return SendWithDescriptor(socket_, &request, sizeof request, memfd.get(), MSG_DONTWAIT); };
  if (send() != static_cast<ssize_t>(sizeof request)) {
    // A helper that died since the last preview gets one fresh start.
    Kill();
    if (!Start()) return {};
    if (send() != static_cast<ssize_t>(sizeof request)) {
      Kill();
      return {};
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  for (;;) {
    if (stop && stop->load()) {
      Kill();
      return {};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

  PreviewReply reply{};
  int pixelsFd = -1;
  bool cut = false;
  const ssize_t got = ReceiveWithDescriptor(socket_, &reply, sizeof reply, MSG_DONTWAIT, &pixelsFd, &cut);
  UniqueFd pixels(pixelsFd);
  if (got <= 0 || cut) {
    // Closed (crashed) or a message of another shape: this helper is done.
    Kill();
    return {};
  }
  QImage image = ReadPreviewReply(&reply, static_cast<std::size_t>(got), pixels.get(), box);
  lastPeakKiB_ = ReadPeakResidentKiB();
  PreviewReply checked;
  std::memcpy(&checked, &reply, sizeof checked);
  // A reply that claims a picture but fails the checks means the helper is
  // not to be trusted with the next file either.
  if (image.isNull() && !(checked.magic == kReplyMagic && checked.status == static_cast<std::uint32_t>(ReplyStatus::kNoPicture)))
    Kill();
  return image;
}

}  // namespace qx::preview
