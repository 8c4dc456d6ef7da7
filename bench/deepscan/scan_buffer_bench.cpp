// ScanBuffer over 64 MiB of random, zero and 0xFF bytes in 64 KiB chunks of
// 512-byte blocks with every built carver registered: the first-bytes
// dispatch against calling every carver on every block. A fourth fill is one
// streamed ZIP member of 64 MiB (flag bit 3, sizes 0 in its local header,
// random data without a descriptor signature): the ZIP carve searches all of
// it for its data descriptor, which must cost about what random fill costs,
// not a step per byte. Reports ns per block; the call-all rows are the anchor
// of the same run. The chunks are carved in place, as AreaScan carves them in
// its read-ahead buffers. The dispatch rows run once more without the DMG
// carver, whose trailer's first two bytes are searched for in every block
// (the difference is its share), and once with the exFAT and FAT32 catalog
// collectors appended as `qxscan deep` appends them (they read every sector,
// each chunk in one call).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat32.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunk = 65536;

enum Fill { kRandom, kZero, kOnes, kStreamedMember };

const std::vector<uint8_t>& Bytes(Fill fill) {
  static std::vector<uint8_t> buffers[4];
  std::vector<uint8_t>& bytes = buffers[fill];
  if (bytes.empty()) {
    bytes.assign(kBytes + kBlock, fill == kOnes ? 0xFF : 0);
    if (fill == kRandom || fill == kStreamedMember) {
      std::mt19937_64 random(64);
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
      }
    }
    if (fill == kStreamedMember) {
      for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K') bytes[i + 1] = 'k';  // no record signature in the data
      }
      // Local header: signature, version 20, flag bit 3, deflate, sizes 0, name "m".
      const uint8_t header[31] = {'P', 'K', 3, 4, 20, 0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,   0,   0, 0, 1,  0, 0, 0, 'm'};
      std::memcpy(bytes.data(), header, sizeof header);
    }
  }
  return bytes;
}

void ScanBuffer(benchmark::State& state) {
  const Fill fill = static_cast<Fill>(state.range(0));
  const bool callEvery = state.range(1) != 0;
  const bool withoutDmg = state.range(2) == 1;
  const bool withCollectors = state.range(2) == 2;
  const std::vector<std::u16string> noDmg = {u"dmg"};
  const std::vector<uint8_t>& bytes = Bytes(fill);
  // The volume only gives the finders their block size and a largest file.
  qx::MemoryVolumeReader volume(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kBlock * 8), kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    qx::CDeepScanner scanner(&volume, withoutDmg ? &noDmg : nullptr);
    scanner.maxFileSize = kBytes;
    scanner.SetCallEveryCarver(callEvery);
    if (withCollectors) {
      qx::ExfatScanVolume exfat;
      exfat.length = kBytes;
      qx::AppendDeepExfat(scanner, exfat);
      qx::Fat32CatalogVolume fat32;
      fat32.length = kBytes;
      qx::AppendFat32Collector(scanner, fat32);
    }
    state.ResumeTiming();
    // bytes[0..kBlock) is the first chunk's look-behind block.
    for (size_t at = 0; at < kBytes; at += kChunk) {
      auto& found = scanner.ScanBuffer(bytes.data() + kBlock + at, kChunk, at / kBlock);
      benchmark::DoNotOptimize(found.size());
    }
  }
  state.counters["ns/block"] = benchmark::Counter(static_cast<double>(kBytes / kBlock) * state.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
  state.SetLabel(std::string(fill == kRandom           ? "random"
                             : fill == kZero           ? "zeros"
                             : fill == kStreamedMember ? "one streamed ZIP member"
                                                       : "0xFF") +
                 (callEvery ? ", call every carver" : ", first-bytes dispatch") +
                 (withoutDmg ? ", without DMG" : "") +
                 (withCollectors ? ", with the catalog collectors" : ""));
}

BENCHMARK(ScanBuffer)
    ->ArgsProduct({{kRandom, kZero, kOnes, kStreamedMember}, {1, 0}, {0}})
    ->ArgsProduct({{kRandom, kZero, kOnes}, {0}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
