// What the decode library's back ends share, for the ones that live in files
// of their own (LibRaw's headers cannot meet FreeImage's in one file: both
// declare INT64). Internal to the decode library.
#pragma once

#include "app/preview/decoder/preview_decode.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

namespace qx::preview::detail {

// Within the side and pixel limits, and not empty.
bool SizeAllowed(std::uint64_t width, std::uint64_t height);
bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view magic, std::size_t at = 0);
DecodedPicture Failed(std::string why);
// The picture scaled down to the box and made premultiplied ARGB32.
DecodedPicture Finish(QImage image, QSize box);
// A Qt reader with the format named, the allocation limit and, for a JPEG,
// the decode straight at the box's size.
DecodedPicture DecodeWithQt(const std::uint8_t* bytes, std::size_t size, const QByteArray& format, QSize box);

// A JPEG through libjpeg-turbo itself (preview_jpeg.cpp), scaled down to
// the box as it is decoded; nothing when Qt's reader is to have it instead
// (CMYK and YCCK pictures).
std::optional<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size, QSize box);

// Camera raws (preview_raw.cpp): told by their bytes, and by the extension
// only for raws built on TIFF without a DNGVersion tag.
bool IsCameraRaw(const std::uint8_t* bytes, std::size_t size, const std::string& extension);
DecodedPicture DecodeCameraRaw(const std::uint8_t* bytes, std::size_t size, QSize box);
DecodedPicture DecodeCameraRawFrom(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize,
                                   const PreviewFetch& fetch, QSize box);

}  // namespace qx::preview::detail
