// JPEG samples: marker segments of every size class, an Exif block whose name
// tag becomes the file's name, and a segment header that straddles blocks in
// any plant at a block boundary.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/jpeg_builder.h"

namespace qx::test {

std::vector<CarverSample> JpegSamples(uint64_t seed) {
  std::vector<CarverSample> samples;
  const size_t shift = seed % 7;
  {
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, 18).Padding(0xDB, 67 + shift).ScanAndEnd(2500 + 131 * shift, seed);
    samples.push_back({"baseline", "jpg", jpeg.bytes(), {}});
  }
  {
    // A marker header that starts 2 bytes before the second block boundary.
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, 1022 - 2).Padding(0xDB, 300).ScanAndEnd(9000 + shift, seed + 1);
    samples.push_back({"header across a block boundary", "jpg", jpeg.bytes(), {}});
  }
  {
    JpegBuilder jpeg;
    jpeg.Segment(0xE1, ExifPayload({AsciiEntry(0x010E, "/Trip/Beach" + std::to_string(seed % 10) + ".JPG")},
                                   seed % 2))
        .Padding(0xDB, 200)
        .ScanAndEnd(70000 + 17 * shift, seed + 2);  // longer than a 64 KiB chunk
    samples.push_back({"Exif name, longer than a chunk", "jpg", jpeg.bytes(), {}});
  }
  return samples;
}

}  // namespace qx::test
