// The carvers' own volume reads during a deep scan: every read that is not
// one of the engine's chunk reads (MKV's 2048 bytes per EBML magic, ASF
// headers above a block, MOV's 128 bytes per "TSCR", Exif blocks, the
// load-time walks, the look-behind block at a run's start), counted by size
// with the bytes and the time spent in them, beside the scan's whole time;
// and the carves in progress after each chunk.
//
// Usage: small_reads_bench IMAGE [BLOCK_SIZE]   (512 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunkBytes = 65536;

// Forwards to a volume and accounts for every read shorter than a chunk.
class CountingVolumeReader final : public VolumeReader {
 public:
  explicit CountingVolumeReader(const VolumeReader& inner) : inner_(inner) {}
  uint32_t BlockSize() const override { return inner_.BlockSize(); }
  uint64_t BlockCount() const override { return inner_.BlockCount(); }
  uint64_t LastBlock() const override { return inner_.LastBlock(); }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (length >= kChunkBytes) return inner_.ReadAt(offset, out, length);
    const auto started = Clock::now();
    const size_t read = inner_.ReadAt(offset, out, length);
    seconds_ += std::chrono::duration<double>(Clock::now() - started).count();
    ++calls_[length];
    bytes_ += length;
    return read;
  }

  mutable std::map<size_t, uint64_t> calls_;  // by length
  mutable uint64_t bytes_ = 0;
  mutable double seconds_ = 0;

 private:
  const VolumeReader& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: small_reads_bench IMAGE [BLOCK_SIZE]\n");
    return 2;
  }
  const uint32_t blockSize = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 512;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < blockSize || blockSize < 512) {
    std::fprintf(stderr, "small_reads_bench: cannot use %s with blocks of %u\n", argv[1], blockSize);
    return 1;
  }
  bytes.resize(bytes.size() / blockSize * blockSize);
  MemoryVolumeReader memory(bytes, blockSize);
  CountingVolumeReader volume(memory);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume, kChunkBytes);
  size_t found = 0, chunks = 0, mostCarves = 0, carvesSummed = 0;
  const auto started = Clock::now();
  scan.Run(
      {{0, volume.BlockCount()}}, {}, [&](auto& files) { found += files.size(); },
      [&](const AreaPosition&) {
        ++chunks;
        mostCarves = std::max(mostCarves, scanner.ActiveCarves().size());
        carvesSummed += scanner.ActiveCarves().size();
        return false;
      });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  uint64_t calls = 0;
  for (const auto& [length, count] : volume.calls_) calls += count;
  std::printf("scan: %.3f s, %.1f MB/s, %zu files, %zu chunks\n", seconds, bytes.size() / seconds / 1e6,
              found, chunks);
  std::printf("small reads: %llu calls, %llu bytes, %.3f ms (%.2f%% of the scan)\n",
              static_cast<unsigned long long>(calls), static_cast<unsigned long long>(volume.bytes_),
              volume.seconds_ * 1e3, seconds > 0 ? 100 * volume.seconds_ / seconds : 0.0);
  for (const auto& [length, count] : volume.calls_)
    std::printf("  %zu bytes: %llu calls\n", length, static_cast<unsigned long long>(count));
  std::printf("carves in progress after a chunk: at most %zu, %.2f on average\n", mostCarves,
              chunks ? static_cast<double>(carvesSummed) / chunks : 0.0);
  return 0;
}
