// The deep scan over hostile bytes against random bytes of the same size:
// headers of one kind repeated with no end, which a carver could follow
// block after block, one carve per header. Each kind's time should stay
// within a few times the random fill's (a few passes over the image), and
// the bytes reported within what the image can give.
//
// The volume is generated as it is read (no image on disk, any size):
//   random  random bytes
//   pdf     "%PDF-1.4" at every 512-byte block, never a "%%EOF"
//   mov     a "skip" atom at every block inside an endless chain of 8-byte
//           "free" atoms
//   gif     a GIF header at every block, the rest of the bytes never 0, so
//           that the image data's sub-blocks never end
//   riff    a WAVE header claiming 64 MiB at every 64 KiB
//   bmp     a whole 512-byte BMP at every block: one found file per block
//           (2048 per MiB), kept in memory as the scan result keeps them;
//           the row adds the resident memory they cost, per file
//
// Usage: hostile_scan_bench SIZE_MIB [KIND...]   (all but bmp by default)
//        hostile_scan_bench --write KIND SIZE_MIB FILE
//          writes the kind's bytes to FILE, for timing `qxscan deep` on it
// Prints per kind: seconds (wall, and the carving thread's CPU), found files,
// their bytes summed, the most carves in progress after a chunk, and the
// ratio of the seconds to the random fill's of the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/byte_order.h"
#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlock = 512;
constexpr uint32_t kChunkBytes = 65536;
constexpr uint64_t kRiffPeriod = 64u << 10;
constexpr uint32_t kRiffClaim = 64u << 20;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

enum class Kind { kRandom, kPdf, kMov, kGif, kRiff, kBmp };

struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {Kind::kRandom, "random"}, {Kind::kPdf, "pdf"}, {Kind::kMov, "mov"}, {Kind::kGif, "gif"}, {Kind::kRiff, "riff"}, {Kind::kBmp, "bmp"}};

// What a block (or a RIFF period) of the kind begins with, over the random
// bytes; the mov kind's template is a whole block.
std::vector<uint8_t> Template(Kind kind) {
  std::vector<uint8_t> t;
  switch (kind) {
    case Kind::kRandom: break;
    case Kind::kPdf: {
      const char text[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
      t.assign(text, text + sizeof text - 1);
      break;
    }
    case Kind::kMov:
      for (uint32_t at = 0; at < kBlock; at += 8) {
        const uint8_t atom[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
        t.insert(t.end(), atom, atom + 8);
      }
      std::memcpy(t.data() + 4, "skip", 4);
      break;
    case Kind::kGif:
      // 1x1... no byte 0 anywhere: a global colour table of two entries,
      // an image descriptor with flags 01 (no local table), LZW code size 2,
      // then sub-blocks whose lengths are the random bytes that follow.
      t = {'G', 'I', 'F', '8', '9', 'a', 1, 1, 1, 1, 0x80, 1, 1,
           0x11, 0x22, 0x33, 0x44, 0x55, 0x66, ',', 1, 1, 1, 1, 1, 1, 1, 1, 0x01, 2};
      break;
    case Kind::kRiff:
      t = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
           0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
      StoreLe32(t.data() + 4, kRiffClaim - 8);
      break;
    case Kind::kBmp:
      t = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
      StoreLe32(t.data() + 2, kBlock);
      break;
  }
  return t;
}

class GeneratedVolume final : public VolumeReader {
 public:
  GeneratedVolume(Kind kind, uint64_t bytes) : kind_(kind), bytes_(bytes), template_(Template(kind)) {}

  uint32_t BlockSize() const override { return kBlock; }
  uint64_t BlockCount() const override { return bytes_ / kBlock; }
  uint64_t LastBlock() const override { return BlockCount() - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (offset >= bytes_) return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, bytes_ - offset));
    auto* into = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < length;) {
      const uint64_t at = offset + i;
      const uint64_t word = Mix(at / 8);
      const size_t from = at % 8;
      const size_t take = std::min<size_t>(8 - from, length - i);
      std::memcpy(into + i, reinterpret_cast<const uint8_t*>(&word) + from, take);
      i += take;
    }
    if (kind_ == Kind::kGif) {
      for (size_t i = 0; i < length; ++i) into[i] |= into[i] == 0 ? 1 : 0;
    }
    if (template_.empty()) return length;
    const uint64_t period = kind_ == Kind::kRiff ? kRiffPeriod : kBlock;
    const uint64_t end = offset + length;
    for (uint64_t start = offset / period * period; start < end; start += period) {
      const uint64_t from = std::max(start, offset);
      const uint64_t to = std::min<uint64_t>(start + template_.size(), end);
      if (from < to) std::memcpy(into + (from - offset), template_.data() + (from - start), to - from);
    }
    return length;
  }

 private:
  Kind kind_;
  uint64_t bytes_;
  std::vector<uint8_t> template_;
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Figures {
  double seconds = 0, cpu = 0;
  uint64_t found = 0, foundBytes = 0;
  size_t mostCarves = 0;
  double bytesPerFile = 0;  // resident memory of the files kept (bmp)
};

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0, resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

