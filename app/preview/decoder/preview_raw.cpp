#include "app/preview/decoder/preview_decode_parts.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

namespace qx::preview::detail {
namespace {

// What LibRaw may allocate for one picture's raw data.
constexpr unsigned kMaxRawMemoryMb = 512;

// Camera raws: LibRaw. A raw built on TIFF is told by a DNGVersion tag in its
// first directory, else by its name (NEF, CR2, ARW and the others carry
// nothing else that says "raw"); the others by their own signatures.
std::uint32_t TiffValue(const std::uint8_t* bytes, std::size_t at, int width, bool big) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = big ? value << 8 | bytes[at + i] : value | std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

bool TiffHasDngVersion(const std::uint8_t* bytes, std::size_t size) {
  if (size < 8) return false;
  const bool big = bytes[0] == 'M';
  const std::uint32_t first = TiffValue(bytes, 4, 4, big);
  if (first < 8 || first > size - 2) return false;
  const std::uint32_t count = TiffValue(bytes, first, 2, big);
  for (std::uint32_t i = 0; i < count && first + 2 + 12ull * (i + 1) <= size; ++i)
    if (TiffValue(bytes, first + 2 + 12 * i, 2, big) == 50706) return true;
  return false;
}

bool IsTiffRawExtension(const std::string& extension) {
  for (const char* raw : {"dng", "nef", "nrw", "cr2", "arw", "srf", "sr2", "pef", "3fr", "erf", "kdc", "dcr", "mef",
                          "mos", "iiq", "rwl", "srw", "fff", "raw", "k25"})
    if (extension == raw) return true;
  return false;
}

}  // namespace

bool IsCameraRaw(const std::uint8_t* bytes, std::size_t size, const std::string& extension) {
  const bool tiff = StartsWith(bytes, size, "II*\0") || StartsWith(bytes, size, std::string_view("MM\0*", 4));
  if (tiff) return TiffHasDngVersion(bytes, size) || IsTiffRawExtension(extension);
  return StartsWith(bytes, size, "FUJIFILMCCD-RAW") ||                                    // RAF
         StartsWith(bytes, size, "IIRO") || StartsWith(bytes, size, "IIRS") ||              // ORF
         StartsWith(bytes, size, "MMOR") || StartsWith(bytes, size, std::string_view("IIU\0", 4)) ||  // RW2
         StartsWith(bytes, size, "HEAPCCDR", 6) ||                                          // CRW
         (StartsWith(bytes, size, "ftypcrx ", 4)) ||                                        // CR3
         StartsWith(bytes, size, "FOVb") ||                                                 // X3F
         StartsWith(bytes, size, std::string_view("\0MRM", 4));                             // MRW
}

DecodedPicture DecodeCameraRaw(const std::uint8_t* bytes, std::size_t size, QSize box) {
  // LibRaw's state is large: on the heap, never the stack.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  libraw_output_params_t& params = raw->imgdata.params;
  params.max_raw_memory_mb = kMaxRawMemoryMb;
  if (raw->open_buffer(const_cast<std::uint8_t*>(bytes), size) != LIBRAW_SUCCESS) return Failed("LibRaw could not read the file");
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (!SizeAllowed(sizes.raw_width, sizes.raw_height) || !SizeAllowed(sizes.width, sizes.height))
    return Failed("the raw's header asks for too large a picture");
  // The preview most cameras store, when it is large enough for the box:
  // a JPEG is decoded by Qt straight at the box's size.
  const QSize target = FitDown(QSize(sizes.width, sizes.height), box);
  const libraw_thumbnail_t& thumbnail = raw->imgdata.thumbnail;
  if (thumbnail.tlength > 0 && raw->unpack_thumb() == LIBRAW_SUCCESS && thumbnail.thumb != nullptr) {
    const bool largeEnough = std::max<int>(thumbnail.twidth, thumbnail.theight) >= std::max(target.width(), target.height()) ||
                             std::max<int>(thumbnail.twidth, thumbnail.theight) >= 1024 ||
                             (thumbnail.twidth == 0 && thumbnail.theight == 0);
    if (largeEnough && thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG) {
      DecodedPicture picture =
          DecodeWithQt(reinterpret_cast<const std::uint8_t*>(thumbnail.thumb), thumbnail.tlength, "jpeg", box);
      if (!picture.image.isNull()) return picture;
    } else if (largeEnough && thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP && thumbnail.tcolors == 3 &&
               SizeAllowed(thumbnail.twidth, thumbnail.theight) &&
               std::uint64_t{thumbnail.twidth} * thumbnail.theight * 3 <= thumbnail.tlength) {
      const QImage image(reinterpret_cast<const uchar*>(thumbnail.thumb), thumbnail.twidth, thumbnail.theight,
                         thumbnail.twidth * 3, QImage::Format_RGB888);
      return Finish(image.copy(), box);
    }
  }
  // Else the raw data itself at half size: a quarter of the pixels, no
  // interpolation, within LibRaw's memory bound. Raw data packs a pixel into
  // a byte or two, and lossless coding no more than a few to one: a header
  // that asks for sixteen times as many pixels as the file has bytes lies,
  // and developing it would only spend the time and memory it asks for.
  if (std::uint64_t{sizes.raw_width} * sizes.raw_height > std::uint64_t{size} * 16)
    return Failed("the raw's header asks for more pixels than the file can hold");
  params.half_size = 1;
  params.use_camera_wb = 1;
  params.output_bps = 8;
  if (raw->unpack() != LIBRAW_SUCCESS) return Failed("LibRaw could not unpack the raw data");
  if (raw->dcraw_process() != LIBRAW_SUCCESS) return Failed("LibRaw could not develop the raw data");
  int error = 0;
  libraw_processed_image_t* developed = raw->dcraw_make_mem_image(&error);
  if (developed == nullptr) return Failed("LibRaw gave no picture");
  QImage image;
  if (developed->type == LIBRAW_IMAGE_BITMAP && developed->colors == 3 && developed->bits == 8 &&
      SizeAllowed(developed->width, developed->height) &&
      std::uint64_t{developed->width} * developed->height * 3 <= developed->data_size) {
    image = QImage(developed->data, developed->width, developed->height, developed->width * 3, QImage::Format_RGB888)
                .copy();
  }
  LibRaw::dcraw_clear_mem(developed);
  if (image.isNull()) return Failed("LibRaw gave a picture of another form");
  return Finish(std::move(image), box);
}

}  // namespace qx::preview::detail
