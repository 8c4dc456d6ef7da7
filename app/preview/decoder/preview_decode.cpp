#include "app/preview/decoder/preview_decode.h"
#include "app/preview/decoder/heif_derivation.h"
#include "app/preview/decoder/preview_decode_parts.h"
#include "common/byte_order.h"

#include <FreeImage.h>
#include <libheif/heif.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace qx::preview {
namespace {

std::uint64_t pictureByteLimit = kMaxPictureBytes;
bool freeImageHeadersOnly = false;

bool SizeAllowed(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  if (width > kMaxPictureSide || height > kMaxPictureSide) return false;
  return width * height * 4 <= pictureByteLimit;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view magic, std::size_t at = 0) {
  return size >= at + magic.size() && std::memcmp(bytes + at, magic.data(), magic.size()) == 0;
}

// The Qt reader for the bytes, by their signature; the extension only for
// TGA, whose header has none. Empty: not a format Qt reads for us.
QByteArray QtFormatOf(const std::uint8_t* bytes, std::size_t size, const std::string& extension) {
  if (StartsWith(bytes, size, "\xFF\xD8\xFF")) return "jpeg";
  if (StartsWith(bytes, size, "\x89PNG\r\n\x1A\n")) return "png";
  if (StartsWith(bytes, size, "GIF87a") || StartsWith(bytes, size, "GIF89a")) return "gif";
  if (StartsWith(bytes, size, "BM") && size >= 26) return "bmp";
  // An icon directory: reserved 0, type 1 (icon) or 2 (cursor), at least one
  // entry. An uncompressed TGA without a palette starts 00 00 02 00 too, but
  // its next two bytes, where the entry count would be, are zero.
  if (size >= 22 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0 &&
      (bytes[4] | bytes[5]) != 0)
    return bytes[2] == 1 ? "ico" : "cur";
  if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' && std::isspace(bytes[2])) {
    return bytes[1] == '1' || bytes[1] == '4' ? "pbm" : bytes[1] == '2' || bytes[1] == '5' ? "pgm" : "ppm";
  }
  if (StartsWith(bytes, size, "II*\0") || StartsWith(bytes, size, std::string_view("MM\0*", 4))) return "tiff";
  if (StartsWith(bytes, size, "RIFF") && StartsWith(bytes, size, "WEBP", 8)) return "webp";
  if (StartsWith(bytes, size, "icns")) return "icns";
  if (extension == "tga") return "tga";
  return {};
}

