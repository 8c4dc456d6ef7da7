/*
 * Serves skin images through layered lookups. Source answers an override first, then the decoded
 * cache, and reads the compiled-in resource only on a miss; Png keeps premultiplied copies of what
 * Source answers. Because those copies are derived, each change of an override must drop the copy
 * for that id.
 */
#include "uikit/base/skin_registry.h"

#include <QFile>

// The compiled-in skin of a static library needs its registration called by
// hand; it lives at file scope because the macro declares a global function.
static void RegisterSkinResources() { Q_INIT_RESOURCE(skin); }

namespace qx {

SkinRegistry::SkinRegistry() { RegisterSkinResources(); }

SkinRegistry& SkinRegistry::Shared() {
  static SkinRegistry registry;
  return registry;
}

QString SkinRegistry::ResourcePath(int id) {
  const QString png = QStringLiteral(":/png/%1.png").arg(id);
  if (QFile::exists(png)) return png;
  const QString bmp = QStringLiteral(":/bmp/%1.png").arg(id);
  if (QFile::exists(bmp)) return bmp;
  return QString();
}

QImage SkinRegistry::Source(int id) const {
  const auto found = overrides_.find(id);
  if (found != overrides_.end()) return found->second;
  auto decoded = decoded_.find(id);
  if (decoded == decoded_.end()) {
    // A missing id is stored as a null image, so its paths are looked up only once.
    const QString path = ResourcePath(id);
    decoded = decoded_.emplace(id, path.isEmpty() ? QImage() : QImage(path)).first;
  }
  return decoded->second;
}

const QImage& SkinRegistry::Png(int id) {
  auto cached = premultiplied_.find(id);
  if (cached == premultiplied_.end()) {
    cached = premultiplied_.emplace(id, PremultiplyImage(Source(id))).first;
  }
  // Map nodes do not move, so adding other ids leaves this reference valid.
  return cached->second;
}

void SkinRegistry::SetOverride(int id, const QImage& image) {
  overrides_[id] = image;
  premultiplied_.erase(id);
}

void SkinRegistry::RemoveOverride(int id) {
  // The decoded image was never replaced, so the stored picture returns without another decode.
  overrides_.erase(id);
  premultiplied_.erase(id);
}

QImage PremultiplyImage(const QImage& image) {
  if (image.isNull()) return QImage();
  QImage straight = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < straight.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(straight.scanLine(y));
    for (int x = 0; x < straight.width(); ++x) {
      const uint32_t pixel = row[x];
      const uint32_t alpha = pixel >> 24;
      if (alpha == 255) continue;
      // Adding 127 rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. The
      // result never exceeds alpha, as the premultiplied format requires.
      const uint32_t red = (((pixel >> 16) & 0xFF) * alpha + 127) / 255;
      const uint32_t green = (((pixel >> 8) & 0xFF) * alpha + 127) / 255;
      const uint32_t blue = ((pixel & 0xFF) * alpha + 127) / 255;
      row[x] = (alpha << 24) | (red << 16) | (green << 8) | blue;
    }
  }
  // Only the format label changes; convertToFormat would multiply the colours a second time.
  straight.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return straight;
}

bool LoadPngResourceImage(QImage& image, int id, const void* /*module*/, bool premultiply) {
  const QImage source = SkinRegistry::Shared().Source(id);
  if (source.isNull()) {
    image = QImage();
    return false;
  }
  // Builds a fresh image for the caller instead of using the cache behind Png.
  image = premultiply ? PremultiplyImage(source) : source.convertToFormat(QImage::Format_ARGB32);
  return true;
}

}  // namespace qx
