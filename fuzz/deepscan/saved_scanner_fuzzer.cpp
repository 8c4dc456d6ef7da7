// Loads random bytes as the saved form of a deep scanner (the part of a saved
// scan that holds the carvers and their carves): a damaged or hostile file
// must be refused with ArchiveError, never crash or allocate from its counts.
// A scanner that loads is then run over a small volume.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  MemorySource source({data, size});
  Archive ar = Archive::ForLoading(source);
  CDeepScanner scanner;
  try {
    scanner.Serialize(ar);
  } catch (const ArchiveError&) {
    return 0;
  }
  std::vector<uint8_t> image(64 * 1024, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  MemoryVolumeReader volume(image, 512);
  scanner.SetVolume(&volume);
  if (scanner.blockSize <= 0 || scanner.blockSize > 65536) return 0;
  std::vector<uint8_t> buffer(image.size() + static_cast<size_t>(scanner.blockSize), 0);
  std::copy(image.begin(), image.end(), buffer.begin() + scanner.blockSize);
  scanner.ScanBuffer(buffer.data() + scanner.blockSize, static_cast<int32_t>(image.size()) / scanner.blockSize * scanner.blockSize, 0);
  return 0;
}
