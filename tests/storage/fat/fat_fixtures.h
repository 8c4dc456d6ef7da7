// FAT32 images for the quick-scan tests, made with mkfs.vfat and mtools and
// shared by every test of the program (see CachedFixture).
//
// The main image holds long names (also Cyrillic ones), Cyrillic short names
// in code page 866, nested folders, deleted files, a deleted folder tree, a
// deleted file whose first cluster a live file took over, and a fragmented
// file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/fat/disk_reader.h"
#include "tests/support/fixture_status.h"

namespace qx::test {

// Deterministic bytes of a test file.
std::string FileContent(const std::string& name, size_t size);

struct FatFixture {
  std::string image;
  uint64_t offset = 0;  // byte offset of the volume in the image
  uint64_t size = 0;    // bytes of the volume
  uint32_t sectorSize = 512;
  // Results paths ("\" separated) and the bytes they must read back.
  std::map<std::string, std::string> live;
  std::map<std::string, std::string> deleted;
  // Deleted entries whose data a live file reused: they yield no found file.
  std::map<std::string, std::string> overwritten;
};

// 40 MiB FAT32, 512-byte sectors and clusters, at offset 0.
FixtureStatus MainFat32Image(FatFixture& fixture);
// FAT32 with 4096-byte sectors in the first MBR partition of a disk image,
// at byte 1 MiB.
FixtureStatus PartitionedFat32With4KSectors(FatFixture& fixture);
// 40 MiB FAT16 with one file.
FixtureStatus Fat16Image(FatFixture& fixture);

// A reader over bytes in memory, for damaged copies of an image.
class MemoryDiskReader : public DiskReader {
 public:
  explicit MemoryDiskReader(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t GetSize() const override { return bytes_.size(); }
  int32_t Read(uint64_t offset, void* buffer, uint32_t length) override;
  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

std::string ReadWholeFile(const std::string& path);

}  // namespace qx::test
