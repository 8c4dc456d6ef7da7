/*
 * Moves the preview messages over the socket and checks each one before its values are used. Two
 * functions carry a single message with an optional descriptor, and the others build or check the
 * structs sent that way. No state is kept between calls, so what must agree is passed in: the file
 * size for a range ask, the box for a reply. The parsers copy the bytes into a local struct first,
 * so the message buffer needs no alignment.
 */
#include "app/preview/decoder/preview_protocol.h"

#include "app/preview/decoder/preview_decode.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx::preview {

// The descriptor is only lent: the kernel gives the receiver its own duplicate, and the caller
// still has to close `fd`.
ssize_t SendWithDescriptor(int socket, const void* message, std::size_t size, int fd, int flags) {
  iovec io{const_cast<void*>(message), size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted in msg_controllen.
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  ssize_t sent;
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
  // process.
  do sent = sendmsg(socket, &header, flags | MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t ReceiveWithDescriptor(int socket, void* message, std::size_t size, int flags, int* fd, bool* cut) {
  *fd = -1;
  *cut = false;
  iovec io{message, size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // Room for a few: a peer that sends more than one still has them closed.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do got = recvmsg(socket, &header, flags | MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  for (cmsghdr* rights = CMSG_FIRSTHDR(&header); rights; rights = CMSG_NXTHDR(&header, rights)) {
    if (rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS) continue;
    // The payload length gives the number of descriptors: with a 16-byte header, a cmsg_len of 24
    // means (24 - 16) / 4 = 2.
    const std::size_t count = (rights->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(rights) + i * sizeof(int), sizeof received);
      if (*fd < 0) *fd = received;
      else close(received);
    }
  }
  *cut = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  // A cut message still returns its count and may have filled `*fd`, so the caller checks `*cut`
  // too and owns the descriptor either way.
  return got;
}

std::optional<RequestFields> ParsePreviewRequest(const void* message, std::size_t size) {
  PreviewRequest request;
  if (message == nullptr || size != sizeof request) return std::nullopt;
  std::memcpy(&request, message, sizeof request);
  if (request.magic != kRequestMagic || request.reserved != 0) return std::nullopt;
  if (request.fileSize == 0 || request.fileSize > kMaxPreviewFileBytes) return std::nullopt;
  if (request.boxWidth == 0 || request.boxHeight == 0 || request.boxWidth > kMaxPictureSide ||
      request.boxHeight > kMaxPictureSide)
    return std::nullopt;
  RequestFields fields{QSize(static_cast<int>(request.boxWidth), static_cast<int>(request.boxHeight)), {},
                       request.fileSize};
  // A 16-character extension fills the field and has no NUL, hence the bound. An empty one passes.
  for (std::size_t i = 0; i < kExtensionBytes && request.extension[i] != '\0'; ++i) {
    const char c = request.extension[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    fields.extension.push_back(c);
  }
  return fields;
}

std::optional<RangeAsk> ParseRangeAsk(const void* message, std::size_t size, std::uint64_t fileSize) {
  RangeAsk ask;
  if (message == nullptr || size != sizeof ask) return std::nullopt;
  std::memcpy(&ask, message, sizeof ask);
  // The offset is tested before the subtraction, which therefore cannot wrap. In a file of 100
  // bytes, an ask at offset 90 may have length 10 but not 11.
  if (ask.magic != kRangeAskMagic || ask.length == 0 || ask.offset >= fileSize || ask.length > fileSize - ask.offset)
    return std::nullopt;
  return ask;
}

PreviewRequest MakePreviewRequest(QSize box, const std::string& extension, std::uint64_t fileSize) {
  // Zeroing sets `reserved`, which the parser requires to be 0, and pads the extension with NULs.
  PreviewRequest request{};
  request.magic = kRequestMagic;
  request.fileSize = fileSize;
  // Clamping comes before the cast, so a width of 0 or -5 is sent as 1.
  request.boxWidth = static_cast<std::uint32_t>(std::clamp(box.width(), 1, kMaxPictureSide));
  request.boxHeight = static_cast<std::uint32_t>(std::clamp(box.height(), 1, kMaxPictureSide));
  // An extension the helper would refuse is sent as none: the bytes decide.
  std::string clean;
  for (char c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A 17th character drops the whole extension instead of cutting it short. "JPG" becomes "jpg".
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) || clean.size() == kExtensionBytes) {
      clean.clear();
      break;
    }
    clean.push_back(c);
  }
  std::memcpy(request.extension, clean.data(), clean.size());
  return request;
}

QImage ReadPreviewReply(const void* message, std::size_t size, int pixelsFd, QSize box) {
  PreviewReply reply;
  if (message == nullptr || size != sizeof reply) return {};
  std::memcpy(&reply, message, sizeof reply);
  if (reply.magic != kReplyMagic || reply.status != static_cast<std::uint32_t>(ReplyStatus::kPicture)) return {};
  // The box must be positive before the casts below, where a negative side would become a huge
  // limit.
  if (reply.width == 0 || reply.height == 0 || box.width() <= 0 || box.height() <= 0) return {};
  if (reply.width > static_cast<std::uint32_t>(box.width()) || reply.height > static_cast<std::uint32_t>(box.height()))
    return {};
  if (pixelsFd < 0) return {};
  struct stat info;
  if (fstat(pixelsFd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Widened first, so the product is formed in 64 bits: 640 x 480 needs 1228800 bytes.
  const std::uint64_t expected = std::uint64_t{reply.width} * reply.height * 4;
  if (static_cast<std::uint64_t>(info.st_size) != expected) return {};
  QImage image(static_cast<int>(reply.width), static_cast<int>(reply.height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  // 32-bit rows need no padding: the picture is one block of `expected` bytes.
  if (static_cast<std::uint64_t>(image.sizeInBytes()) != expected) return {};
  auto* out = reinterpret_cast<char*>(image.bits());
  std::uint64_t done = 0;
  while (done < expected) {
    // pread leaves alone the file position, which is shared with the sender and may stand at the
    // end after writing.
    const ssize_t got = pread(pixelsFd, out + done, static_cast<std::size_t>(expected - done), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};  // shrunk under us
    done += static_cast<std::uint64_t>(got);
  }
  // A premultiplied pixel never has a colour above its alpha; a reply that
  // breaks that would paint garbage, so it is mended rather than trusted.
  // Most pictures are opaque, where no pixel can break it: one pass that
  // ands every pixel together tells them apart.
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constBits());
  const std::size_t count = static_cast<std::size_t>(expected / 4);
  std::uint32_t all[4] = {~0u, ~0u, ~0u, ~0u};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (int lane = 0; lane < 4; ++lane) all[lane] &= pixels[i + static_cast<std::size_t>(lane)];
  for (; i < count; ++i) all[0] &= pixels[i];
  // The top byte stays 0xFF only if every alpha is 0xFF; a single 0xFE clears a bit and brings on
  // the second pass.
  if ((all[0] & all[1] & all[2] & all[3]) >> 24 != 0xFF) {
    auto* px = reinterpret_cast<QRgb*>(image.bits());
    for (std::size_t at = 0; at < count; ++at) {
      const int a = qAlpha(px[at]);
      // With alpha 128, a red of 200 is lowered to 128 and a red of 90 stays.
      px[at] = qRgba(std::min(qRed(px[at]), a), std::min(qGreen(px[at]), a), std::min(qBlue(px[at]), a), a);
    }
  }
  return image;
}

}  // namespace qx::preview
