// The preview helper's decode step on arbitrary bytes, in process, with every
// back end behind it (Qt's readers, libheif, LibRaw, FreeImage) and the
// header limits on.
// Input: one byte choosing the extension hint, two giving the box, then the
// file's bytes.
//
// PICT is left out: FreeImage's reader loops for ever on many damaged files
// (the helper's wall-time limit ends those; app_preview_tests shows it), so
// here it would only ever report that one known hang.
#include "app/preview/decoder/preview_decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kExtensions[] = {"",    "jpg", "png", "gif", "bmp", "ico", "tif", "webp",
                                            "tga", "psd", "jp2", "j2k", "exr", "hdr", "dds", "pcx",
                                            "sgi", "jxr", "svg", "dng", "heic", "ppm", "icns", "nef", "cr2"};
  if (size < 3) return 0;
  const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  const QSize box(16 + data[1] * 4, 16 + data[2] * 4);
  qx::preview::DecodePreview(data + 3, size - 3, extension, box);
  return 0;
}
