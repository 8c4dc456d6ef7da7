// qx-preview-decoder: decodes pictures of found files for QX's preview, in a
// process of its own so that a decoder that crashes, hangs or runs out of
// memory on a hostile file costs one preview, never QX and its scan.
//
// Usage: qx-preview-decoder --socket FD
// FD is a SOCK_SEQPACKET socket; each request (see preview_protocol.h) gets
// one reply. The helper exits when QX closes the socket. QX enforces the time
// limit by killing it.
#include "app/preview/decoder/preview_decode.h"
#include "app/preview/decoder/preview_protocol.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace qx::preview;

constexpr int kSocketFd = 3;
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "qx-preview-decoder: %s: %s\n", what, std::strerror(errno));
  std::_Exit(2);
}

// Keeps the socket alone: stdio goes to /dev/null (a decoder's warning must
// never land in a pixel memfd that took descriptor 2), every other inherited
// descriptor is closed.
void IsolateDescriptors(int socketFd) {
  if (socketFd != kSocketFd) {
    if (dup2(socketFd, kSocketFd) < 0) Die("dup2");
    close(socketFd);
  }
  if (syscall(SYS_close_range, kSocketFd + 1, ~0U, 0) != 0) {
    for (int fd = kSocketFd + 1; fd < 65536; ++fd) close(fd);
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) Die("/dev/null");
  for (int fd = 0; fd < 3; ++fd)
    if (null != fd) dup2(null, fd);
  if (null > 2) close(null);
}

void DropPrivileges() {
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) Die("dropping to nobody");
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Die("no_new_privs");
  // Set after the uid change, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!kSanitized) {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) Die("RLIMIT_AS");
  }
}

bool SendReply(const PreviewReply& reply, int pixelsFd) {
  return SendWithDescriptor(kSocketFd, &reply, sizeof reply, pixelsFd, 0) == static_cast<ssize_t>(sizeof reply);
}

bool SendNoPicture() { return SendReply(PreviewReply{kReplyMagic, static_cast<std::uint32_t>(ReplyStatus::kNoPicture), 0, 0}, -1); }

bool SendPicture(const QImage& image) {
  const int fd = memfd_create("qx-preview-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return SendNoPicture();
  const auto bytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * 4;
  bool written = static_cast<std::size_t>(image.sizeInBytes()) == bytes;
  for (std::size_t done = 0; written && done < bytes;) {
    const ssize_t put = write(fd, image.constBits() + done, bytes - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) written = false;
    else done += static_cast<std::size_t>(put);
  }
  if (!written || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return SendNoPicture();
  }
  const bool sent = SendReply(PreviewReply{kReplyMagic, static_cast<std::uint32_t>(ReplyStatus::kPicture),
                                           static_cast<std::uint32_t>(image.width()),
                                           static_cast<std::uint32_t>(image.height())},
                              fd);
  close(fd);
  return sent;
}

// A file's bytes mapped from a memfd QX sent, unmapped when done.
struct MappedBytes {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  MappedBytes() = default;
  // Maps `fd` (then closed) when it is a regular file of 1 to `most` bytes.
  MappedBytes(int fd, std::uint64_t most) {
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) <= most) {
      // Populated at once: one call instead of a fault per page.
      void* mapped = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (mapped != MAP_FAILED) {
        bytes = static_cast<const std::uint8_t*>(mapped);
        size = static_cast<std::size_t>(info.st_size);
      }
    }
    if (fd >= 0) close(fd);
  }
  ~MappedBytes() {
    if (bytes) munmap(const_cast<std::uint8_t*>(bytes), size);
  }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
};

// Set when QX's side of the socket broke during a request: the helper ends.
bool socketBroken = false;

// Asks QX for `length` bytes at `offset`: the descriptor of what arrived
// and its size (-1 and 0 when nothing could be read there or the answer was
// malformed).
int AskRange(std::uint64_t offset, std::uint64_t length, std::size_t* size) {
  *size = 0;
  if (socketBroken || length == 0 || length > kMaxFileBytes) return -1;
  const RangeAsk ask{kRangeAskMagic, static_cast<std::uint32_t>(length), offset};
  if (SendWithDescriptor(kSocketFd, &ask, sizeof ask, -1, 0) != static_cast<ssize_t>(sizeof ask)) {
    socketBroken = true;
    return -1;
  }
  RangeGive give{};
  int fd = -1;
  bool cut = false;
  const ssize_t got = ReceiveWithDescriptor(kSocketFd, &give, sizeof give, 0, &fd, &cut);
  struct stat info;
  if (got != static_cast<ssize_t>(sizeof give) || cut || give.magic != kRangeGiveMagic || give.length > length) {
    if (fd >= 0) close(fd);
    socketBroken = true;
    return -1;
  }
  if (give.length == 0 || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != give.length) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *size = give.length;
  return fd;
}

// The range's bytes copied into `into`: how many arrived.
std::size_t FetchRange(std::uint64_t offset, std::size_t length, std::uint8_t* into) {
  std::size_t size = 0;
  const int fd = AskRange(offset, length, &size);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done;
}

// Serves one request; false when the socket is closed or broken.
bool ServeOne() {
  PreviewRequest request;
  int bytesFd = -1;
  bool cut = false;
  const ssize_t got = ReceiveWithDescriptor(kSocketFd, &request, sizeof request, 0, &bytesFd, &cut);
  if (got <= 0) {
    if (bytesFd >= 0) close(bytesFd);
    return false;
  }
  const auto fields = cut ? std::nullopt : ParsePreviewRequest(&request, static_cast<std::size_t>(got));
  // The file's first bytes (all of them when it is small).
  const MappedBytes head(bytesFd, fields ? fields->fileSize : 0);
  if (!fields || head.bytes == nullptr) return SendNoPicture();
  DecodedPicture picture;
  if (head.size == fields->fileSize) {
    picture = DecodePreview(head.bytes, head.size, fields->extension, fields->box);
  } else if (ReadsAsItGoes(head.bytes, head.size, fields->extension)) {
    // A camera raw: LibRaw reads what it needs (its headers, the embedded
    // preview), not the whole file.
    picture = DecodeCameraRawFrom(fields->fileSize, head.bytes, head.size, FetchRange, fields->box);
  } else {
    // The other decoders read the whole file, as far as it can be read.
    std::size_t size = 0;
    const int fd = AskRange(0, fields->fileSize, &size);
    const MappedBytes whole(fd, size);
    if (whole.bytes) picture = DecodePreview(whole.bytes, whole.size, fields->extension, fields->box);
  }
  if (socketBroken) return false;
  return picture.image.isNull() ? SendNoPicture() : SendPicture(picture.image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--socket") != 0) {
    std::fprintf(stderr, "usage: qx-preview-decoder --socket FD\n");
    return 2;
  }
  char* end = nullptr;
  const long socketFd = std::strtol(argv[2], &end, 10);
  if (*end != '\0' || socketFd < 0 || socketFd > 65535) {
    std::fprintf(stderr, "qx-preview-decoder: bad socket descriptor\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Decoders and plugins are loaded before the limits: nothing is opened
  // from disk afterwards.
  PreparePreviewDecoders();
  IsolateDescriptors(static_cast<int>(socketFd));
  DropPrivileges();
  while (ServeOne()) {
  }
  return 0;
}
