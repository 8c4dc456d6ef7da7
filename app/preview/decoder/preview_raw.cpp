#include "app/preview/decoder/preview_decode_parts.h"

#include <libraw/libraw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <cstring>
#include <memory>
#include <vector>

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

namespace {

// LibRaw's in-memory stream over a buffer the size of the file that is filled
// as LibRaw reads: each read first fetches the blocks it touches that have
// not arrived yet, neighbouring ones in one fetch. The file ends, for
// LibRaw, at the first byte that could not be fetched.
class FetchingStream : public LibRaw_buffer_datastream {
 public:
  static constexpr std::size_t kBlock = 1u << 20;

  // `buffer` holds `size` + 1 bytes (the last a NUL that ends LibRaw's
  // text scans) and outlives the stream.
  FetchingStream(std::uint8_t* buffer, std::uint64_t size, const std::uint8_t* head, std::size_t headSize,
                 const PreviewFetch& fetch)
      : LibRaw_buffer_datastream(buffer, static_cast<std::size_t>(size)),
        buffer_(buffer),
        size_(size),
        fetch_(fetch),
        fetched_(static_cast<std::size_t>((size + kBlock - 1) / kBlock), false) {
    headSize = static_cast<std::size_t>(std::min<std::uint64_t>(headSize, size));
    Populate(0, headSize);
    std::memcpy(buffer_, head, headSize);
    buffer_[size_] = 0;
    for (std::size_t block = 0; (block + 1) * kBlock <= headSize; ++block) fetched_[block] = true;
    if (headSize == size_)
      std::fill(fetched_.begin(), fetched_.end(), true);
  }

  // Past the first byte that could not be fetched the file ends, as it
  // does for the decoders that read it whole.
  int read(void* ptr, size_t sz, size_t nmemb) override {
    std::uint64_t bytes = 0;
    Ensure(tell(), __builtin_mul_overflow(sz, nmemb, &bytes) ? size_ : bytes);
    const std::uint64_t left = Left();
    if (sz > 0 && bytes > left) nmemb = static_cast<size_t>(left / sz);
    return LibRaw_buffer_datastream::read(ptr, sz, nmemb);
  }
  int get_char() override {
    Ensure(tell(), 1);
    return Left() == 0 ? -1 : LibRaw_buffer_datastream::get_char();
  }
  char* gets(char* s, int sz) override {
    Ensure(tell(), sz > 0 ? static_cast<std::uint64_t>(sz) : 0);
    if (sz > 0 && static_cast<std::uint64_t>(sz) > Left()) sz = static_cast<int>(Left());
    return sz <= 0 ? nullptr : LibRaw_buffer_datastream::gets(s, sz);
  }
  int eof() override { return Left() == 0; }
  // Text scans and the JPEG and JPEG 2000 sources read on to wherever
  // their data ends: everything after the position is fetched first.
  int scanf_one(const char* fmt, void* val) override {
    Ensure(tell(), size_);
    return LibRaw_buffer_datastream::scanf_one(fmt, val);
  }
  int jpeg_src(void* jpegdata) override {
    Ensure(tell(), size_);
    return LibRaw_buffer_datastream::jpeg_src(jpegdata);
  }
  void* make_jas_stream() override {
    Ensure(0, size_);
    return LibRaw_buffer_datastream::make_jas_stream();
  }

 private:
  // The buffer's pages for a range about to be filled, made in one call
  // instead of a fault per page (a hint: failing costs only the faults).
  void Populate(std::uint64_t start, std::uint64_t bytes) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(buffer_ + start) / page * page;
    const auto to = reinterpret_cast<std::uintptr_t>(buffer_ + start + bytes);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  std::uint64_t Left() {
    const INT64 at = tell();
    return at < 0 || static_cast<std::uint64_t>(at) >= readableEnd_ ? 0 : readableEnd_ - static_cast<std::uint64_t>(at);
  }
  void Ensure(INT64 position, std::uint64_t length) {
    if (position < 0 || static_cast<std::uint64_t>(position) >= size_ || length == 0) return;
    const std::uint64_t from = static_cast<std::uint64_t>(position);
    const std::uint64_t to = from + std::min(length, size_ - from);
    std::size_t block = static_cast<std::size_t>(from / kBlock);
    const std::size_t last = static_cast<std::size_t>((to - 1) / kBlock);
    while (block <= last) {
      if (fetched_[block]) {
        ++block;
        continue;
      }
      std::size_t end = block;
      while (end <= last && !fetched_[end]) ++end;
      const std::uint64_t start = std::uint64_t{block} * kBlock;
      const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{end} * kBlock, size_) - start;
      Populate(start, bytes);
      const std::size_t got = std::min<std::size_t>(fetch_ ? fetch_(start, static_cast<std::size_t>(bytes), buffer_ + start) : 0,
                                                    static_cast<std::size_t>(bytes));
      std::memset(buffer_ + start + got, 0, static_cast<std::size_t>(bytes - got));
      if (got < bytes) readableEnd_ = std::min(readableEnd_, start + got);
      for (std::size_t b = block; b < end; ++b) fetched_[b] = true;
      block = end;
    }
  }

  std::uint8_t* buffer_;
  std::uint64_t size_;
  std::uint64_t readableEnd_ = size_;
  const PreviewFetch& fetch_;
  std::vector<bool> fetched_;
};

DecodedPicture DecodeOpened(LibRaw& rawRef, std::uint64_t size, QSize box);

}  // namespace

DecodedPicture DecodeCameraRaw(const std::uint8_t* bytes, std::size_t size, QSize box) {
  // LibRaw's state is large: on the heap, never the stack.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
  if (raw->open_buffer(const_cast<std::uint8_t*>(bytes), size) != LIBRAW_SUCCESS) return Failed("LibRaw could not read the file");
  return DecodeOpened(*raw, size, box);
}

DecodedPicture DecodeCameraRawFrom(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize,
                                   const PreviewFetch& fetch, QSize box) {
  if (fileSize == 0 || head == nullptr || fileSize > (std::uint64_t{1} << 40)) return Failed("the file is empty");
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(fileSize) + 1]);
  if (!buffer) return Failed("no memory for the raw");
  FetchingStream stream(buffer.get(), fileSize, head, headSize, fetch);
  // Declared after the stream, so that it goes first: it reads through it.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
  if (raw->open_datastream(&stream) != LIBRAW_SUCCESS) return Failed("LibRaw could not read the file");
  return DecodeOpened(*raw, fileSize, box);
}

namespace {

DecodedPicture DecodeOpened(LibRaw& rawRef, std::uint64_t size, QSize box) {
  LibRaw* raw = &rawRef;
  libraw_output_params_t& params = raw->imgdata.params;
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
  if (std::uint64_t{sizes.raw_width} * sizes.raw_height > size * 16)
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

}  // namespace

}  // namespace qx::preview::detail

namespace qx::preview {

bool ReadsAsItGoes(const std::uint8_t* head, std::size_t headSize, std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head != nullptr && detail::IsCameraRaw(head, headSize, lower);
}

DecodedPicture DecodeCameraRawFrom(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize,
                                   const PreviewFetch& fetch, QSize box) {
  PreparePreviewDecoders();
  if (box.width() <= 0 || box.height() <= 0) return detail::Failed("no room for a picture");
  return detail::DecodeCameraRawFrom(fileSize, head, headSize, fetch, box);
}

}  // namespace qx::preview
