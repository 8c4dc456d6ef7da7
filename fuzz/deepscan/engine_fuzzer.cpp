// Feeds random bytes to the deep-scan engine as a volume: every carver sees
// every block, carves read through the volume (Exif blocks, size fields,
// partition records), and chunks end at fuzzer-chosen blocks. Then the
// scanner is saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 2) return 0;
  static const uint32_t kBlockSizes[] = {512, 1024, 2048, 4096};
  const uint32_t blockSize = kBlockSizes[data[0] & 3];
  const uint32_t chunkBlocks = 1 + (data[1] & 7);
  std::vector<uint8_t> image(data + 2, data + size);
  image.resize((image.size() + blockSize - 1) / blockSize * blockSize, 0);
  MemoryVolumeReader volume(image, blockSize);
  CDeepScanner scanner(&volume, nullptr);

  // Look-behind block, then the chunk, as the worker lays them out.
  std::vector<uint8_t> buffer((chunkBlocks + 1) * blockSize, 0);
  const uint64_t blocks = volume.BlockCount();
  for (uint64_t first = 0; first < blocks; first += chunkBlocks) {
    const uint64_t count = std::min<uint64_t>(chunkBlocks, blocks - first);
    std::copy(image.begin() + static_cast<ptrdiff_t>(first * blockSize),
              image.begin() + static_cast<ptrdiff_t>((first + count) * blockSize), buffer.begin() + blockSize);
    scanner.ScanBuffer(buffer.data() + blockSize, static_cast<int32_t>(count * blockSize), first);
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(count * blockSize),
              buffer.begin() + static_cast<ptrdiff_t>((count + 1) * blockSize), buffer.begin());
  }

  MemorySink sink;
  Archive store = Archive::ForStoring(sink);
  scanner.Serialize(store);
  store.Flush();
  const std::vector<uint8_t> saved = sink.Take();
  MemorySource source(saved);
  Archive load = Archive::ForLoading(source);
  CDeepScanner loaded;
  loaded.Serialize(load);
  if (loaded.ActiveCarves().size() != scanner.ActiveCarves().size()) __builtin_trap();
  return 0;
}
