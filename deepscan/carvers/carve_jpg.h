// CDeepJPG: carves JPEG pictures. A picture starts at a block whose first two
// bytes are FF D8; the carve walks the marker segments by their lengths,
// switches to a byte scan at the start of scan (FF DA) and ends at the first
// FF D9 of the entropy-coded data. An APP1 Exif block is read on the way for
// the picture's pixel size and a name from its text tags.
//
// Resume: the saved form holds the 4 marker bytes, the scan-data flag and the
// pixel size, not the position of the next marker nor the Exif byte order.
// The position follows from `size` at the first block fed after a load; the
// byte order is only needed while an Exif block is read, which never spans a
// save.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

// The end of entropy-coded data: the first FF D9 in `bytes`, where `previous`
// is the byte fed before them (so a marker split between two calls counts).
// Returns the bytes up to and including the D9, or nothing, and then
// `previous` holds the last byte. The JPEG 2000 codestream ends the same way.
std::optional<int64_t> FindJpegEndMarker(const uint8_t* bytes, int64_t length, uint8_t& previous);

class CDeepJPG : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepJPG)

  // Walks the image file directory at `offset` of the Exif TIFF block and the
  // directories it points to, collecting the pixel size and a name. Bounded:
  // each directory is visited once, only forward offsets are followed, and the
  // walk stops after a fixed number of directories or nesting levels.
  void ParseExifIfd(uint32_t offset, const uint8_t* tiff, uint32_t length);

  uint8_t markerBytes[4] = {0, 0, 0, 0};
  int64_t nextMarkerOffset = 0;  // see GatherHeader
  bool inScanData = false;
  bool exifBigEndian = false;
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;

 private:
  void ScanEntropyData(const uint8_t* bytes, int64_t length);
  void EndPicture();
  void ReadExif(uint64_t segmentStart, uint32_t segmentLength);
  void WalkIfd(uint32_t offset, const uint8_t* tiff, uint32_t length, BoundedWalk& walk);
  void WalkChildIfd(uint32_t offset, const uint8_t* tiff, uint32_t length, BoundedWalk& walk);
  void TakeNameTag(uint16_t tag, uint32_t valueOffset, uint32_t dataLength, const uint8_t* entry,
                   const uint8_t* tiff, uint32_t length);

  // Set by a load: the saved form has no marker offset, so the first block fed
  // after a resume recomputes it from the size already walked.
  bool markerOffsetFromSize_ = false;
};

}  // namespace qx
