/*
 * Takes, stores, loads and compares the checks that tie a found file to its bytes. A file can
 * carry a hash of its first bytes, a content check over sampled stretches, or both, and a zero
 * byte count or flag marks the one it lacks. Stored entries name files by their index, so loading
 * needs the array in the order it was stored. FirstBlockComparison later hashes a copy as it goes
 * and settles once the checked bytes have passed.
 */
#include "storage/model/first_block_check.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage/archive/archive.h"
#include "storage/archive/archive_error.h"
#include "storage/model/carved_content_check.h"
#include "storage/model/disk_fingerprint.h"

namespace qx {
namespace {

// Form 1 held only first-block checks; form 2 adds the content check.
constexpr uint32_t kFirstBlockOnlyForm = 1;
constexpr uint32_t kFormVersion = 2;
constexpr uint64_t kFirstBlockOnlyEntryBytes = 4 + 4 + 8;
constexpr uint64_t kEntryFormBytes = 4 + 4 + 8 + 1 + 8;

bool HasCheck(const CAbstractFile* file) { return file && HasFoundFileCheck(*file); }

}  // namespace

void SetFirstBlockCheck(CAbstractFile& file, const uint8_t* block, size_t blockBytes) {
  // The hash must not run past the file's end: a 100-byte file in a 4096-byte block covers at most
  // 100 bytes.
  const uint64_t bytes = std::min<uint64_t>({file.size, blockBytes, kMaxFirstBlockCheckBytes});
  if (!block || bytes == 0) {
    file.firstBlockBytes = 0;
    file.firstBlockHash = 0;
    return;
  }
  file.firstBlockBytes = static_cast<uint16_t>(bytes);
  file.firstBlockHash = FnvHash(block, static_cast<size_t>(bytes));
}

// Both checks are worked out in locals and written to the file only at the end, so a failed read
// leaves its earlier checks as they were.
bool TakeFoundFileChecks(CAbstractFile& file, const FoundFileBytes& read) {
  if (file.size == 0) return false;
  CarvedCheckHasher content(file.size);
  uint64_t longest = 0;
  // Neighbouring blocks form one stretch, so a stretch can be longer than a block: a file of 17
  // blocks is a single one of 69,632 bytes.
  for (const CarvedCheckRange& range : content.ranges()) longest = std::max(longest, range.end - range.begin);
  // Not zeroed first: the scan takes these of every file it finds.
  const std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(longest)]);
  uint64_t firstHash = kFnvOffsetBasis;
  const uint64_t firstBytes = std::min<uint64_t>(file.size, kMaxFirstBlockCheckBytes);
  uint64_t given = 0;
  for (const CarvedCheckRange& range : content.ranges()) {
    const auto length = static_cast<size_t>(range.end - range.begin);
    if (!read(range.begin, bytes.get(), length)) return false;
    // Add accepts only the offset that follows the last one, so the gap has to be passed first.
    // For a file of 85 blocks, the first gap is Lose(4096, 16384), leading to the stretch at
    // 20480. Before the first stretch the length is 0 and the call does nothing.
    content.Lose(given, range.begin - given);  // between the stretches: covered by none
    content.Add(range.begin, bytes.get(), length);
    given = range.end;
    // The first stretch always starts the file and holds at least its first block.
    if (range.begin == 0) firstHash = FnvHash(bytes.get(), static_cast<size_t>(firstBytes));
  }
  if (!content.Complete()) return false;
  file.firstBlockBytes = static_cast<uint16_t>(firstBytes);
  file.firstBlockHash = firstHash;
  file.contentCheckTaken = 1;
  file.contentCheck = content.Value();
  return true;
}

void StoreFirstBlockChecks(Archive& ar, const FileArray& files) {
  uint32_t count = 0;
  // The count goes ahead of the entries, so the files are gone through once to count and once to
  // write.
  for (const auto& file : files)
    if (HasCheck(file.get())) ++count;
  if (count == 0) return;
  ar.WriteBlock(kFirstBlockCheckMagic, sizeof kFirstBlockCheckMagic);
  ar.WriteU32(kFormVersion);
  ar.WriteU32(count);
  for (size_t i = 0; i < files.size(); ++i) {
    const CAbstractFile* file = files[i].get();
    if (!HasCheck(file)) continue;
    // The index is the place in the whole array, not among checked files: if only files 0 and 3
    // have checks, the entries say 0 and 3.
    ar.WriteU32(static_cast<uint32_t>(i));
    ar.WriteU32(file->firstBlockBytes);
    // An absent check is written as zero, so a leftover hash in the file does not reach the
    // archive.
    ar.WriteU64(file->firstBlockBytes != 0 ? file->firstBlockHash : 0);
    ar.WriteU8(file->contentCheckTaken != 0 ? 1 : 0);
    ar.WriteU64(file->contentCheckTaken != 0 ? file->contentCheck : 0);
  }
}

