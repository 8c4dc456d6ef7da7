// Arbitrary sectors through the exFAT rebuild: the guesser is fed the input
// as 512-byte sectors (at positions that jump where the input says), then
// BuildFileList runs the vote, the tree and the paths. Every listed path must
// start with a backslash and hold no empty, "." or ".." component and no
// slash.
//
// Input: byte 0 selects the cluster size of the first layout and whether
// positions jump; bytes 1 to 8 are the volume length for the estimate; the
// rest are the sectors. With jumps on, the first byte of every sector also
// moves its position forward by that many sectors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deepscan/deep_exfat.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace {

bool IsSafePath(const std::u16string& path) {
  if (path.empty() || path[0] != u'\\') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string component = path.substr(start, end - start);
    if (component.empty() || component == u"." || component == u"..") return false;
    if (component.find(u'/') != std::u16string::npos) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 9) return 0;
  const bool jumps = (data[0] & 0x80) != 0;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t{data[1 + i]} << (8 * i);

  // The volume only sets the largest file size the rebuild keeps.
  MemoryVolumeReader volume(std::vector<uint8_t>(4096), 512);
  CDeepScanner scanner(&volume, nullptr);
  scanner.maxFileSize = length | 1;
  ExfatScanVolume where;
  where.length = length;
  where.offset = static_cast<uint64_t>(data[0] & 0x0F) * 512;
  CDeepExfat* exfat = AppendDeepExfat(scanner, where);
  exfat->guesser.log = nullSink__log();
  exfat->collector.log = nullSink__log();
  if ((data[0] & 0x40) != 0) {
    // A layout with other clusters, as a boot sector would set it.
    exfat->guesser.layout.clusterSize = 512u << (data[0] & 0x07);
  }

  uint64_t block = 0;
  for (size_t offset = 9; offset + 512 <= size; offset += 512) {
    if (jumps) block += data[offset];
    exfat->TestBlock(data + offset, 512, block);
    ++block;
  }
  for (const auto& file : exfat->BuildFileList()) {
    if (!IsSafePath(file->GetPath())) __builtin_trap();
    if (!file->place || file->place->extents.size() != 1) __builtin_trap();
  }
  return 0;
}
