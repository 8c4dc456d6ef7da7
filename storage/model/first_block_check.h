// The found files' own first-block checks, kept with a saved scan: each
// carved file carries a hash of its first bytes, taken by the deep scan when
// it found the file (it had the bytes in hand then), so that a recovery that
// reads other bytes there now (a disk cloned from the same master image, an
// image file replaced under the same name and size) fails that file rather
// than write another file's bytes as it. The disk sample (disk_fingerprint.h)
// is the quick first test at a load; this one holds for every file.
//
// A check covers the first `bytes` bytes of the file (at most
// kMaxFirstBlockCheckBytes, never more than the file's size); 0 bytes is "no
// check" (files found by a file-system walk, which never reads their bytes,
// and files of saved scans written before the checks existed).
//
// In the saved-scan file the checks follow the result's last field and the
// disk sample when there is one, before the trailer (a reader that stops
// after the last field never sees them):
//   8 bytes "QXFBLOCK", u32 form version 1, u32 count (at most the number of
//   found files), then per file that has a check, in ascending index order:
//   u32 index in the result's file array, u32 bytes covered, u64 FNV-1a hash.
// Nothing is written when no file has a check.
//
// Thread-safety: plain functions; the caller holds whatever guards the array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/model/file_array.h"

namespace qx {

class Archive;

inline constexpr uint32_t kMaxFirstBlockCheckBytes = 4096;
inline constexpr char kFirstBlockCheckMagic[8] = {'Q', 'X', 'F', 'B', 'L', 'O', 'C', 'K'};

// The check of a file of `fileSize` bytes whose first block of `blockBytes`
// bytes is `block`: over min(fileSize, blockBytes, kMaxFirstBlockCheckBytes)
// bytes. Leaves the file without a check when that is 0.
void SetFirstBlockCheck(CAbstractFile& file, const uint8_t* block, size_t blockBytes);

// Writes the checks of `files` (nothing when none has one).
void StoreFirstBlockChecks(Archive& ar, const FileArray& files);
// Reads the form after its magic (already read) into `files`; throws
// ArchiveError for a form that does not fit them (an index out of range or
// out of order, a count above the files, a size of 0 or above the bound or
// above the file's own size).
void LoadFirstBlockChecks(Archive& ar, FileArray& files);

// The comparison a recovery makes as it copies the file's first bytes.
class FirstBlockComparison {
 public:
  explicit FirstBlockComparison(const CAbstractFile& file);
  // Whether the file has a check still to compare.
  bool Pending() const { return state_ == State::kPending; }
  // The copy's bytes at `offset` in the file, in file order; `data` null for
  // bytes the copy could not read (a hole, an unreadable sector, a place not
  // known): the check can then not be made.
  void Add(uint64_t offset, const uint8_t* data, size_t size);
  // The bytes the check covers were copied and hash otherwise.
  bool Differs() const { return state_ == State::kDiffers; }

 private:
  enum class State { kNone, kPending, kSame, kDiffers };
  State state_ = State::kNone;
  uint32_t bytes_ = 0;
  uint64_t expected_ = 0;
  uint64_t hash_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace qx
