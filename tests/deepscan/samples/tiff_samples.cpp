// TIFF and camera-raw samples, made with the test-side TIFF writer: strips
// after the directory, the directory after its data, a page chain, sub-images
// through pointer tags, raw types told by make, compression and tags, and a
// RAF. Every file ends with the structure or data block the carver sizes it by.
#include "common/byte_order.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/tiff_samples.h"
#include "tests/deepscan/tiff_writer.h"

namespace qx::test {

Bytes StripsAfterDirectory(bool bigEndian, uint32_t strips, uint32_t stripBytes, uint64_t seed,
                           std::vector<TiffField> extra) {
  TiffWriter tiff(bigEndian);
  const TiffField offsets = tiff.Longs(0x0111, std::vector<uint32_t>(strips, 0));
  const TiffField counts = tiff.Longs(0x0117, std::vector<uint32_t>(strips, stripBytes));
  std::vector<TiffField> fields = {ShortField(0x0100, 64), ShortField(0x0101, static_cast<uint16_t>(strips)),
                                   ShortField(0x0102, 8),  ShortField(0x0103, 1),
                                   ShortField(0x0106, 1),  offsets,
                                   ShortField(0x0116, 1),  counts};
  fields.insert(fields.end(), extra.begin(), extra.end());
  tiff.First(tiff.Directory(fields));
  for (uint32_t i = 0; i < strips; ++i) {
    const uint32_t at = tiff.Data(SeededBytes(stripBytes, seed + i));
    tiff.Patch32(offsets.value + 4 * i, at);
  }
  return tiff.bytes();
}

Bytes DirectoryLast(bool bigEndian, Bytes magic, uint32_t dataBytes, uint64_t seed, std::vector<TiffField> fields,
                    const std::string& make) {
  TiffWriter tiff(bigEndian, magic);
  const uint32_t strip = tiff.Data(SeededBytes(dataBytes, seed));
  fields.push_back(LongField(0x0111, strip));
  fields.push_back(LongField(0x0117, dataBytes));
  fields.push_back(ShortField(0x0100, 320));
  fields.push_back(ShortField(0x0101, 200));
  if (!make.empty()) fields.push_back(tiff.Text(0x010F, make));
  tiff.First(tiff.Directory(fields));
  return tiff.bytes();
}

Bytes RafFile(uint32_t rawBytes, uint64_t seed) {
  Bytes file(256, 0);
  const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
  std::copy(magic.begin(), magic.end(), file.begin());
  StoreBe32(file.data() + 84, 0);
  StoreBe32(file.data() + 100, 256);
  StoreBe32(file.data() + 104, rawBytes);
  const Bytes raw = SeededBytes(rawBytes, seed);
  file.insert(file.end(), raw.begin(), raw.end());
  return file;
}

std::vector<CarverSample> TiffSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 5);
  std::vector<CarverSample> samples;
  samples.push_back({"little-endian, directory before 40 strips", "tiff",
                     StripsAfterDirectory(false, 40, 64 + 2 * shift, seed, {}), {}});
  samples.push_back({"big-endian nef, directory last", "nef",
                     DirectoryLast(true, {}, 9000 + 2 * shift, seed + 1, {ShortField(0x0103, 0x8799)},
                                   "NIKON CORPORATION"),
                     {}});
  {
    // Three pages, each directory after its strip; the last directory ends the file.
    TiffWriter tiff(false);
    uint32_t previous = 0;
    for (uint32_t page = 0; page < 3; ++page) {
      const uint32_t bytes = 3000 + 100 * page + 2 * shift;
      const uint32_t strip = tiff.Data(SeededBytes(bytes, seed + 10 + page));
      const uint32_t directory = tiff.Directory({ShortField(0x0100, 100), ShortField(0x0101, 30),
                                                 LongField(0x0111, strip), LongField(0x0117, bytes)});
      if (previous == 0) {
        tiff.First(directory);
      } else {
        tiff.Link(previous, directory);
      }
      previous = directory;
    }
    samples.push_back({"three pages in a chain", "tiff", tiff.bytes(), {}});
  }
  {
    // A Canon file whose raw image is a sub-image reached by a pointer tag.
    TiffWriter tiff(false);
    const uint32_t rawBytes = 70000 + 2 * shift;  // longer than a 64 KiB chunk
    const uint32_t raw = tiff.Data(SeededBytes(rawBytes, seed + 20));
    const uint32_t sub = tiff.Directory({ShortField(0x0100, 200), ShortField(0x0101, 100),
                                         ShortField(0x0102, 14), LongField(0x0111, raw),
                                         LongField(0x0117, rawBytes)});
    const TiffField make = tiff.Text(0x010F, "Canon");
    tiff.First(tiff.Directory({make, LongField(0x014A, sub), ShortField(0x0100, 160), ShortField(0x0101, 120)}));
    samples.push_back({"cr2 with its raw image in a sub-directory", "cr2", tiff.bytes(), {}});
  }
  samples.push_back({"dng by its version tag", "dng",
                     DirectoryLast(false, {}, 5000 + 2 * shift, seed + 30, {{0xC612, 1, 4, 0x00000401}}, "Canon"),
                     {}});
  samples.push_back({"orf by its magic", "orf",
                     DirectoryLast(false, {'I', 'I', 'R', 'O'}, 4000 + 2 * shift, seed + 40, {}, "OLYMPUS"), {}});
  samples.push_back({"arw by its compression", "arw",
                     DirectoryLast(true, {}, 6000 + 2 * shift, seed + 50, {ShortField(0x0103, 0x7FFF)}, "SONY"),
                     {}});
  samples.push_back({"raf", "raf", RafFile(20000 + 2 * shift, seed + 60), {}});
  return samples;
}

}  // namespace qx::test
