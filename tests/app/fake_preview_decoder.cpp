// Stands in for qx-preview-decoder in the tests: reads one request on
// descriptor 3, then misbehaves as its first argument says.
//   hang      never answers
//   crash     dies of SIGSEGV
//   mismatch  claims 10 x 10 but sends 100 bytes of pixels
//   oversize  claims a picture larger than the box, with matching bytes
//   pipe      sends a pipe where the pixels' memfd belongs
//   garbage   answers a message of the wrong size
//   spin MS   runs for MS milliseconds of processor time, then answers a
//             1 x 1 picture
//   forbidden enters the decoder's sandbox, then opens a network socket
#include "app/preview/decoder/preview_protocol.h"
#include "app/preview/decoder/preview_sandbox.h"

#include <signal.h>
#include <time.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace qx::preview;

namespace {

void Send(const void* data, std::size_t size, int fd) {
  iovec io{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  sendmsg(3, &message, MSG_NOSIGNAL);
}

int PixelFile(std::size_t bytes) {
  const int fd = memfd_create("fake", 0);
  std::string zeros(bytes, '\xFF');
  if (write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) return -1;
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  char request[sizeof(PreviewRequest)];
  if (recv(3, request, sizeof request, 0) <= 0) return 1;
  PreviewRequest parsed;
  std::memcpy(&parsed, request, sizeof parsed);
  if (mode == "hang") {
    for (;;) pause();
  } else if (mode == "crash") {
    raise(SIGSEGV);
  } else if (mode == "mismatch") {
    const PreviewReply reply{kReplyMagic, 0, 10, 10};
    Send(&reply, sizeof reply, PixelFile(100));
  } else if (mode == "oversize") {
    const PreviewReply reply{kReplyMagic, 0, parsed.boxWidth + 1, 1};
    Send(&reply, sizeof reply, PixelFile((parsed.boxWidth + 1) * 4));
  } else if (mode == "pipe") {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const PreviewReply reply{kReplyMagic, 0, 1, 1};
    Send(&reply, sizeof reply, pipeFds[0]);
  } else if (mode == "spin" && argc > 2) {
    const double most = std::atof(argv[2]) / 1000;
    const auto used = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    const double start = used();
    while (used() - start < most) {
    }
    const PreviewReply reply{kReplyMagic, 0, 1, 1};
    Send(&reply, sizeof reply, PixelFile(4));
  } else if (mode == "forbidden") {
    SandboxReport report;
    if (!EnterPreviewSandbox(3, &report)) return 3;
    socket(AF_INET, SOCK_STREAM, 0);
  } else if (mode == "garbage") {
    const char junk[7] = "junk!!";
    Send(junk, sizeof junk, -1);
  }
  // Stays alive, so that only the checks (not a closed socket) refuse it.
  for (;;) pause();
}
