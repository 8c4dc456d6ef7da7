// Pictures that markup names by file ("file=" images, "file:" backgrounds).
//
// Thread-safe: no state.
#pragma once

#include <QImage>
#include <QString>

namespace qx {

inline constexpr long long kMaxHtmlPictureFileBytes = 16ll << 20;

// The picture in a regular file of at most 16 MiB; a null image for anything
// else (a FIFO, a device, a folder, a missing or undecodable file). Never
// blocks on what the path names.
QImage LoadHtmlPictureFile(const QString& path);

}  // namespace qx
