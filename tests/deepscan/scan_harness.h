// Small named helpers for the deep-scan suites: images in memory built from
// filler and planted files, a scan of such an image through the same chunked
// reader the program uses, and the carved bytes of each found file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"
#include "storage/archive/archive.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

// One found file as a test sees it.
struct Carved {
  std::string path;  // UTF-8 form of the results path
  uint64_t size = 0;
  uint64_t startBlock = 0;
  uint64_t lengthBlocks = 0;
  std::string content;  // the bytes the place and size select from the image
};

// `size` deterministic filler bytes that hold no JPEG marker pair FF D8/FF D9
// and no pattern-carver header (zero bytes never start a definition's header).
Bytes Filler(size_t size, uint64_t seed);

// Copies `content` into `image` at `offset`, growing the image when needed.
void Plant(Bytes& image, uint64_t offset, const std::string& content);
void Plant(Bytes& image, uint64_t offset, const Bytes& content);

struct ScanOptions {
  uint32_t blockSize = 512;
  uint32_t chunkBytes = 65536;
  std::vector<std::u16string> exclusions;
};

// Scans the whole image with a new scanner and returns every file found, in
// the order found.
std::vector<Carved> ScanImage(const Bytes& image, const ScanOptions& options = {});

// The same scan stopped after every chunk, as a resumed scan is: the scanner
// is stored and loaded into a new one before the next chunk. Nothing when a
// stored form does not load.
std::vector<Carved> ScanSavingAfterEveryChunk(const Bytes& image, uint32_t blockSize, uint32_t chunkBytes);

// The found files of one scanner's run over a volume, with their bytes.
std::vector<Carved> Describe(std::vector<std::unique_ptr<CAbstractFile>>& files, const VolumeReader& volume);

// The saved form of `object` at `schema`, and the load of one; LoadForm is
// false when bytes are left over (ArchiveError when they run out).
Bytes StoreForm(CAbstract& object, uint32_t schema = kCurrentObjectSchema);
bool LoadForm(CAbstract& object, const Bytes& bytes, uint32_t schema = kCurrentObjectSchema);

std::string Utf8(const std::u16string& text);
std::string AsString(const Bytes& bytes);

}  // namespace qx::test
