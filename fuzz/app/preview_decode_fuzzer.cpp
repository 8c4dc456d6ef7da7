// The preview helper's decode step on arbitrary bytes, in process, with every
// back end behind it (Qt's readers, libheif, LibRaw, FreeImage) and the
// header limits on.
// Input: one byte choosing the extension hint, two giving the box, then the
// file's bytes. A camera raw is also decoded as the helper decodes a large
// one: from its first bytes (a head cut where the hint byte says), the rest
// fetched as LibRaw asks, the fetches failing past a point the box bytes say.
//
// Pictures are limited to 16 MiB of pixels here (512 MiB in the helper): a
// header that the limit allows costs its whole size in memory and time
// however short the file, and every run must stay short; what a header can
// get past the limit is found at any limit.
//
// FreeImage's formats are run up to our header checks and FreeImage's
// header reading, not through its decoders: those corrupt their heap on
// some damaged files whatever the header says (PCX's run-length data), a
// fault the helper's sandbox contains (app_preview_tests shows it with such
// files) and that would be found here again and again in place of ours.
//
// PICT is left out: FreeImage's reader loops for ever on many damaged files
// (the helper's wall-time limit ends those; app_preview_tests shows it), so
// here it would only ever report that one known hang.
#include "app/preview/decoder/preview_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kExtensions[] = {"",    "jpg", "png", "gif", "bmp", "ico", "tif", "webp",
                                            "tga", "psd", "jp2", "j2k", "exr", "hdr", "dds", "pcx",
                                            "sgi", "jxr", "svg", "dng", "heic", "ppm", "icns", "nef", "cr2"};
  static const bool limited = [] {
    qx::preview::LowerPictureByteLimit(16u << 20);
    qx::preview::StopFreeImageAtTheHeader();
    return true;
  }();
  (void)limited;
  if (size < 3) return 0;
  const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  const QSize box(16 + data[1] * 4, 16 + data[2] * 4);
  const std::uint8_t* bytes = data + 3;
  const std::size_t length = size - 3;
  qx::preview::DecodePreview(bytes, length, extension, box);
  if (qx::preview::ReadsAsItGoes(bytes, length, extension)) {
    const std::size_t head = std::min<std::size_t>(length, 64 + std::size_t{data[0]} * 97);
    const std::size_t readable = std::max<std::size_t>(head, length - std::min<std::size_t>(length, std::size_t{data[1]} * 31));
    const qx::preview::PreviewFetch fetch = [&](std::uint64_t offset, std::size_t want, std::uint8_t* into) -> std::size_t {
      if (offset >= readable) return 0;
      const std::size_t got = std::min<std::size_t>(want, readable - offset);
      std::memcpy(into, bytes + offset, got);
      return got;
    };
    qx::preview::DecodeCameraRawFrom(length, bytes, head, fetch, box);
  }
  return 0;
}
