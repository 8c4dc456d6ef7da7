// The checks the preview makes on a HEIF file before libheif decodes it
// (the walk over the items a picture is made from, heif_derivation.h), on
// arbitrary bytes and without libheif, so that every input reaches them.
// Input: the three leading bytes of preview_decode_fuzzer's inputs (its
// seeds serve here too; the third names an item walked from besides the
// file's primary item), then the file's bytes.
// Besides memory faults, a walk that lets by an item whose own canvas it
// could not read, or one beyond the limits, ends the run.
#include "app/preview/decoder/heif_boxes.h"
#include "app/preview/decoder/heif_canvas.h"
#include "app/preview/decoder/heif_derivation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using namespace qx::preview::detail;

// The item "pitm" names.
std::optional<std::uint32_t> PrimaryItem(HeifBytes file) {
  const std::optional<HeifBytes> metaPayload = FirstHeifBox(file, "meta");
  if (!metaPayload) return std::nullopt;
  const std::optional<HeifFullBoxView> meta = HeifFullBoxOf(*metaPayload);
  if (!meta) return std::nullopt;
  const std::optional<HeifBytes> pitmPayload = FirstHeifBox(meta->rest, "pitm");
  if (!pitmPayload) return std::nullopt;
  const std::optional<HeifFullBoxView> pitm = HeifFullBoxOf(*pitmPayload);
  if (!pitm) return std::nullopt;
  HeifFieldReader fields(pitm->rest);
  const std::uint64_t id = fields.Read(pitm->version == 0 ? 2 : 4);
  if (fields.failed()) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

bool Within(const HeifLimits& limits, std::uint64_t width, std::uint64_t height) {
  return width != 0 && height != 0 && width <= limits.maxSide && height <= limits.maxSide &&
         width * height * 4 <= limits.maxPixelBytes;
}

void Walk(const std::uint8_t* bytes, std::size_t size, std::uint32_t item) {
  // The helper's limits, and the fuzz build's lower ones.
  for (const HeifLimits limits : {HeifLimits{65535, 512u << 20}, HeifLimits{65535, 16u << 20}}) {
    if (CheckHeifDerivation(bytes, size, item, limits)) continue;
    const HeifCanvas canvas = HeifCanvasOf(bytes, size, item);
    if (canvas.kind == HeifCanvas::Kind::kUnreadable) std::abort();
    if (canvas.kind == HeifCanvas::Kind::kCanvas && !Within(limits, canvas.width, canvas.height)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t* bytes = data + 3;
  const std::size_t length = size - 3;
  if (const std::optional<std::uint32_t> primary = PrimaryItem({bytes, length})) Walk(bytes, length, *primary);
  Walk(bytes, length, data[2]);
  return 0;
}
