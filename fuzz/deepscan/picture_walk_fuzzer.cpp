// The picture carvers' structure walks and end-pattern searches on hostile
// files: the input is a file at block 0 of a volume in memory, scanned in
// chunks of a fuzzer-chosen size with the scanner stored and loaded again
// after a fuzzer-chosen chunk (so gathered headers, negative offsets and
// rebuilt offsets meet the resume path). Byte 0 picks a signature to impose
// (0 keeps the file's own), byte 1 the block size and chunk length, byte 2
// the chunk after which the scan is saved and resumed.
//
// Seeds: make_deepscan_seeds FOLDER writes FOLDER/pictures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"

namespace {

struct Signature {
  uint32_t offset;
  const char* bytes;
  size_t length;
};

// One per walking carver: GIF, PNG, PSD, PSB, EMF, 3DM, BLEND, C4D, X3F,
// FreeHand 3, 8 and 10.
const Signature kSignatures[] = {
    {0, "GIF89a", 6},
    {0, "\x89PNG\r\n\x1a\n", 8},
    {0, "8BPS\0\1", 6},
    {0, "8BPS\0\2", 6},
    {40, " EMF", 4},
    {0, "3D Geometry File Format     ", 28},
    {0, "BLENDER_", 8},
    {0, "6C4DC4D6", 8},
    {0, "FOVb", 4},
    {0, "FH31", 4},
    {0, "AGD3", 4},
    {26, "FreeHand10", 10},
};

std::vector<uint8_t> Store(qx::CAbstract& object) {
  qx::MemorySink sink;
  qx::Archive store = qx::Archive::ForStoring(sink);
  object.Serialize(store);
  store.Flush();
  return sink.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 4) return 0;
  const uint8_t selector = data[0];
  const uint32_t blockSize = (data[1] & 0x80) ? 4096 : 512;
  const uint32_t chunkBlocks = 1 + (data[1] & 7);
  const uint32_t resumeAfter = data[2];
  std::vector<uint8_t> image(data + 3, data + size);
  image.resize(std::max<size_t>((image.size() + blockSize - 1) / blockSize * blockSize, blockSize) + blockSize, 0);
  constexpr size_t kCount = sizeof kSignatures / sizeof kSignatures[0];
  if (selector != 0) {
    const Signature& s = kSignatures[(selector - 1) % kCount];
    std::memcpy(image.data() + s.offset, s.bytes, s.length);
    if (s.offset == 40) std::memcpy(image.data(), "\1\0\0\0", 4);    // the EMF header record
    if (s.offset == 26) std::memcpy(image.data(), "\x1c\x01", 2);   // FreeHand 10/11
  }

  MemoryVolumeReader volume(image, blockSize);
  auto scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
  std::vector<uint8_t> buffer((chunkBlocks + 1) * blockSize, 0);  // look-behind, then the chunk
  const uint64_t blocks = volume.BlockCount();
  uint32_t chunk = 0;
  for (uint64_t first = 0; first < blocks; first += chunkBlocks, ++chunk) {
    const uint64_t count = std::min<uint64_t>(chunkBlocks, blocks - first);
    std::copy(image.begin() + static_cast<ptrdiff_t>(first * blockSize),
              image.begin() + static_cast<ptrdiff_t>((first + count) * blockSize), buffer.begin() + blockSize);
    for (auto& file : scanner->ScanBuffer(buffer.data() + blockSize, static_cast<int32_t>(count * blockSize), first))
      if (file->size > volume.MaxFileSize()) __builtin_trap();
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(count * blockSize),
              buffer.begin() + static_cast<ptrdiff_t>((count + 1) * blockSize), buffer.begin());
    if (chunk == resumeAfter) {
      const std::vector<uint8_t> saved = Store(*scanner);
      MemorySource source(saved);
      Archive load = Archive::ForLoading(source);
      auto loaded = std::make_unique<CDeepScanner>();
      loaded->Serialize(load);
      if (Store(*loaded) != saved) __builtin_trap();
      loaded->SetVolume(&volume);
      scanner = std::move(loaded);
    }
  }
  return 0;
}
