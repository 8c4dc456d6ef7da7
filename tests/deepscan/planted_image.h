// Planted images: sample files laid into seeded random fill (not marker-free
// fill: carvers must cope with whatever the free space holds) at block
// offsets chosen to hit the engine's edges, and a check of what a scan found
// against what was planted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {

struct PlantedFile {
  std::string label;
  std::string extension;
  uint64_t startBlock = 0;
  Bytes content;
};

struct PlantedImage {
  Bytes bytes;
  uint32_t blockSize = 512;
  std::vector<PlantedFile> files;
};

struct PlantLayout {
  uint32_t blockSize = 512;
  uint32_t chunkBytes = 65536;
  uint64_t seed = 1;
};

// Plants the samples in turn: the first starts in the last block of a chunk,
// the next right after the previous one (back to back, sharing no block), the
// next after a random gap of 1 to 8 blocks, and so on; large files cross
// chunk boundaries wherever they fall. Random fill surrounds everything.
PlantedImage PlantSamples(const std::vector<CarverSample>& samples, const PlantLayout& layout);

struct PlantCheck {
  std::vector<std::string> failures;  // planted files not found whole at their block
  std::vector<std::string> others;    // found files that match no planted file
};

// Per planted file: found, start block right, MD5 equal; anything else found
// is listed, not failed.
PlantCheck CheckPlanted(const PlantedImage& image, const std::vector<Carved>& found);

// The key of a found file for comparing two scans: path, size and place.
struct FoundKey {
  std::string path;
  uint64_t size = 0, start = 0, length = 0;
  std::string md5;
  bool operator==(const FoundKey&) const = default;
};
std::vector<FoundKey> KeysOf(const std::vector<Carved>& carved);
std::ostream& operator<<(std::ostream& out, const FoundKey& key);

}  // namespace qx::test