Figures Scan(Kind kind, uint64_t bytes) {
  GeneratedVolume volume(kind, bytes);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume, kChunkBytes);
  Figures figures;
  std::vector<std::unique_ptr<CAbstractFile>> kept;
  const uint64_t residentBefore = ResidentBytes();
  const auto started = Clock::now();
  const double cpuStarted = ThreadCpuSeconds();
  scan.Run(
      {{0, volume.BlockCount()}}, {},
      [&](auto& files) {
        figures.found += files.size();
        for (auto& file : files) {
          figures.foundBytes += file->size;
          if (kind == Kind::kBmp) kept.push_back(std::move(file));
        }
        files.clear();
      },
      [&](const AreaPosition&) {
        figures.mostCarves = std::max(figures.mostCarves, scanner.ActiveCarves().size());
        return false;
      });
  figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  figures.cpu = ThreadCpuSeconds() - cpuStarted;
  if (!kept.empty())
    figures.bytesPerFile =
        static_cast<double>(ResidentBytes() - std::min(ResidentBytes(), residentBefore)) / static_cast<double>(kept.size());
  return figures;
}

}  // namespace

int WriteImage(const char* kindName, const char* mib, const char* path) {
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds) {
    if (std::strcmp(kindName, k.name) == 0) kind = &k;
  }
  const uint64_t bytes = static_cast<uint64_t>(std::atoi(mib)) << 20;
  std::FILE* out = kind != nullptr && bytes > 0 ? std::fopen(path, "wb") : nullptr;
  if (out == nullptr) {
    std::fprintf(stderr, "hostile_scan_bench: cannot write %s %s MiB to %s\n", kindName, mib, path);
    return 2;
  }
  GeneratedVolume volume(kind->kind, bytes);
  std::vector<uint8_t> buffer(1u << 20);
  bool written = true;
  for (uint64_t at = 0; at < bytes && written; at += buffer.size()) {
    const size_t n = volume.ReadAt(at, buffer.data(), buffer.size());
    written = std::fwrite(buffer.data(), 1, n, out) == n;
  }
  written = std::fclose(out) == 0 && written;
  return written ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) return WriteImage(argv[2], argv[3], argv[4]);
  if (argc < 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: hostile_scan_bench SIZE_MIB [random|pdf|mov|gif|riff|bmp...]\n");
    return 2;
  }
  const uint64_t bytes = static_cast<uint64_t>(std::atoi(argv[1])) << 20;
  std::vector<Kind> kinds;
  for (int a = 2; a < argc; ++a) {
    bool known = false;
    for (const KindName& k : kKinds) {
      if (std::strcmp(argv[a], k.name) == 0) kinds.push_back(k.kind), known = true;
    }
    if (!known) {
      std::fprintf(stderr, "hostile_scan_bench: unknown kind %s\n", argv[a]);
      return 2;
    }
  }
  if (kinds.empty()) {
    for (const KindName& k : kKinds) {
      if (k.kind != Kind::kBmp) kinds.push_back(k.kind);
    }
  }
  if (std::find(kinds.begin(), kinds.end(), Kind::kRandom) == kinds.end()) kinds.insert(kinds.begin(), Kind::kRandom);
  std::printf("%-8s %10s %10s %10s %16s %8s %8s %10s\n", "kind", "seconds", "cpu", "found", "found bytes", "carves",
              "ratio", "B/file");
  double randomSeconds = 0;
  for (Kind kind : kinds) {
    const Figures f = Scan(kind, bytes);
    if (kind == Kind::kRandom) randomSeconds = f.seconds;
    const char* name = "";
    for (const KindName& k : kKinds) {
      if (k.kind == kind) name = k.name;
    }
    std::printf("%-8s %10.2f %10.2f %10llu %16llu %8zu %8.2f %10.0f\n", name, f.seconds, f.cpu,
                static_cast<unsigned long long>(f.found), static_cast<unsigned long long>(f.foundBytes),
                f.mostCarves, randomSeconds > 0 ? f.seconds / randomSeconds : 0.0, f.bytesPerFile);
    std::fflush(stdout);
  }
  return 0;
}
