// BuildFileList of the FAT32 catalog rebuild over N synthetic entries
// (10^6 by default): folders of one 4096-byte cluster each, 126 files per
// folder, every other file with a long name, a tenth of them deleted. Prints
// the time to feed the sectors, the time to build the list and the memory
// used per entry (peak resident size over the start, scanner and list alive).
//
// Usage: fat32_catalog_bench [ENTRIES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage/fat/fat32_catalog_listing.h"
#include "storage/fat/fat32_scanner.h"

namespace {

constexpr uint64_t kClusterSize = 4096;
constexpr uint64_t kDataStart = 1 << 20;
constexpr int kFilesPerFolder = 84;  // 2 + 84 short entries + 42 long-name slots: one cluster

// Stores the low 16 bits, low byte first, and drops the rest, so callers may pass a wider value
// unmasked.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Fills one 32-byte directory entry. The first cluster is split, high half at 20 and low half at
// 26: 0x12345 is stored as 1 and 0x2345. Bytes 12 and 13 aren't written, so the buffer must be
// zeroed beforehand.
void ShortEntry(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  std::memcpy(e, name11, 11);
  e[11] = attributes;
  Put16(e + 14, 0x6000);
  Put16(e + 16, 0x5A21);
  Put16(e + 18, 0x5A21);
  Put16(e + 20, cluster >> 16);
  Put16(e + 22, 0x6000);
  Put16(e + 24, 0x5A21);
  Put16(e + 26, cluster);
  Put32(e + 28, size);
}

// Rotates the sum right by one bit before adding each byte, modulo 256. For "F00" it goes 0x46,
// 0x53, 0xD9. The long-name slot carries the result, which ties it to its short entry.
uint8_t Checksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

// One long-name slot holding a 12-character name ("file 1234567") whole.
void LongNameEntry(uint8_t* e, const std::string& name, uint8_t checksum) {
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Sequence number 1 with the last-slot flag 0x40, as the name needs one slot only.
  e[0] = 0x41;
  e[11] = 0x0F;
  e[13] = checksum;
  // Twelve characters leave the thirteenth unit for the terminating zero.
  for (int i = 0; i < 13; ++i)
    Put16(e + kOffsets[i], i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[i]) : 0);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A high-water mark that never falls, so only growth between two readings tells anything.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // Rounds up: 100 entries take 2 folders, the second holding 16 files.
  const uint64_t folders = (entries + kFilesPerFolder - 1) / kFilesPerFolder;
  // Room for the folders, one cluster per file and some spare, so every cluster number used below
  // lies inside the disk.
  const uint64_t length = kDataStart + (folders + 1) * kClusterSize + (entries + 16) * kClusterSize;
  const long startKiB = PeakKiB();

  qx::Fat32Scanner scanner(length, 512);
  std::vector<uint8_t> cluster(kClusterSize);
  uint64_t made = 0;
  // The feed time includes making the clusters as well as scanning them.
  const auto feedStart = std::chrono::steady_clock::now();
  for (uint64_t f = 0; f < folders; ++f) {
    // The buffer is reused, and in a partly filled last folder the zeros after the final entry
    // mark the directory's end.
    std::memset(cluster.data(), 0, cluster.size());
    const uint32_t folderCluster = static_cast<uint32_t>(3 + f);
    ShortEntry(cluster.data(), ".          ", 0x10, folderCluster, 0);
    // Cluster 0 as the parent means the root, so all the folders lie directly below it.
    ShortEntry(cluster.data() + 32, "..         ", 0x10, 0, 0);
    size_t slot = 2;
    for (int i = 0; i < kFilesPerFolder && made < entries && slot < 128; ++i, ++made) {
      char name11[12];
      std::snprintf(name11, sizeof name11, "F%07lluBIN", static_cast<unsigned long long>(made % 10000000));
      // File clusters follow the folders': with 2 folders at 3 and 4, file 0 starts at 5.
      const uint32_t first = static_cast<uint32_t>(3 + folders + made);
      // The long-name slot must come directly before its short entry.
      if (made % 2 == 1 && slot + 1 < 128) {
        LongNameEntry(cluster.data() + slot * 32, "file " + std::to_string(1000000 + made % 1000000),
                      Checksum(reinterpret_cast<const uint8_t*>(name11)));
        ++slot;
      }
      uint8_t* e = cluster.data() + slot * 32;
      ShortEntry(e, name11, 0x20, first, 100);
      // Done after ShortEntry, which would overwrite the mark. Deleted files have even numbers and
      // long names odd ones, so no long name belongs to a deleted file.
      if (made % 10 == 0) e[0] = 0xE5;
      ++slot;
    }
    // Cluster numbering starts at 2, so folder 0 in cluster 3 lies 4096 bytes past the data start.
    scanner.Feed(kDataStart + (folderCluster - 2) * kClusterSize, cluster.data(), cluster.size());
  }
  const auto listStart = std::chrono::steady_clock::now();
  const double listCpuStart = CpuSeconds();
  const auto files = qx::BuildFat32CatalogFiles(&scanner, qx::Fat32DiskArea{0, length, 512});
  const double listCpu = CpuSeconds() - listCpuStart;
  const auto listEnd = std::chrono::steady_clock::now();
  // Read while the scanner and the list are both alive, so the figure covers both.
  const double bytesPerEntry = (PeakKiB() - startKiB) * 1024.0 / static_cast<double>(made);
  std::printf("entries\tfiles listed\tfeed s\tBuildFileList s\tBuildFileList CPU s\tbytes per entry\n");
  std::printf("%llu\t%zu\t%.3f\t%.3f\t%.3f\t%.0f\n", static_cast<unsigned long long>(made), files.size(),
              std::chrono::duration<double>(listStart - feedStart).count(),
              std::chrono::duration<double>(listEnd - listStart).count(), listCpu, bytesPerEntry);
  return 0;
}
