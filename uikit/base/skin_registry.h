// The skin's images by resource id. A "PNG" id is ":/png/<id>.png", a bitmap
// id ":/bmp/<id>.png" (both compiled in from uikit/assets). One registry
// serves every button, tree and window; images are decoded once, on first
// use, and kept as stored and premultiplied (windows opened again and again
// never decode a picture twice). Tests put synthetic images in place of ids
// (`ScopedSkinImage`), so controls can be probed pixel by pixel.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <map>

namespace qx {

class SkinRegistry {
 public:
  static SkinRegistry& Shared();

  // The premultiplied image of an id (PNG first, then bitmap); a null image
  // when there is neither. The reference stays valid until the id is
  // overridden or the cache cleared.
  const QImage& Png(int id);
  // The image of an id as stored, without premultiplication (tiled bitmaps,
  // the scroll skin, masked image lists).
  QImage Source(int id) const;
  // The path an id is compiled in at, or an empty string.
  static QString ResourcePath(int id);

  void SetOverride(int id, const QImage& image);
  void RemoveOverride(int id);

 private:
  SkinRegistry();
  std::map<int, QImage> overrides_;
  mutable std::map<int, QImage> decoded_;  // as stored
  std::map<int, QImage> premultiplied_;
};

// Puts a synthetic image in place of an id for one scope.
class ScopedSkinImage {
 public:
  ScopedSkinImage(int id, const QImage& image) : id_(id) { SkinRegistry::Shared().SetOverride(id, image); }
  ~ScopedSkinImage() { SkinRegistry::Shared().RemoveOverride(id_); }
  ScopedSkinImage(const ScopedSkinImage&) = delete;
  ScopedSkinImage& operator=(const ScopedSkinImage&) = delete;

 private:
  int id_;
};

// Each colour byte c of a pixel whose alpha a is not 255 becomes
// (c x a + 127) / 255; the result is ARGB32_Premultiplied.
QImage PremultiplyImage(const QImage& image);

// Loads the image of `id` into `image`, premultiplied when asked. `module`
// has no meaning here (every image is compiled into the program). False, with
// `image` left null, when the id has neither a PNG nor a bitmap.
bool LoadPngResourceImage(QImage& image, int id, const void* module, bool premultiply);

}  // namespace qx
