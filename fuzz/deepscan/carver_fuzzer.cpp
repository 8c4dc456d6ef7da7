// One carver family alone on fuzzer-made volumes (built once per family:
// QX_FUZZ_CARVER names the class). Input: a block-size byte, a mode byte,
// then either a volume image (its blocks scanned in chunks; the scanner is
// saved halfway, loaded into a new one and the scan continued), or, when the
// mode byte's top bit is set, a 16-bit length, that many bytes loaded as the
// saved form of one carve of the class, and the image that carve is fed.
// Seeds: the family's planted images (make_deepscan_seeds FOLDER, then
// FOLDER/engine/<class>-*), which use the same first two bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "storage/archive/serializable.h"

namespace {

using namespace qx;

std::vector<uint8_t> Store(CDeepScanner& scanner) {
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  scanner.Serialize(ar);
  ar.Flush();
  return sink.Take();
}

// Scans blocks [first, end) of the image in chunks of `chunkBlocks`, with the
// block before each chunk as its look-behind, as the worker lays them out.
void ScanBlocks(CDeepScanner& scanner, const std::vector<uint8_t>& image, uint32_t blockSize, uint64_t first,
                uint64_t end, uint32_t chunkBlocks) {
  std::vector<uint8_t> buffer((chunkBlocks + 1) * static_cast<size_t>(blockSize), 0);
  for (uint64_t at = first; at < end; at += chunkBlocks) {
    const uint64_t count = std::min<uint64_t>(chunkBlocks, end - at);
    std::fill(buffer.begin(), buffer.begin() + blockSize, 0);
    if (at > 0)
      std::copy_n(image.begin() + static_cast<ptrdiff_t>((at - 1) * blockSize), blockSize, buffer.begin());
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(at * blockSize), count * blockSize,
                buffer.begin() + blockSize);
    scanner.ScanBuffer(buffer.data() + blockSize, static_cast<int32_t>(count * blockSize), at);
  }
}

// A scanner whose only registered carver is the family's.
void KeepOnlyTheFamily(CDeepScanner& scanner) {
  scanner.RemoveRegisteredCarversIf([](const CDeepAbstract& carver) {
    return std::string(carver.GetRuntimeClass().className) != QX_FUZZ_CARVER;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint32_t kBlockSizes[] = {512, 1024, 2048, 4096};
  const uint32_t blockSize = kBlockSizes[data[0] & 3];
  const uint32_t chunkBlocks = 1 + (data[1] & 7);
  const bool loadCarve = (data[1] & 0x80) != 0;
  data += 2;
  size -= 2;

  std::vector<uint8_t> form;
  if (loadCarve) {
    if (size < 2) return 0;
    const size_t formSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    form.assign(data + 2, data + 2 + formSize);
    data += 2 + formSize;
    size -= 2 + formSize;
  }
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() / blockSize + 1) * blockSize, 0);
  MemoryVolumeReader volume(image, blockSize);
  const uint64_t blocks = volume.BlockCount();

  CDeepScanner scanner(&volume, nullptr);
  KeepOnlyTheFamily(scanner);
  if (loadCarve) {
    std::unique_ptr<CAbstract> object = class_registry::Create(QX_FUZZ_CARVER, CDeepAbstract::Class());
    auto* carve = static_cast<CDeepAbstract*>(object.get());
    MemorySource source(form);
    Archive ar = Archive::ForLoading(source);
    try {
      carve->Serialize(ar);
    } catch (const ArchiveError&) {
      return 0;
    }
    object.release();
    scanner.AddCarve(std::unique_ptr<CDeepAbstract>(carve));
    carve->RebuildAfterLoad();
    ScanBlocks(scanner, image, blockSize, 0, blocks, chunkBlocks);
    return 0;
  }

  const uint64_t half = blocks / 2;
  ScanBlocks(scanner, image, blockSize, 0, half, chunkBlocks);
  const std::vector<uint8_t> saved = Store(scanner);
  MemorySource source(saved);
  Archive load = Archive::ForLoading(source);
  CDeepScanner loaded;
  loaded.Serialize(load);
  if (loaded.ActiveCarves().size() != scanner.ActiveCarves().size()) __builtin_trap();
  loaded.SetVolume(&volume);
  ScanBlocks(loaded, image, blockSize, half, blocks, chunkBlocks);
  return 0;
}
