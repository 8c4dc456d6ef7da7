/*
 * Compares the bytes a found file's extents hold now with a stored check, and words the outcome
 * for the file's row. The check's kind and the file's size decide which ranges are read; their
 * bytes go through a builder, whose value is compared only once it is complete. The row texts are
 * worked out from such range lists alone, so they read nothing from the disk. A separate test
 * tells whether a place fits into its volume.
 */
#include "storage/fsscan/content_verification.h"

#include <utility>
#include <vector>

#include "common/content/content_check.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/carved_content_check.h"
#include "storage/model/first_block_check.h"
#include "storage/text/format_string.h"

namespace qx {

const char16_t kContentDiffersText[] =
    u"the file's blocks hold other bytes than the protection service recorded for it (they were taken after "
    u"it was deleted); the copy holds what they hold now";
const char16_t kContentUnverifiedText[] =
    u"unverified: the protection service kept no check of the file's content, so the copy may hold other "
    u"bytes than the file had";

const char16_t kContentNotComparedText[] =
    u"unverified: the copy's content could not be checked against what the protection service recorded for "
    u"the file, so it may hold other bytes than the file had";

const char16_t kCarvedUnverifiedText[] =
    u"unverified: the scan holds no check of the file's bytes (saved by an earlier version, or its checks "
    u"removed), so they could not be compared with those it found; the copy may hold other bytes than the "
    u"file had";

const char16_t kChangedDiskUnverifiedText[] =
    u"unverified: the disk holds other bytes at some of the places sampled when the scan was saved, and the "
    u"scan holds no check of this file's bytes; the copy may hold other bytes than the file had";

bool HasCheckOfItsOwn(const CAbstractFile& file) {
  return HasFoundFileCheck(file) || RecordedContentCheck(file).has_value();
}

// An empty file has no bytes to compare, so it does not count as unchecked; neither does a file
// without a place or with one in device sectors.
bool IsUncheckedCarvedFile(const CAbstractFile& file) {
  return file.Group() == FoundFileGroup::Reconstructed && file.size > 0 && file.place &&
         file.place->unit == FileSystemBlocks && !HasFoundFileCheck(file);
}

std::optional<KindedContentCheck> RecordedContentCheck(const CAbstractFile& file) {
  // A vault record carries one; were both there, the current kind covers more.
  for (const auto& [key, kind] : {std::pair{ContentCheck3, kContentCheckKind},
                                  std::pair{ContentCheck2, kWholeTo256KiBContentCheckKind}}) {
    // An attribute of another type is passed over like a missing one, so the older key still gets
    // its turn.
    const CVarObj* check = file.FindAttribute(key);
    if (check && check->Type() == VarObjType::U64) return KindedContentCheck{kind, check->value};
  }
  return std::nullopt;
}

namespace {

// Reads one range in full before handing it to the builder, so a range that breaks off half way
// adds nothing to the check. The whole range is held in memory at once.
bool ReadRange(const CAbstractFileSystem& fs, const CAbstractFile& file, uint64_t offset, uint64_t length,
               ContentCheckBuilder& builder) {
  std::vector<uint8_t> bytes(length);
  uint64_t done = 0;
  while (done < length) {
    const int32_t got =
        fs.ReadFileData(file, offset + done, bytes.data() + done, static_cast<uint32_t>(length - done));
    // A return of 0 means the file's data ended before the range did. It has to fail like -1,
    // since the loop would otherwise never advance.
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  builder.Add(offset, bytes.data(), length);
  return true;
}

}  // namespace

ContentVerdict VerifyRecordedContent(const CAbstractFileSystem& fs, const CAbstractFile& file) {
  const std::optional<KindedContentCheck> recorded = RecordedContentCheck(file);
  if (!recorded) return ContentVerdict::kNoCheck;
  // The builder must use the kind stored with the value: kinds cover different ranges, so a value
  // built with the other one could differ for an intact file.
  ContentCheckBuilder builder(file.size, recorded->kind);
  for (const ContentCheckRange& range : builder.ranges())
    if (!ReadRange(fs, file, range.begin, range.end - range.begin, builder))
      return ContentVerdict::kUnreadable;
  // A value from partly fed ranges would look like overwritten content, so an incomplete check is
  // reported as unreadable instead of different.
  if (!builder.Complete()) return ContentVerdict::kUnreadable;
  return builder.Value() == recorded->value ? ContentVerdict::kMatches : ContentVerdict::kDiffers;
}

namespace {

// What a check over `ranges` of a file of `size` bytes compared, read in
// blocks of `blockBytes`: `whole` when they cover every byte, else how many
// blocks, short enough for the results tree's tooltip (79 characters).
template <typename Ranges>
std::u16string ComparedText(const Ranges& ranges, uint64_t blockBytes, uint64_t size, const char16_t* whole) {
  // Summing lengths shows full coverage only as long as the ranges do not overlap. An empty file
  // without ranges counts as whole, since 0 equals 0.
  uint64_t covered = 0, blocks = 0;
  for (const auto& range : ranges) {
    covered += range.end - range.begin;
    // Rounds up, so a short last block counts as a sample: 100 KiB in blocks of 64 KiB gives 2.
    blocks += (range.end - range.begin + blockBytes - 1) / blockBytes;
  }
  if (covered == size) return whole;
  return FormatString(u"compared in %llu samples of %llu KiB; the bytes between them were not compared", blocks,
                      blockBytes / 1024);
}

}  // namespace

std::u16string RecordedContentComparedText(const CAbstractFile& file) {
  if (file.Group() != FoundFileGroup::Pellisk || !file.recovered || !file.errorText.empty())
    return std::u16string();
  const std::optional<KindedContentCheck> recorded = RecordedContentCheck(file);
  if (!recorded) return std::u16string();
  // The ranges come from the recorded kind, so a file checked under the older kind is described by
  // what that kind covered.
  return ComparedText(ContentCheckRangesOf(file.size, recorded->kind), kContentCheckBlock, file.size,
                      u"compared whole with what the protection service recorded");
}

std::u16string CarvedContentComparedText(const CAbstractFile& file) {
  // A contentCheckTaken of 0 leaves the text empty, so the row claims no comparison.
  if (file.Group() != FoundFileGroup::Reconstructed || !file.recovered || !file.errorText.empty() ||
      file.contentCheckTaken == 0)
    return std::u16string();
  return ComparedText(CarvedCheckRangesOf(file.size), kCarvedCheckBlock, file.size,
                      u"compared whole with the bytes the scan found");
}

std::u16string RecoveredFileNote(const CAbstractFile& file) {
  if (!file.errorText.empty()) return file.errorText;
  // The two texts require different groups, so at most one of them is not empty and the order of
  // asking does not matter.
  std::u16string note = RecordedContentComparedText(file);
  return note.empty() ? CarvedContentComparedText(file) : note;
}

// The extents are taken to be in blocks; the unit is not tested here. An extent may end exactly at
// the volume's end: with 1000 blocks, 990+10 passes and 990+11 fails. A place without extents
// passes. The reason is written only on failure, and the pointer must then be valid.
bool PlaceInsideFileSystem(const CAbstractFilePlace& place, uint64_t blockCount, std::string* why) {
  for (size_t i = 0; i < place.extents.size(); ++i) {
    const FileExtent& extent = place.extents[i];
    if (HasNoPlace(extent)) continue;
    uint64_t end = 0;
    // Without the overflow test, a damaged start near the top of the 64-bit range would wrap to a
    // small end and pass.
    if (__builtin_add_overflow(extent.start, extent.length, &end) || end > blockCount) {
      *why = "extent " + std::to_string(i) + " (" + std::to_string(extent.start) + "+" +
             std::to_string(extent.length) + ") lies past the volume's " + std::to_string(blockCount) + " blocks";
      return false;
    }
  }
  return true;
}

}  // namespace qx
