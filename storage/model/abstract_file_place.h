// CAbstractFilePlace: where the bytes of one found file lie: its extents in
// file order (the file's bytes are the extents' bytes concatenated, cut at the
// file's size) and the unit of their start and length.
//
//   unit 1 (PlaceUnit::FileSystemBlocks): blocks of the file system the found
//          file belongs to, counted from its first block; read through the file
//          system (block number x block size).
//   unit 0 (PlaceUnit::DeviceSectors): sectors of the device image (its sector
//          size, 512 bytes on ordinary disks), counted from the start of the
//          image; read through the image.
//   An extent whose start is kHoleStart is a hole: readers zero-fill it.
//   An extent whose start is kMissingStart stands for data that existed but
//   whose place is unknown (lost or damaged runs): readers zero-fill it too,
//   and a copy counts it as bytes that could not be located.
//
// Archive form (owners write it as an optional object, presence byte first):
// bool8 unit, i32 count, then count x {u64 start, u64 length} as one block.
//
// Not thread-safe; owned by one found file (or the scan result's area).
#pragma once

#include <cstdint>
#include <vector>

#include "storage/archive/serializable.h"

namespace qx {

struct FileExtent {
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const FileExtent&) const = default;
};

inline constexpr uint64_t kHoleStart = UINT64_MAX;
inline constexpr uint64_t kMissingStart = UINT64_MAX - 1;

// True for a hole or missing data: an extent with no place on the device.
inline bool HasNoPlace(const FileExtent& extent) { return extent.start >= kMissingStart; }

enum PlaceUnit : uint8_t {
  DeviceSectors = 0,
  FileSystemBlocks = 1,
};

class CAbstractFilePlace : public CAbstract {
  QX_DECLARE_SERIAL(CAbstractFilePlace)
 public:
  CAbstractFilePlace() = default;
  CAbstractFilePlace(const CAbstractFilePlace&) = default;
  CAbstractFilePlace& operator=(const CAbstractFilePlace&) = default;
  ~CAbstractFilePlace() override;

  // Resizes the extent list to n records, keeping the first min(old, n).
  // n <= 0 empties the place and returns false; a failed allocation leaves the
  // place empty and returns false; otherwise true.
  bool SetCount(int32_t n);
  int32_t count() const { return static_cast<int32_t>(extents.size()); }

  // Sum of the extents' lengths, in the place's unit.
  uint64_t TotalLength() const;

  void Serialize(Archive& ar) override;

  std::vector<FileExtent> extents;
  uint8_t unit = FileSystemBlocks;
};

}  // namespace qx