// True when the JPEG's segments lead to a scan and the file goes on to its
// end marker. libjpeg paints whatever is missing of a cut file grey without
// failing; a preview of that would pass a damaged photo off as a whole one.
bool JpegHasScan(const std::uint8_t* bytes, std::size_t size) {
  std::size_t pos = 2;
  while (pos + 1 < size) {
    if (bytes[pos] != 0xFF) return false;
    while (pos < size && bytes[pos] == 0xFF) ++pos;
    if (pos >= size) return false;
    const std::uint8_t marker = bytes[pos++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || pos + 2 > size) return false;
    const std::size_t length = (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
    if (length < 2) return false;
    if (marker == 0xDA) {
      // Entropy-coded data never holds FF D9 (a data FF is followed by 00),
      // so an end marker after the first scan means the file is whole. It is
      // looked for from the end, where a whole file has it.
      const std::size_t scan = pos + length;
      for (std::size_t at = size - 1; at > scan; --at)
        if (bytes[at] == 0xD9 && bytes[at - 1] == 0xFF) return true;
      return false;
    }
    pos += length;
  }
  return false;
}

DecodedPicture Failed(std::string why) { return DecodedPicture{QImage(), std::move(why)}; }

// Every picture leaves the decoder in one form, scaled down to the box.
DecodedPicture Finish(QImage image, QSize box) {
  if (image.isNull()) return Failed("the decoder gave no picture");
  const QSize target = FitDown(image.size(), box);
  if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Failed("the picture could not be converted");
  return DecodedPicture{std::move(image), {}};
}

// HEIF/HEIC: an ISO media file whose ftyp names a HEIF brand.
bool IsHeif(const std::uint8_t* bytes, std::size_t size) {
  if (!StartsWith(bytes, size, "ftyp", 4) || size < 12) return false;
  const std::string_view brand(reinterpret_cast<const char*>(bytes) + 8, 4);
  for (const char* known : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"})
    if (brand == known) return true;
  return false;
}

struct HeifContext {
  heif_context* context = heif_context_alloc();
  ~HeifContext() { if (context) heif_context_free(context); }
};
struct HeifHandle {
  heif_image_handle* handle = nullptr;
  ~HeifHandle() { if (handle) heif_image_handle_release(handle); }
};
struct HeifImage {
  heif_image* image = nullptr;
  ~HeifImage() { if (image) heif_image_release(image); }
};

DecodedPicture DecodeWithHeif(const std::uint8_t* bytes, std::size_t size, QSize box) {
  HeifContext context;
  if (!context.context) return Failed("libheif could not start");
  heif_context_set_maximum_image_size_limit(context.context, kMaxPictureSide);
  if (heif_context_read_from_memory_without_copy(context.context, bytes, size, nullptr).code != heif_error_Ok)
    return Failed("libheif could not read the file");
  HeifHandle primary;
  if (heif_context_get_primary_image_handle(context.context, &primary.handle).code != heif_error_Ok)
    return Failed("the HEIF file has no primary picture");
  const QSize whole(heif_image_handle_get_width(primary.handle), heif_image_handle_get_height(primary.handle));
  if (!SizeAllowed(static_cast<std::uint64_t>(std::max(0, whole.width())), static_cast<std::uint64_t>(std::max(0, whole.height()))))
    return Failed("the HEIF picture is too large");
  // A stored thumbnail at least as large as the picture will be shown
  // spares decoding the whole picture.
  const QSize target = FitDown(whole, box);
  HeifHandle thumbnail;
  heif_item_id chosenId = 0;
  const int count = heif_image_handle_get_number_of_thumbnails(primary.handle);
  if (count > 0 && count < 64) {
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary.handle, ids.data(), count);
    for (int i = 0; i < listed && !thumbnail.handle; ++i) {
      HeifHandle candidate;
      if (heif_image_handle_get_thumbnail(primary.handle, ids[static_cast<std::size_t>(i)], &candidate.handle).code != heif_error_Ok)
        continue;
      if (heif_image_handle_get_width(candidate.handle) >= target.width() &&
          heif_image_handle_get_height(candidate.handle) >= target.height()) {
        std::swap(thumbnail.handle, candidate.handle);
        chosenId = ids[static_cast<std::size_t>(i)];
      }
    }
  }
  if (!thumbnail.handle && heif_context_get_primary_image_ID(context.context, &chosenId).code != heif_error_Ok)
    return Failed("the HEIF file has no primary picture");
  heif_image_handle* chosen = thumbnail.handle ? thumbnail.handle : primary.handle;
  // A grid or an overlay is drawn on a canvas of the size its own data says,
  // allocated before any tile is decoded, and a picture may be made from
  // others (an identity of a grid, nested): every canvas and size property
  // the picture is made from is checked, not only the size the handle
  // reports.
  if (const std::optional<detail::HeifRefusal> refusal = detail::CheckHeifDerivation(
          bytes, size, chosenId, detail::HeifLimits{static_cast<std::uint64_t>(kMaxPictureSide), pictureByteLimit}))
    return Failed(refusal->Describe());
  HeifImage decoded;
  if (heif_decode_image(chosen, &decoded.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return Failed("libheif could not decode the picture");
  const int width = heif_image_get_width(decoded.image, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded.image, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.image, heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0 || stride < width * 4 || !SizeAllowed(width, height))
    return Failed("libheif gave no usable picture");
  QImage image(plane, width, height, stride, QImage::Format_RGBA8888);
  // Copied out of libheif's buffer before it is released.
  return Finish(image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), box);
}

// Where the first PNG chunk whose length runs past the end of the bytes
// begins; nothing when every chunk ends inside them. libpng skips such a
// chunk after the picture's data a piece at a time whatever the file holds
// (2 GB for a tEXt chunk of a 338-byte file: over half a minute).
std::optional<std::size_t> PngChunkPastTheEnd(const std::uint8_t* bytes, std::size_t size) {
  std::size_t at = 8;  // after the signature
  while (size - at >= 8) {
    const std::uint64_t chunkEnd = std::uint64_t{at} + 12 + LoadBe32(bytes + at);
    if (chunkEnd > size) return at;
    if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) return std::nullopt;
    at = static_cast<std::size_t>(chunkEnd);
  }
  return std::nullopt;
}

DecodedPicture DecodeWithQt(const std::uint8_t* bytes, std::size_t size, const QByteArray& format, QSize box) {
  if (format == "jpeg") {
    if (!JpegHasScan(bytes, size)) return Failed("the JPEG is cut short");
    if (std::optional<DecodedPicture> picture = detail::DecodeJpeg(bytes, size, box)) return std::move(*picture);
  }
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
  // A PNG cut short (a chunk running past its end) is read as ending there.
  if (format == "png") {
    if (const std::optional<std::size_t> cut = PngChunkPastTheEnd(bytes, size)) {
      static constexpr char kEnd[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
      data = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(*cut));
      data.append(kEnd, 12);
    }
  }
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  // Named format, no guessing: no other installed plugin (SVG, for one)
  // ever sees these bytes.
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  reader.setAllocationLimit(static_cast<int>(std::max<std::uint64_t>(pictureByteLimit >> 20, 1)));
  const QSize header = reader.size();
  if (header.isValid() && !SizeAllowed(header.width(), header.height()))
    return Failed("the header asks for " + std::to_string(header.width()) + " x " + std::to_string(header.height()));
  // A JPEG decodes straight at the box through the DCT scaling; the others
  // are scaled after decoding.
  if (header.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
    const QSize target = FitDown(header, box);
    if (target != header) reader.setScaledSize(target);
  }
  QImage image;
  if (!reader.read(&image)) return Failed("the " + format.toStdString() + " reader failed: " + reader.errorString().toStdString());
  if (!SizeAllowed(image.width(), image.height())) return Failed("the picture is too large");
  return Finish(std::move(image), box);
}

// FreeImage's formats that Qt or the other back ends read themselves, or
// that are not pictures a user would preview, stay away from it.
bool FreeImageMayRead(FREE_IMAGE_FORMAT fif) {
  switch (fif) {
    case FIF_UNKNOWN:
    case FIF_JPEG: case FIF_PNG: case FIF_GIF: case FIF_BMP: case FIF_ICO: case FIF_TIFF: case FIF_WEBP:
    case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW: case FIF_PPM: case FIF_PPMRAW:
    case FIF_RAW: case FIF_MNG: case FIF_JNG: case FIF_WBMP: case FIF_XBM: case FIF_XPM: case FIF_LBM:
      return false;
    default:
      return true;
  }
}

// A PCX header whose lines are shorter than its width says (bytes per
// line, per plane, against the width in bits) sends FreeImage's reader
// outside its buffers; so do a size running backwards and plane or depth
// values no PCX has. Lines far longer than the width needs are decoded
// whole, every one of them, whatever the file holds: a 131-byte file of
// 65,497 lines of 3 x 65,072 bytes took minutes, so the lines together may
// hold no more bytes than a picture may.
bool PcxHeaderSound(const std::uint8_t* bytes, std::size_t size) {
  if (size < 128) return false;
  const unsigned bitsPerPixel = bytes[3], planes = bytes[65];
  const std::uint16_t xMin = LoadLe16(bytes + 4), yMin = LoadLe16(bytes + 6);
  const std::uint16_t xMax = LoadLe16(bytes + 8), yMax = LoadLe16(bytes + 10);
  const std::uint16_t bytesPerLine = LoadLe16(bytes + 66);
  if (bitsPerPixel != 1 && bitsPerPixel != 2 && bitsPerPixel != 4 && bitsPerPixel != 8) return false;
  if (planes < 1 || planes > 4 || xMax < xMin || yMax < yMin) return false;
  const std::uint64_t width = std::uint64_t{xMax} - xMin + 1, height = std::uint64_t{yMax} - yMin + 1;
  return std::uint64_t{bytesPerLine} * 8 >= width * bitsPerPixel &&
         std::uint64_t{bytesPerLine} * planes * height <= pictureByteLimit;
}

struct FreeImageMemory {
  FIMEMORY* memory;
  explicit FreeImageMemory(const std::uint8_t* bytes, std::size_t size)
      : memory(FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size))) {}
  ~FreeImageMemory() { if (memory) FreeImage_CloseMemory(memory); }
};

