// Stands in for code that a hostile picture got to run inside the preview
// decoder: enters the decoder's sandbox through the decoder's own code, then
// does what its argument says. Its exit code tells the test what happened
// (standard output is /dev/null inside the sandbox):
//   10  the call was refused (EPERM or EACCES)
//   20  the call went through: a hole in the sandbox
//   30  the sandbox could not be entered
//   40  a picture decoded inside the sandbox (action "decode")
// and a death by SIGSYS means the filter ended it.
//
// Actions:
//   socket        an IPv4 TCP socket
//   unix-socket   a Unix stream socket (to reach another program's server)
//   open-create   DIR: creates DIR/planted with O_CREAT
//   open-read     /etc/passwd for reading
//   ptrace        PTRACE_TRACEME, and then an attach to the parent
//   signal        SIGTERM to the parent (QX, in the decoder's place)
//   io-signal     the parent made the owner of the socket's I/O signals
//   exec          a shell that exits 20
//   decode        a PNG made before the sandbox, decoded inside it
#include "app/preview/decoder/preview_decode.h"
#include "app/preview/decoder/preview_sandbox.h"

#include <QBuffer>
#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kRefused = 10;
constexpr int kWentThrough = 20;
constexpr int kNoSandbox = 30;
constexpr int kDecoded = 40;

int Outcome(long result) { return result < 0 && (errno == EPERM || errno == EACCES) ? kRefused : kWentThrough; }

int Probe(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string action = argv[1];
  const pid_t parent = getppid();

  QByteArray png;
  if (action == "decode") {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 30));
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }

  qx::preview::PreparePreviewDecoders();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return kNoSandbox;
  qx::preview::SandboxReport report;
  if (!qx::preview::EnterPreviewSandbox(pair[0], &report)) return kNoSandbox;

  if (action == "socket") return Outcome(socket(AF_INET, SOCK_STREAM, 0));
  if (action == "unix-socket") return Outcome(socket(AF_UNIX, SOCK_STREAM, 0));
  if (action == "open-create" && argc > 2)
    return Outcome(open((std::string(argv[2]) + "/planted").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
  if (action == "open-read") return Outcome(open("/etc/passwd", O_RDONLY | O_CLOEXEC));
  if (action == "ptrace") {
    if (Outcome(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)) == kWentThrough) return kWentThrough;
    return Outcome(ptrace(PTRACE_ATTACH, parent, nullptr, nullptr));
  }
  if (action == "signal") return Outcome(kill(parent, SIGTERM));
  if (action == "io-signal") return Outcome(fcntl(qx::preview::kSandboxSocketFd, F_SETOWN, parent));
  if (action == "exec") {
    execl("/bin/sh", "sh", "-c", "exit 20", static_cast<char*>(nullptr));
    return kRefused;
  }
  if (action == "decode") {
    const auto picture = qx::preview::DecodePreview(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                                    static_cast<std::size_t>(png.size()), "png", QSize(20, 20));
    return picture.image.size() == QSize(20, 15) ? kDecoded : 1;
  }
  return 2;
}

}  // namespace

// Ended without the exit handlers: a sanitizer build's leak check would
// start a tracer process, which the sandbox forbids.
int main(int argc, char** argv) { std::_Exit(Probe(argc, argv)); }
