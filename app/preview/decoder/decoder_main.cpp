// qx-preview-decoder: decodes pictures of found files for QX's preview, in a
// process of its own so that a decoder that crashes, hangs or runs out of
// memory on a hostile file costs one preview, never QX and its scan.
//
// Usage: qx-preview-decoder --socket FD
// FD is a SOCK_SEQPACKET socket; each request (see preview_protocol.h) gets
// one reply. The helper exits when QX closes the socket. QX enforces the time
// limit by killing it. It decodes inside the sandbox of preview_sandbox.h.
#include "app/preview/decoder/preview_decode.h"
#include "app/preview/decoder/preview_protocol.h"
#include "app/preview/decoder/preview_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace qx::preview;

constexpr int kSocketFd = kSandboxSocketFd;
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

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
  // Decoders and plugins are loaded before the sandbox: nothing is opened
  // from disk afterwards.
  PreparePreviewDecoders();
  SandboxReport sandbox;
  if (!EnterPreviewSandbox(static_cast<int>(socketFd), &sandbox)) {
    // Standard error may already be /dev/null; the socket's end tells QX.
    std::fprintf(stderr, "qx-preview-decoder: %s\n", sandbox.problem.c_str());
    return 2;
  }
  while (ServeOne()) {
  }
  // Nothing is left to flush, and the sanitizers' leak check at exit would
  // trace the process from a child of its own, which the sandbox forbids.
  std::_Exit(0);
}
