/*
 * Sizes, totals and archives the extent list of a found file's place. Serialize works in both
 * directions: storing writes the unit, the count and the records, and loading reads them back in
 * that order. A change to one branch needs the same change in the other.
 */
#include "storage/model/abstract_file_place.h"

#include <bit>
#include <new>

#include "storage/archive/archive.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CAbstractFilePlace, CAbstract)

CAbstractFilePlace::~CAbstractFilePlace() = default;

bool CAbstractFilePlace::SetCount(int32_t n) {
  if (n <= 0) {
    extents.clear();
    extents.shrink_to_fit();
    return false;
  }
  try {
    extents.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    // A failed resize leaves the old extents in the vector, so they are cleared here to hand back
    // an empty place.
    extents.clear();
    extents.shrink_to_fit();
    return false;
  }
  return true;
}

uint64_t CAbstractFilePlace::TotalLength() const {
  uint64_t total = 0;
  for (const FileExtent& extent : extents) total += extent.length;
  return total;
}

void CAbstractFilePlace::Serialize(Archive& ar) {
  constexpr size_t kExtentBytes = 16;
  if (ar.IsStoring()) {
    ar.WriteBool8(unit != 0);
    ar.WriteI32(count());
    // One block copy serves only where memory already has the archive's layout, little-endian and
    // unpadded; elsewhere the loop writes the same bytes, 48 for three extents.
    if constexpr (std::endian::native == std::endian::little && sizeof(FileExtent) == kExtentBytes) {
      ar.WriteBlock(extents.data(), extents.size() * kExtentBytes);
    } else {
      for (const FileExtent& extent : extents) {
        ar.WriteU64(extent.start);
        ar.WriteU64(extent.length);
      }
    }
    return;
  }
  extents.clear();
  unit = ar.ReadBool8() ? 1 : 0;
  int32_t n = ar.ReadI32();
  if (n < 0) throw ArchiveError("negative extent count");
  ar.RequireItems(static_cast<uint64_t>(n), kExtentBytes, "extent");
  extents.resize(static_cast<size_t>(n));
  if constexpr (std::endian::native == std::endian::little && sizeof(FileExtent) == kExtentBytes) {
    ar.ReadBlock(extents.data(), extents.size() * kExtentBytes);
  } else {
    for (FileExtent& extent : extents) {
      extent.start = ar.ReadU64();
      extent.length = ar.ReadU64();
    }
  }
}

}  // namespace qx