struct FreeImageBitmap {
  FIBITMAP* bitmap;
  explicit FreeImageBitmap(FIBITMAP* b) : bitmap(b) {}
  ~FreeImageBitmap() { if (bitmap) FreeImage_Unload(bitmap); }
  FreeImageBitmap(const FreeImageBitmap&) = delete;
  FreeImageBitmap& operator=(const FreeImageBitmap&) = delete;
};

DecodedPicture DecodeWithFreeImage(const std::uint8_t* bytes, std::size_t size, const std::string& extension, QSize box) {
  if (size > 0xFFFFFFFFu) return Failed("too large for FreeImage");
  FreeImageMemory memory(bytes, size);
  if (!memory.memory) return Failed("FreeImage could not open the bytes");
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory.memory, static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF)));
  // The name decides only for formats without a signature of their own:
  // bytes that no reader recognised are not a PSD or a DDS because they are
  // called one (and FreeImage's readers do not check again).
  if (fif == FIF_UNKNOWN && !extension.empty()) {
    fif = FreeImage_GetFIFFromFilename(("x." + extension).c_str());
    if (fif != FIF_TARGA && fif != FIF_PICT) return Failed("not a picture format the preview reads");
  }
  // DDS has no header-only load: its size is checked here.
  if (fif == FIF_DDS && size >= 20) {
    if (!SizeAllowed(LoadLe32(bytes + 16), LoadLe32(bytes + 12))) return Failed("the header asks for too large a picture");
  }
  if (fif == FIF_PCX && !PcxHeaderSound(bytes, size)) return Failed("the PCX header does not hold together");
  if (!FreeImageMayRead(fif) || !FreeImage_FIFSupportsReading(fif)) return Failed("not a picture format the preview reads");
  if (FreeImage_FIFSupportsNoPixels(fif)) {
    FreeImage_SeekMemory(memory.memory, 0, SEEK_SET);
    FreeImageBitmap header(FreeImage_LoadFromMemory(fif, memory.memory, FIF_LOAD_NOPIXELS));
    if (!header.bitmap) return Failed("FreeImage could not read the header");
    if (!SizeAllowed(FreeImage_GetWidth(header.bitmap), FreeImage_GetHeight(header.bitmap)))
      return Failed("the header asks for too large a picture");
  }
  if (freeImageHeadersOnly) return Failed("FreeImage's decoders are left out in this process");
  FreeImage_SeekMemory(memory.memory, 0, SEEK_SET);
  FreeImageBitmap loaded(FreeImage_LoadFromMemory(fif, memory.memory, 0));
  if (!loaded.bitmap || !FreeImage_HasPixels(loaded.bitmap)) return Failed("FreeImage could not decode the picture");
  const unsigned width = FreeImage_GetWidth(loaded.bitmap);
  const unsigned height = FreeImage_GetHeight(loaded.bitmap);
  if (!SizeAllowed(width, height)) return Failed("the picture is too large");
  // Floating-point pictures (HDR, OpenEXR) are tone-mapped to 8 bits;
  // 16-bit channels and single-channel types are scaled linearly. 16-bit RGB
  // and RGBA go straight to the 32-bit conversion, which takes them.
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(loaded.bitmap);
  FIBITMAP* converted = nullptr;
  if (type == FIT_RGBF || type == FIT_RGBAF || type == FIT_FLOAT) converted = FreeImage_ToneMapping(loaded.bitmap, FITMO_DRAGO03);
  else if (type != FIT_BITMAP && type != FIT_RGB16 && type != FIT_RGBA16) converted = FreeImage_ConvertToStandardType(loaded.bitmap, TRUE);
  FreeImageBitmap standard(converted);
  FIBITMAP* source = standard.bitmap ? standard.bitmap : loaded.bitmap;
  if (FreeImage_GetImageType(source) != FIT_BITMAP && FreeImage_GetImageType(source) != FIT_RGB16 &&
      FreeImage_GetImageType(source) != FIT_RGBA16)
    return Failed("FreeImage could not convert the picture");
  FreeImageBitmap rgba(FreeImage_ConvertTo32Bits(source));
  if (!rgba.bitmap) return Failed("FreeImage could not convert the picture");
  if (FreeImage_IsTransparent(rgba.bitmap)) FreeImage_PreMultiplyWithAlpha(rgba.bitmap);
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Failed("no memory for the picture");
  // FreeImage stores rows bottom-up; its 32-bit pixels are B, G, R, A in
  // memory on a little-endian machine, as QImage's ARGB32 is.
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(image.scanLine(static_cast<int>(y)), FreeImage_GetScanLine(rgba.bitmap, static_cast<int>(height - 1 - y)), std::size_t{width} * 4);
  return Finish(std::move(image), box);
}

}  // namespace

