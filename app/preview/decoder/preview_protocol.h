// The messages between QX and its preview helper over a SOCK_SEQPACKET
// socket. A request carries the box and the extension, with the file's bytes
// in a sealed memfd; the reply carries a status and the picture's size, with
// its premultiplied ARGB32 pixels (rows of width x 4 bytes, no padding) in a
// memfd. Each side checks what it receives: the helper's reply comes from a
// process that parsed hostile bytes.
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace qx::preview {

inline constexpr std::uint32_t kRequestMagic = 0x51585052;  // "QXPR"
inline constexpr std::uint32_t kReplyMagic = 0x51585041;    // "QXPA"
inline constexpr std::size_t kExtensionBytes = 16;

struct PreviewRequest {
  std::uint32_t magic;
  std::uint32_t boxWidth;
  std::uint32_t boxHeight;
  char extension[kExtensionBytes];  // NUL-padded, lower case, no dot
};

enum class ReplyStatus : std::uint32_t { kPicture = 0, kNoPicture = 1 };

struct PreviewReply {
  std::uint32_t magic;
  std::uint32_t status;
  std::uint32_t width;
  std::uint32_t height;
};

// The request's box and extension, or nothing when the message is not a
// well-formed request (wrong size or magic, a box out of range, an extension
// that is not plain ASCII letters and digits).
struct RequestFields {
  QSize box;
  std::string extension;
};
std::optional<RequestFields> ParsePreviewRequest(const void* message, std::size_t size);
PreviewRequest MakePreviewRequest(QSize box, const std::string& extension);

// One message over the socket with at most one descriptor beside it (-1:
// none); the byte count sent, or -1 with errno. Retries on EINTR.
ssize_t SendWithDescriptor(int socket, const void* message, std::size_t size, int fd, int flags);

// Receives one message of at most `size` bytes. `*fd` gets the first
// descriptor that came with it (close-on-exec; -1 when none); any others are
// closed at once. `*cut` is set when the message or its descriptors did not
// fit. The byte count, 0 when the peer closed, or -1 with errno.
ssize_t ReceiveWithDescriptor(int socket, void* message, std::size_t size, int flags, int* fd, bool* cut);

// Reads a helper's reply: `message` as received and `pixelsFd` the memfd that
// came with it (-1 when none). A picture is accepted only when its size is
// within the box and exactly width x height x 4 bytes are in a regular file;
// the pixels are copied (never mapped), so a helper that changes the file
// afterwards cannot reach QX. Null for "no picture" or anything malformed.
QImage ReadPreviewReply(const void* message, std::size_t size, int pixelsFd, QSize box);

}  // namespace qx::preview
