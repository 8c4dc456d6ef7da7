// The TIFF carver's directory walk on hostile files: the input is a file
// that starts at block 0 of a volume in memory, and the registered carver
// tests that block, walking whatever directories, pointers, arrays and texts
// it names (reads through the volume, capped and bounded). The first byte
// picks a header magic to impose (0 keeps the file's own) and types to
// exclude; afterwards the carver's saved form must load and store again to
// the same bytes.
//
// Seeds: make_deepscan_seeds FOLDER writes FOLDER/tiff.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deepscan/carvers/carve_tiff.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"

namespace {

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
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize(std::max<size_t>((image.size() + 511) / 512 * 512, 1024), 0);
  static const char* const kMagics[] = {"MM\0*", "II*\0", "IIU\0", "IIRO", "FUJIFILMCCD-RAW "};
  if ((flags & 7) != 0 && (flags & 7) <= 5) {
    const char* magic = kMagics[(flags & 7) - 1];
    std::memcpy(image.data(), magic, (flags & 7) == 5 ? 16 : 4);
  }
  std::vector<std::u16string> exclusions;
  if (flags & 0x08) exclusions.push_back(u"nef");
  if (flags & 0x10) exclusions.push_back(u"tiff");
  if (flags & 0x20) exclusions.push_back(u"3fr");
  if (flags & 0x40) exclusions.push_back(u"dng");

  MemoryVolumeReader volume(image, 512);
  CDeepScanner scanner(&volume, &exclusions);
  for (const auto& carver : scanner.RegisteredCarvers()) {
    auto* tiff = dynamic_cast<CDeepTIFF*>(carver.get());
    if (tiff == nullptr) continue;
    tiff->TestBlock(image.data(), 512, 0);
    if (!scanner.FoundFiles().empty() && scanner.FoundFiles()[0]->size > volume.MaxFileSize()) __builtin_trap();
    const std::vector<uint8_t> saved = Store(*tiff);
    MemorySource source(saved);
    Archive load = Archive::ForLoading(source);
    CDeepTIFF loaded;
    loaded.Serialize(load);
    if (Store(loaded) != saved) __builtin_trap();
  }
  return 0;
}
