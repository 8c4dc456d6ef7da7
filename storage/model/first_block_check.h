// The found files' own checks, kept with a saved scan: each carved file
// carries hashes of its bytes, taken by the deep scan when it found the file
// (it had most of them in hand then), so that a recovery that reads other
// bytes there now (a disk cloned from the same master image, an image file
// replaced under the same name and size) fails that file rather than write
// another file's bytes as it. The disk sample (disk_fingerprint.h) is the
// quick first test at a load; these hold for every file.
//
// Two checks, both taken from the same bytes:
//   - the first-block check: the first `bytes` bytes of the file (at most
//     kMaxFirstBlockCheckBytes, never more than the file's size), compared as
//     the copy reads them, before any is written; 0 bytes is "none";
//   - the content check (carved_content_check.h): the file's size, every
//     byte of a small file, the first and last blocks and evenly spread
//     samples of a larger one, compared when the copy has read them all,
//     before the copy is kept. Files of one format share
//     their first bytes (every office document opens with the same few
//     kilobytes of its archive), so the first block alone cannot tell two
//     such files at one place apart.
// Files found by a file-system walk (whose bytes the file system's own
// records place) have neither; a carved file without either (a scan saved
// before the checks existed, or whose covered bytes could not be read)
// cannot be compared.
//
// In the saved-scan file the checks follow the result's last field and the
// disk sample when there is one, before the trailer (a reader that stops
// after the last field never sees them):
//   8 bytes "QXFBLOCK", u32 form version, u32 count (at most the number of
//   found files), then per file that has a check, in ascending index order:
//     form 1: u32 index in the result's file array, u32 first-block bytes
//             (1 and up), u64 first-block FNV-1a hash;
//     form 2: the same, where the first-block bytes may be 0 (none), then
//             u8 1 when a content check follows, else 0, and u64 the content
//             check (0 when none); an entry has at least one of the two.
// This version writes form 2 and reads both. Nothing is written when no file
// has a check.
//
// Thread-safe: plain functions; the caller holds whatever guards the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "storage/model/file_array.h"

namespace qx {

class Archive;

inline constexpr uint32_t kMaxFirstBlockCheckBytes = 4096;
inline constexpr char kFirstBlockCheckMagic[8] = {'Q', 'X', 'F', 'B', 'L', 'O', 'C', 'K'};

// The check of a file of `fileSize` bytes whose first block of `blockBytes`
// bytes is `block`: over min(fileSize, blockBytes, kMaxFirstBlockCheckBytes)
// bytes. Leaves the file without a first-block check when that is 0.
void SetFirstBlockCheck(CAbstractFile& file, const uint8_t* block, size_t blockBytes);

// Fills `into` with the `length` bytes at `offset` in the file; false when
// they cannot all be read.
using FoundFileBytes = std::function<bool(uint64_t offset, uint8_t* into, size_t length)>;
// Takes both checks of `file` (its size set) from the bytes `read` gives:
// the first-block check over min(size, kMaxFirstBlockCheckBytes) bytes and
// the content check. When a covered byte cannot be read the file is left as
// it was and the answer is false. An empty file has nothing to check.
bool TakeFoundFileChecks(CAbstractFile& file, const FoundFileBytes& read);

// Whether a recovery of `file` has anything to compare its bytes with.
inline bool HasFoundFileCheck(const CAbstractFile& file) {
  return file.firstBlockBytes != 0 || file.contentCheckTaken != 0;
}

// Writes the checks of `files` (nothing when none has one).
void StoreFirstBlockChecks(Archive& ar, const FileArray& files);
// Reads the form after its magic (already read) into `files`; throws
// ArchiveError for a form that does not fit them (an unknown form version,
// an index out of range or out of order, a count above the files, a
// first-block size above the bound or above the file's own size, an entry
// with no check, a content flag other than 0 or 1).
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
