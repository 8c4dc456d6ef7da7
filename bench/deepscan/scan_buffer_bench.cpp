// ScanBuffer over 64 MiB of random, zero and 0xFF bytes in 64 KiB chunks with
// every built carver registered: the first-bytes dispatch against calling
// every carver on every block. Reports ns per block; the call-all rows are
// the anchor of the same run. Each chunk is first copied into the chunk
// buffer, as AreaScan copies it from its read-ahead, so the carvers see
// cached bytes as they do in a scan (the copy is timed in both modes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunk = 65536;

enum Fill { kRandom, kZero, kOnes };

const std::vector<uint8_t>& Bytes(Fill fill) {
  static std::vector<uint8_t> buffers[3];
  std::vector<uint8_t>& bytes = buffers[fill];
  if (bytes.empty()) {
    bytes.assign(kBytes + kBlock, fill == kOnes ? 0xFF : 0);
    if (fill == kRandom) {
      std::mt19937_64 random(64);
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
      }
    }
  }
  return bytes;
}

void ScanBuffer(benchmark::State& state) {
  const Fill fill = static_cast<Fill>(state.range(0));
  const bool callEvery = state.range(1) != 0;
  const std::vector<uint8_t>& bytes = Bytes(fill);
  // The volume only gives the finders their block size and a largest file.
  qx::MemoryVolumeReader volume(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kBlock * 8), kBlock);
  std::vector<uint8_t> buffer(kBlock + kChunk);
  for (auto _ : state) {
    state.PauseTiming();
    qx::CDeepScanner scanner(&volume, nullptr);
    scanner.maxFileSize = kBytes;
    scanner.SetCallEveryCarver(callEvery);
    state.ResumeTiming();
    // buffer[0..kBlock) is the look-behind block, then the chunk.
    for (size_t at = 0; at < kBytes; at += kChunk) {
      std::memcpy(buffer.data(), bytes.data() + at, kBlock + kChunk);
      auto& found = scanner.ScanBuffer(buffer.data() + kBlock, kChunk, at / kBlock);
      benchmark::DoNotOptimize(found.size());
    }
  }
  state.counters["ns/block"] = benchmark::Counter(static_cast<double>(kBytes / kBlock) * state.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
  state.SetLabel(std::string(fill == kRandom ? "random"
                             : fill == kZero ? "zeros"
                                             : "0xFF") +
                 (callEvery ? ", call every carver" : ", first-bytes dispatch"));
}

BENCHMARK(ScanBuffer)
    ->ArgsProduct({{kRandom, kZero, kOnes}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