void LoadFirstBlockChecks(Archive& ar, FileArray& files) {
  // Version and count, 4 bytes each.
  if (ar.BytesLeft() < 8) throw ArchiveError("the found files' checks are cut short");
  const uint32_t version = ar.ReadU32();
  if (version != kFormVersion && version != kFirstBlockOnlyForm)
    throw ArchiveError("the found files' checks have an unknown form " + std::to_string(version));
  const bool withContent = version == kFormVersion;
  // The older form lacks the flag and the content check, so its entries are 16 bytes instead of
  // 25.
  const uint64_t entryBytes = withContent ? kEntryFormBytes : kFirstBlockOnlyEntryBytes;
  const uint32_t count = ar.ReadU32();
  if (count == 0 || count > files.size())
    throw ArchiveError("the found files' checks number " + std::to_string(count) + " for " +
                       std::to_string(files.size()) + " files");
  if (ar.BytesLeft() < count * entryBytes)
    throw ArchiveError("the found files' " + std::to_string(count) + " checks are cut short");
  uint64_t next = 0;  // the lowest index the next entry may name
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = ar.ReadU32();
    const uint32_t bytes = ar.ReadU32();
    const uint64_t hash = ar.ReadU64();
    const uint8_t contentTaken = withContent ? ar.ReadU8() : 0;
    const uint64_t content = withContent ? ar.ReadU64() : 0;
    // Indexes must rise strictly, which also rules out duplicates: after file 3, next is 4 and a
    // second entry for 3 is refused. Entries take effect as they are read, so a throw here leaves
    // earlier files with their new checks.
    if (index < next || index >= files.size())
      throw ArchiveError("a found file's check names file " + std::to_string(index) + " out of order or range");
    next = uint64_t{index} + 1;
    CAbstractFile* file = files[index].get();
    if (!file) throw ArchiveError("a found file's check names a missing file");
    if (contentTaken > 1)
      throw ArchiveError("a found file's check has the content flag " + std::to_string(contentTaken));
    if (bytes == 0 && contentTaken == 0) throw ArchiveError("a found file's check holds no check");
    // Tested before the count is narrowed to 16 bits below.
    if (bytes > kMaxFirstBlockCheckBytes || bytes > file->size)
      throw ArchiveError("a found file's check covers " + std::to_string(bytes) + " bytes of a file of " +
                         std::to_string(file->size));
    file->firstBlockBytes = static_cast<uint16_t>(bytes);
    file->firstBlockHash = bytes != 0 ? hash : 0;
    file->contentCheckTaken = contentTaken;
    file->contentCheck = contentTaken != 0 ? content : 0;
  }
}

FirstBlockComparison::FirstBlockComparison(const CAbstractFile& file) {
  // A file without a usable check returns before the comparison is set to pending, and Add acts
  // only while it is pending.
  if (file.firstBlockBytes == 0 || file.firstBlockBytes > file.size) return;
  state_ = State::kPending;
  bytes_ = file.firstBlockBytes;
  expected_ = file.firstBlockHash;
  hash_ = kFnvOffsetBasis;
}

void FirstBlockComparison::Add(uint64_t offset, const uint8_t* data, size_t size) {
  if (state_ != State::kPending || size == 0) return;
  // The copy goes in file order; anything else cannot be compared.
  if (offset != taken_ || !data) {
    // A piece without data, or one that skips or repeats bytes, ends the comparison without a
    // verdict.
    state_ = State::kNone;
    return;
  }
  // Bytes beyond the checked ones are left out. With 512 to check and two pieces of 300, the first
  // gives 300 and the second 212, which settles the result; later pieces are ignored.
  const size_t used = static_cast<size_t>(std::min<uint64_t>(size, bytes_ - taken_));
  hash_ = FnvHash(data, used, hash_);
  taken_ += used;
  if (taken_ == bytes_) state_ = hash_ == expected_ ? State::kSame : State::kDiffers;
}

}  // namespace qx
