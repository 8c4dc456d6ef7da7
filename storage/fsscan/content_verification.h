// Whether a found file's extents still hold the bytes the protection
// service saw when it recorded the file: its ContentCheck attribute
// (common/content) against the same check of what the extents hold now.
// Used by the protected-data scan (which marks a file whose check fails
// overwritten) and by its recovery (which compares once more, since blocks
// may be taken between the scan and the copy).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/content/content_check.h"
#include "storage/model/abstract_file.h"

namespace qx {

class CAbstractFileSystem;

// The content check the service kept of `file`, with its kind, if any.
std::optional<KindedContentCheck> RecordedContentCheck(const CAbstractFile& file);

enum class ContentVerdict {
  kNoCheck,     // nothing to compare with: the bytes cannot be verified
  kMatches,     // the extents hold the recorded bytes where the check looks
  kDiffers,     // they hold other bytes: the file was overwritten
  kUnreadable,  // the covered bytes could not all be read: nothing is told
};

// Reads the covered bytes of `file` through `fs` and compares.
ContentVerdict VerifyRecordedContent(const CAbstractFileSystem& fs, const CAbstractFile& file);

// Whether every extent of a place in file-system blocks lies inside the
// file system's `blockCount` blocks (holes and missing data lie nowhere);
// false with the first one that does not in `why`.
bool PlaceInsideFileSystem(const CAbstractFilePlace& place, uint64_t blockCount, std::string* why);

// The text of a recovery whose copy holds bytes the service never recorded
// for the file, and of one that has nothing to compare them with.
extern const char16_t kContentDiffersText[];
extern const char16_t kContentUnverifiedText[];
// The text of a carved file's copy that nothing could be compared with: the
// scan holds no check of its bytes (first_block_check.h).
extern const char16_t kCarvedUnverifiedText[];
// The text of a copy of a file without a check of its own (a file of the
// file-system walk) from a disk that holds other bytes at places sampled
// when the scan was saved than it held then (a loaded scan,
// CScannerRezult::diskChangedSinceScan): its blocks may have been taken.
extern const char16_t kChangedDiskUnverifiedText[];
// Whether a copy of `file` has anything of its own to compare its bytes
// with: a carved file's checks, a vault copy's recorded check.
bool HasCheckOfItsOwn(const CAbstractFile& file);
// Whether `file` is a carved file (found by the deep scan in its volume's
// blocks) with bytes but no check of them. Files of the file-system walks
// have none and need none: the file system's own records place their bytes.
bool IsUncheckedCarvedFile(const CAbstractFile& file);
// The text of a copy whose check could not be taken (not every byte the
// check covers passed through it).
extern const char16_t kContentNotComparedText[];

// What the comparison of a vault copy recovered whole covered, for its row:
// "compared whole ..." when the check of the recorded kind covers every byte
// of the file, else how many blocks of kContentCheckBlock bytes it compared
// and that the bytes between them were not (data written there while the
// service was not watching goes unseen). Empty for any other file, and for a vault copy that
// is not recovered or whose row already says why it is not whole.
std::u16string RecordedContentComparedText(const CAbstractFile& file);
// The same for a carved file recovered whole whose content check was
// compared: "compared whole ..." when the check covers every byte, else in
// how many samples of kCarvedCheckBlock bytes. Empty for any other file.
std::u16string CarvedContentComparedText(const CAbstractFile& file);
// The note of a found file's row once recovered: its error text when it
// has one, else what its content was compared with (either text above).
std::u16string RecoveredFileNote(const CAbstractFile& file);

}  // namespace qx
