/*
 * Finds one item's canvas by querying the "meta" box with a one-entry facts map.
 */
#include "app/preview/decoder/heif_canvas.h"

#include "app/preview/decoder/heif_meta.h"

namespace qx::preview::detail {

HeifCanvas HeifCanvasOf(const std::uint8_t* bytes, std::size_t size, std::uint32_t itemId) {
  const std::optional<HeifMeta> meta = HeifMeta::Find(bytes, size);
  if (!meta) return HeifCanvas{};
  // Describe fills only ids already keyed; an unlisted one keeps an empty type, giving kCoded.
  HeifItemFactsById items{{itemId, {}}};
  meta->Describe(items);
  return meta->CanvasOf(items[itemId]);
}

}  // namespace qx::preview::detail
