// The lost-partition search's probes on hostile disk bytes: the FAT, HFS+,
// ext and NTFS finders' boot checks (with the NTFS check of the master file
// table's first records) at every sector the input covers, on a volume that
// claims a size from a few MiB to far more than a block count can hold, and
// now and then the whole search over a small volume (its windows, the echoes
// of partitions found, the windows at their ends). Nothing may crash, hang or
// read outside the volume, and a partition found has a size and one extent.
//
// Input: byte 0 picks the block size (bits 0-1), the volume's claimed size
// (bits 2-4) and the whole search (bits 5-7 all set, on the smallest volume
// only: a whole search takes a fifth of a second); the rest is the volume's
// first bytes, zeros after them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deepscan/partition_finders.h"
#include "deepscan/partition_probes.h"
#include "deepscan/volume_reader.h"
#include "storage/partsearch/partition_scanner.h"

namespace {

// A volume of any claimed size whose bytes are the input's, then zeros.
class SparseVolume final : public qx::VolumeReader {
 public:
  SparseVolume(const uint8_t* data, size_t size, uint32_t blockSize, uint64_t blockCount)
      : data_(data), size_(size), blockSize_(blockSize), blockCount_(blockCount) {}
  uint32_t BlockSize() const override { return blockSize_; }
  uint64_t BlockCount() const override { return blockCount_; }
  uint64_t LastBlock() const override { return blockCount_ == 0 ? 0 : blockCount_ - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    const uint64_t end = MaxFileSize();
    if (offset >= end) return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
    auto* bytes = static_cast<uint8_t*>(out);
    std::memset(bytes, 0, length);
    if (offset < size_) std::memcpy(bytes, data_ + offset, std::min<uint64_t>(length, size_ - offset));
    return length;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t blockSize_;
  uint64_t blockCount_;
};

void CheckFound(const qx::CAbstractFile& file) {
  if (file.size == 0 || !file.place || file.place->extents.size() != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The NTFS check's lines are still written, to nowhere: every input would
  // print them.
  static std::FILE* const quiet = [] {
    std::FILE* file = std::fopen("/dev/null", "w");
    if (file != nullptr) qx::SetPartitionFinderLog(file);
    return file;
  }();
  (void)quiet;
  static const uint32_t kBlockSizes[] = {512, 1024, 2048, 4096};
  static const uint64_t kVolumeBytes[] = {
      uint64_t{16} << 20, uint64_t{300} << 20, uint64_t{3} << 30, uint64_t{70} << 30,
      uint64_t{2} << 40,  uint64_t{1} << 52,   UINT64_MAX / 2,    UINT64_MAX};
  const uint32_t blockSize = kBlockSizes[data[0] & 3];
  const size_t sizeIndex = (data[0] >> 2) & 7;
  const uint64_t blockCount = kVolumeBytes[sizeIndex] / blockSize;
  const bool wholeSearch = (data[0] & 0xE0) == 0xE0 && sizeIndex == 0;
  SparseVolume volume(data + 1, size - 1, blockSize, blockCount);

  if (wholeSearch) {
    qx::CPartitionScanner search(blockSize, blockCount, qx::MakeLostPartitionProbes(volume));
    while (search.Step()) {
    }
    for (const auto& found : search.FoundPartitions()) CheckFound(*found.file);
    return 0;
  }
  // Every sector the input covers, and the sector just past it.
  std::vector<std::unique_ptr<qx::PartitionProbe>> probes = qx::MakeLostPartitionProbes(volume);
  for (uint64_t offset = 0; offset <= size - 1; offset += 512) {
    for (auto& probe : probes) {
      if (std::unique_ptr<qx::CAbstractFile> file = probe->VerifyPartitionAt(offset)) CheckFound(*file);
    }
  }
  return 0;
}
