// The messages between QX and its preview helper over a SOCK_SEQPACKET
// socket. A request carries the box, the extension and the file's size, with
// its first bytes (the whole file when it is small) in a sealed memfd. Before
// it replies, the helper may ask for more of the file, any number of times: a
// range ask names an offset and a length, and QX answers with a range give
// whose sealed memfd holds the bytes it could read there (fewer at the
// file's readable end). So a camera raw's embedded preview is read without
// the rest of the raw. The reply carries a status and the picture's size,
// with its premultiplied ARGB32 pixels (rows of width x 4 bytes, no padding)
// in a memfd. Each side checks what it receives: the helper's messages come
// from a process that parsed hostile bytes.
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
inline constexpr std::uint32_t kRangeAskMagic = 0x51585247;   // "QXRG"
inline constexpr std::uint32_t kRangeGiveMagic = 0x51585244;  // "QXRD"
inline constexpr std::size_t kExtensionBytes = 16;
// The largest file the helper decodes, and so the most it asks for.
inline constexpr std::uint64_t kMaxPreviewFileBytes = 256ull << 20;

struct PreviewRequest {
  std::uint32_t magic;
  std::uint32_t boxWidth;
  std::uint32_t boxHeight;
  char extension[kExtensionBytes];  // NUL-padded, lower case, no dot
  std::uint32_t reserved;           // zero
  std::uint64_t fileSize;           // at least the bytes in the memfd
};

// The helper asks for `length` bytes at `offset` of the file.
struct RangeAsk {
  std::uint32_t magic;
  std::uint32_t length;
  std::uint64_t offset;
};

// QX's answer: `length` bytes (at most those asked) in the memfd beside it,
// none (and no memfd) when nothing could be read there.
struct RangeGive {
  std::uint32_t magic;
  std::uint32_t length;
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
  std::uint64_t fileSize = 0;
};
std::optional<RequestFields> ParsePreviewRequest(const void* message, std::size_t size);
PreviewRequest MakePreviewRequest(QSize box, const std::string& extension, std::uint64_t fileSize);

// A range ask that lies inside a file of `fileSize` bytes and asks for at
// least one byte; nothing for anything else.
std::optional<RangeAsk> ParseRangeAsk(const void* message, std::size_t size, std::uint64_t fileSize);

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
