// QX's reading of the preview helper's answer and range asks (and the
// helper's reading of a request): they come from a process that parsed
// hostile bytes.
// Input: one byte of flags, two giving the box, 16 bytes of reply message,
// then the contents of the pixels' memfd.
#include "app/preview/decoder/preview_protocol.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3 + sizeof(qx::preview::PreviewReply);
  if (size < kHead) return 0;
  const std::uint8_t flags = data[0];
  const QSize box(1 + data[1] * 4, 1 + data[2] * 4);
  qx::preview::ParsePreviewRequest(data + 3, size - 3);
  // A range ask inside a file whose size the box bytes give.
  const std::uint64_t fileSize = std::uint64_t{data[1]} << 12 | data[2];
  if (const auto ask = qx::preview::ParseRangeAsk(data + 3, sizeof(qx::preview::RangeAsk), fileSize))
    if (ask->length == 0 || ask->offset >= fileSize || ask->length > fileSize - ask->offset) __builtin_trap();
  int fd = -1;
  if (!(flags & 1)) {
    fd = memfd_create("fuzz-pixels", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const std::uint8_t* pixels = data + kHead;
    std::size_t left = size - kHead;
    while (left > 0) {
      const ssize_t put = write(fd, pixels, left);
      if (put <= 0) break;
      pixels += put;
      left -= static_cast<std::size_t>(put);
    }
  }
  const QImage image = qx::preview::ReadPreviewReply(data + 3, (flags & 2) ? 15 : sizeof(qx::preview::PreviewReply), fd, box);
  if (!image.isNull() && (image.width() > box.width() || image.height() > box.height())) __builtin_trap();
  if (fd >= 0) close(fd);
  return 0;
}