namespace detail {
bool SizeAllowed(std::uint64_t width, std::uint64_t height) { return qx::preview::SizeAllowed(width, height); }
bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view magic, std::size_t at) {
  return qx::preview::StartsWith(bytes, size, magic, at);
}
DecodedPicture Failed(std::string why) { return qx::preview::Failed(std::move(why)); }
DecodedPicture Finish(QImage image, QSize box) { return qx::preview::Finish(std::move(image), box); }
DecodedPicture DecodeWithQt(const std::uint8_t* bytes, std::size_t size, const QByteArray& format, QSize box) {
  return qx::preview::DecodeWithQt(bytes, size, format, box);
}
}  // namespace detail

QSize FitDown(QSize source, QSize box) {
  if (source.width() <= 0 || source.height() <= 0 || box.width() <= 0 || box.height() <= 0) return source;
  if (source.width() <= box.width() && source.height() <= box.height()) return source;
  const std::int64_t w = source.width(), h = source.height(), W = box.width(), H = box.height();
  // Whichever side binds, the other follows the proportions.
  if (W * h <= H * w) return QSize(static_cast<int>(W), static_cast<int>(std::max<std::int64_t>(1, W * h / w)));
  return QSize(static_cast<int>(std::max<std::int64_t>(1, H * w / h)), static_cast<int>(H));
}

