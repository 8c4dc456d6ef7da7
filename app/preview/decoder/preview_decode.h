// The preview decoder: turns the bytes of a found file into a picture no
// larger than a box, under limits, for the helper process and its fuzz
// target. The bytes come from a damaged or foreign disk and are hostile: every
// failure (unknown format, damaged data, a header asking for too much) is a
// null picture with a reason, never a crash. Pure function, no shared state
// beyond the decoders' own; one call at a time per process (FreeImage and the
// plugins are initialised once by PreparePreviewDecoders).
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qx::preview {

// A side longer than this, or more 32-bit pixels than this many bytes, is
// refused from the header before a single pixel is decoded.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr std::uint64_t kMaxPictureBytes = 512ull << 20;

// Lowers the pixel-bytes limit for the whole process, before its first
// decode: the fuzz target's runs must each stay short, and a picture the
// limit allows costs its full size in memory however few bytes the file has.
void LowerPictureByteLimit(std::uint64_t bytes);
// Runs FreeImage's readers no further than the header checks for the whole
// process (the fuzz target): their decoders have memory faults on damaged
// files that no header check foresees (PCX's run-length data written past
// its lines), which the helper's sandbox contains and an in-process run
// would report again and again in place of faults of its own.
void StopFreeImageAtTheHeader();

struct DecodedPicture {
  QImage image;        // ARGB32 premultiplied, fits the box; null on failure
  std::string failure; // why there is no picture (for the log)
};

// Loads the image plugins and initialises the decoders, so that nothing is
// loaded after the helper has dropped its privileges.
void PreparePreviewDecoders();

// Decodes `bytes`, choosing the decoder by the first bytes and using the
// file name's extension (without the dot, any case) only where the bytes do
// not tell. The picture is scaled down (never up) to fit `box`.
DecodedPicture DecodePreview(const std::uint8_t* bytes, std::size_t size, std::string_view extension, QSize box);

// Where the rest of a file comes from when only its first bytes are at hand:
// fills `into` with up to `length` bytes from `offset` and returns how many
// arrived (fewer at the file's readable end).
using PreviewFetch = std::function<std::size_t(std::uint64_t offset, std::size_t length, std::uint8_t* into)>;

// True when the decoder reads this file as it goes (a camera raw, told by
// its first bytes and the extension) rather than whole.
bool ReadsAsItGoes(const std::uint8_t* head, std::size_t headSize, std::string_view extension);

// A camera raw of `fileSize` bytes of which `head` holds the first
// `headSize`: LibRaw reads the rest through `fetch` as it asks for it, so an
// embedded preview costs its own bytes, not the whole raw's. The file ends
// for LibRaw at the first byte that cannot be fetched. The same limits and
// choices as
// DecodePreview.
DecodedPicture DecodeCameraRawFrom(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize,
                                   const PreviewFetch& fetch, QSize box);

// The size a picture of `source` gets in `box`: its own when it fits, else
// scaled down keeping its proportions (each side at least 1).
QSize FitDown(QSize source, QSize box);

}  // namespace qx::preview
