// Where a file ends by its own format, on hostile bytes: the text-end
// tracker of every format fed the input in pieces of every size the first
// byte picks (the end it reports must lie in the bytes fed, and must be the
// same whatever the pieces), and the FLAC frame walk over the input as a
// whole file (STREAMINFO from its first 34 bytes, frames from byte 34; the
// end it reports must lie within the file).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "deepscan/carvers/flac_frames.h"
#include "deepscan/carvers/text_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  for (TextEnd::Format format : {TextEnd::Format::kNone, TextEnd::Format::kXml, TextEnd::Format::kHtml,
                                 TextEnd::Format::kRtf, TextEnd::Format::kPostScript, TextEnd::Format::kDxf,
                                 TextEnd::Format::kRsaKey}) {
    std::optional<size_t> whole = TextEnd(format).Feed(bytes, n);
    if (whole && *whole > n) std::abort();
    TextEnd pieces(format);
    std::optional<size_t> inPieces;
    for (size_t at = 0; at < n && !inPieces; at += piece) {
      const size_t count = std::min(piece, n - at);
      if (std::optional<size_t> end = pieces.Feed(bytes + at, count)) {
        if (*end > count) std::abort();
        inPieces = at + *end;
      }
    }
    // A mark whose line end lies past the input waits in pieces as in one.
    if (whole != inPieces) std::abort();
  }
  if (n >= 34) {
    const FlacStreamInfo info = ParseFlacStreamInfo(bytes);
    const FlacReader read = [&](uint64_t offset, uint32_t count) {
      if (offset >= n) return std::vector<uint8_t>();
      const size_t end = static_cast<size_t>(std::min<uint64_t>(n, offset + count));
      return std::vector<uint8_t>(bytes + offset, bytes + end);
    };
    if (std::optional<uint64_t> end = FlacEndByFrames(info, 34, read); end && *end > n) std::abort();
  }
  return 0;
}