void LowerPictureByteLimit(std::uint64_t bytes) { pictureByteLimit = std::min(pictureByteLimit, bytes); }
void StopFreeImageAtTheHeader() { freeImageHeadersOnly = true; }

void PreparePreviewDecoders() {
  static const bool prepared = [] {
    FreeImage_Initialise(FALSE);
    heif_init(nullptr);
    // Loads every image plugin now.
    (void)QImageReader::supportedImageFormats();
    // The time zone, read once now: a raw's time stamp is made into a time
    // after the sandbox forbids opening files.
    tzset();
    return true;
  }();
  (void)prepared;
}

DecodedPicture DecodePreview(const std::uint8_t* bytes, std::size_t size, std::string_view extension, QSize box) {
  PreparePreviewDecoders();
  if (bytes == nullptr || size == 0) return Failed("the file is empty");
  if (box.width() <= 0 || box.height() <= 0) return Failed("no room for a picture");
  const std::string ext = Lower(extension);
  if (IsHeif(bytes, size)) return DecodeWithHeif(bytes, size, box);
  if (detail::IsCameraRaw(bytes, size, ext)) return detail::DecodeCameraRaw(bytes, size, box);
  const QByteArray qtFormat = QtFormatOf(bytes, size, ext);
  if (qtFormat == "tga") {
    // Qt reads only TGA 2.0 files (with the footer); the many without it go
    // to FreeImage.
    DecodedPicture picture = DecodeWithQt(bytes, size, qtFormat, box);
    return picture.image.isNull() ? DecodeWithFreeImage(bytes, size, ext, box) : picture;
  }
  if (!qtFormat.isEmpty()) return DecodeWithQt(bytes, size, qtFormat, box);
  return DecodeWithFreeImage(bytes, size, ext, box);
}

}  // namespace qx::preview
