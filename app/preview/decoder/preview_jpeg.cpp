// JPEG pictures through libjpeg-turbo itself (the library Qt's JPEG reader
// runs on): decoded straight at a reduced scale that still covers the
// picture's place in the box, in the pixel layout the preview sends, and
// averaged down to that place while the rows come out. Most of a large
// photo's decode is reading its entropy-coded data, which no scale spares;
// what this path spares is everything after it (a conversion pass, the
// picture held whole at its decoded size, a separate scaling pass).
#include "app/preview/decoder/preview_decode_parts.h"
#include "app/preview/decoder/preview_resample.h"

#include <QtGlobal>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>

#include <jpeglib.h>

namespace qx::preview::detail {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the decode with the library's message.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (damaged entropy data, a missing end) leave the decode going, as
// Qt's reader does: whatever of the picture is readable is shown.
void OnJpegMessage(j_common_ptr, int) {}

// A progressive JPEG may hold any number of scans, each a pass over the
// whole picture: a hostile one with millions of them would keep the decoder
// busy until its deadline. Real files have a few dozen at most.
constexpr int kMostScans = 1000;

void LimitScans(j_common_ptr common) {
  if (common->is_decompressor) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMostScans) {
      auto* errors = reinterpret_cast<JpegErrors*>(common->err);
      std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMostScans);
      std::longjmp(errors->jump, 1);
    }
  }
}

// The byte order of a QImage ARGB32 pixel in memory.
constexpr J_COLOR_SPACE kArgb32Layout = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Everything the decode keeps across libjpeg's calls lives here, outside the
// function that holds the jump target: a jump back over a C++ object with a
// destructor would skip it.
struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  QImage picture;
  std::unique_ptr<AreaResampler> resampler;
  std::string failure;
  bool leaveToQt = false;
};

// Chooses the scale and decodes; false with `decode.failure` (or
// `decode.leaveToQt`) set when there is no picture. No object with a
// destructor lives in this frame while libjpeg runs.
bool RunJpeg(JpegDecode& decode, const std::uint8_t* bytes, std::size_t size, QSize box) {
  jpeg_decompress_struct& info = decode.info;
  if (setjmp(decode.errors.jump)) {
    decode.failure = decode.errors.message;
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &decode.progress;
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    decode.failure = "the JPEG has no picture";
    return false;
  }
  if (!SizeAllowed(info.image_width, info.image_height)) {
    decode.failure =
        "the header asks for " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height);
    return false;
  }
  // CMYK and YCCK (with Adobe's inverted inks) and anything stranger stay
  // with Qt's reader, which knows them.
  if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
      info.jpeg_color_space != JCS_RGB) {
    decode.leaveToQt = true;
    return false;
  }
  const QSize whole(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
  const QSize target = FitDown(whole, box);
  info.out_color_space = kArgb32Layout;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  // The smallest of 1/8, 1/4, 1/2 and 1 that still covers the picture's
  // place: libjpeg-turbo has vector code for these scales' inverse DCTs
  // only, and the others' plain code costs more than the larger picture
  // they spare (a photo's 3/8 decode took longer than its 1/2, 5/8 and 6/8
  // longer than the whole).
  info.scale_denom = 8;
  for (unsigned eighths = 1; eighths <= 8; eighths *= 2) {
    info.scale_num = eighths;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= static_cast<JDIMENSION>(target.width()) &&
        info.output_height >= static_cast<JDIMENSION>(target.height()))
      break;
  }
  jpeg_start_decompress(&info);
  const QSize decoded(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  if (info.output_components != 4 || decoded.width() < target.width() || decoded.height() < target.height()) {
    decode.failure = "libjpeg decodes the picture in another layout";
    return false;
  }
  decode.picture = QImage(target, QImage::Format_ARGB32_Premultiplied);
  if (decode.picture.isNull()) {
    decode.failure = "no memory for the picture";
    return false;
  }
  // Opaque pixels (alpha 0xFF) are their own premultiplied form.
  if (decoded == target) {
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = decode.picture.scanLine(static_cast<int>(info.output_scanline));
      if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
  } else {
    decode.resampler = std::make_unique<AreaResampler>(decoded, &decode.picture);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = decode.resampler->NextRow();
      if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
      decode.resampler->PushRow();
    }
  }
  if (info.output_scanline < info.output_height) {
    decode.failure = "libjpeg stopped before the last row";
    return false;
  }
  return true;
}

}  // namespace

std::optional<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size, QSize box) {
  JpegDecode decode;
  decode.info.err = jpeg_std_error(&decode.errors.manager);
  decode.errors.manager.error_exit = OnJpegError;
  decode.errors.manager.emit_message = OnJpegMessage;
  decode.progress.progress_monitor = LimitScans;
  const bool decoded = RunJpeg(decode, bytes, size, box);
  jpeg_destroy_decompress(&decode.info);
  if (decode.leaveToQt) return std::nullopt;
  if (!decoded) return Failed("libjpeg: " + decode.failure);
  return DecodedPicture{std::move(decode.picture), {}};
}

}  // namespace qx::preview::detail
