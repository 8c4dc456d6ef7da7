// Counts the synchronous volume reads the TIFF carver makes: per planted file
// (the TIFFs of a folder, made by makers/tiff.sh, planted 4 KiB apart in
// random fill) and over a volume of pseudo-random bytes (1 GiB by default),
// where a read is only made for a block that starts with a TIFF header by
// chance. Only the TIFF carver is registered, and the blocks are handed to
// ScanBuffer from memory, so every read the volume counts is the carver's.
// Also prints the time per planted file and the random fill's MB/s.
//
// Usage: tiff_reads_bench TIFF_FOLDER [RANDOM_MIB]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "deepscan/carvers/carve_tiff.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

using namespace qx;

constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunk = 65536;

// A volume that counts reads; its bytes come from a source function.
class CountingVolume final : public VolumeReader {
 public:
  CountingVolume(uint64_t bytes, std::function<void(uint64_t, uint8_t*, size_t)> source)
      : bytes_(bytes), source_(std::move(source)) {}
  uint32_t BlockSize() const override { return kBlock; }
  uint64_t BlockCount() const override { return bytes_ / kBlock; }
  uint64_t LastBlock() const override { return BlockCount() - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    ++reads;
    return Fill(offset, out, length);
  }
  // The scan's own chunk reads, not counted.
  size_t Fill(uint64_t offset, void* out, size_t length) const {
    if (offset >= bytes_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, bytes_ - offset));
    source_(offset, static_cast<uint8_t*>(out), n);
    return n;
  }
  mutable std::atomic<uint64_t> reads{0};

 private:
  uint64_t bytes_;
  std::function<void(uint64_t, uint8_t*, size_t)> source_;
};

// Pseudo-random bytes that depend only on their position.
void RandomAt(uint64_t offset, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint64_t x = (offset + i) / 8 * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    out[i] = static_cast<uint8_t>(x >> (8 * ((offset + i) % 8)));
  }
}

// Scans the volume chunk by chunk with only the TIFF carver registered;
// returns the files found.
size_t ScanWithTiffOnly(const CountingVolume& volume) {
  CDeepScanner scanner(const_cast<CountingVolume*>(&volume), nullptr);
  scanner.RemoveRegisteredCarversIf([](const CDeepAbstract& c) { return dynamic_cast<const CDeepTIFF*>(&c) == nullptr; });
  std::vector<uint8_t> buffer(kBlock + kChunk, 0);
  size_t found = 0;
  for (uint64_t first = 0; first < volume.BlockCount(); first += kChunk / kBlock) {
    const uint64_t count = std::min<uint64_t>(kChunk / kBlock, volume.BlockCount() - first);
    std::memcpy(buffer.data(), buffer.data() + kChunk, kBlock);
    volume.Fill(first * kBlock, buffer.data() + kBlock, count * kBlock);
    found += scanner.ScanBuffer(buffer.data() + kBlock, static_cast<int32_t>(count * kBlock), first).size();
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tiff_reads_bench TIFF_FOLDER [RANDOM_MIB]\n");
    return 2;
  }
  const uint64_t randomMib = argc > 2 ? std::stoull(argv[2]) : 1024;

  // Planted files, 4 KiB-aligned, 8 KiB of random fill between them.
  std::vector<uint8_t> image;
  size_t planted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 8) continue;
    image.resize((image.size() + 8192 + 4095) / 4096 * 4096);
    RandomAt(0, image.data() + image.size() - 8192, 8192);
    image.insert(image.end(), file.begin(), file.end());
    ++planted;
  }
  image.resize((image.size() + 65536) / 4096 * 4096, 0);
  CountingVolume plantedVolume(image.size(), [&](uint64_t offset, uint8_t* out, size_t n) {
    std::memcpy(out, image.data() + offset, n);
  });
  auto start = std::chrono::steady_clock::now();
  const size_t foundPlanted = ScanWithTiffOnly(plantedVolume);
  const double plantedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("planted\t%zu files\tfound %zu\treads %llu\treads/file %.2f\tus/file %.1f\n", planted, foundPlanted,
              static_cast<unsigned long long>(plantedVolume.reads.load()),
              planted ? static_cast<double>(plantedVolume.reads) / planted : 0.0,
              planted ? plantedSeconds * 1e6 / planted : 0.0);

  CountingVolume randomVolume(randomMib << 20, RandomAt);
  start = std::chrono::steady_clock::now();
  const size_t foundRandom = ScanWithTiffOnly(randomVolume);
  const double randomSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("random\t%llu MiB\tfound %zu\treads %llu\tMB/s %.0f (bytes made on the fly)\n",
              static_cast<unsigned long long>(randomMib), foundRandom,
              static_cast<unsigned long long>(randomVolume.reads.load()),
              static_cast<double>(randomMib << 20) / randomSeconds / 1e6);
  return 0;
}
