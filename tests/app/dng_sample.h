// DNG files as cameras write them, made by the test itself from the TIFF
// writer: the first directory carries DNGVersion, UniqueCameraModel and
// ColorMatrix1 and, when a preview is asked for, is that preview (a JPEG,
// NewSubFileType 1, compression 7) with the raw data in a SubIFD; without a
// preview the first directory is the raw data itself. The raw data is an
// uncompressed 16-bit CFA strip (CFARepeatPatternDim 2 x 2, CFAPattern RGGB)
// whose red, green and blue sites hold one value each, so the developed
// picture has a known tint.
#pragma once

#include <cstdint>
#include <string>

namespace qx::test {

struct DngSample {
  int width = 640;  // the raw data's size
  int height = 480;
  std::uint16_t red = 3000, green = 1500, blue = 600;  // of a white level of 4095
  std::string previewJpeg;  // empty: no preview
  int previewWidth = 0;
  int previewHeight = 0;
};

std::string MakeDng(const DngSample& sample);

}  // namespace qx::test
