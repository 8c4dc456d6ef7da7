#include "storage/fsscan/found_file_builder.h"

#include <cstring>

#include "platform/text/text_codec.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/file_api_reader.h"
#include "storage/text/path_helpers.h"

namespace qx {

bool IsRegularFileEntry(const TSK_FS_FILE* file) {
  if (!file || !file->name) return false;
  if (file->name->type == TSK_FS_NAME_TYPE_REG) return true;
  return file->meta && file->meta->type == TSK_FS_META_TYPE_REG && file->name->type != TSK_FS_NAME_TYPE_DIR;
}

bool IsDeletedEntry(const TSK_FS_FILE* file) {
  if (file->name && (file->name->flags & TSK_FS_NAME_FLAG_UNALLOC)) return true;
  if (!file->meta) return false;
  if (file->meta->flags & TSK_FS_META_FLAG_UNALLOC) return true;
  return (file->meta->flags & TSK_FS_META_FLAG_USED) && !(file->meta->flags & TSK_FS_META_FLAG_ALLOC);
}

bool IsFolderEntry(const TSK_FS_FILE* file) {
  if (file->name && file->name->type == TSK_FS_NAME_TYPE_DIR) return true;
  return file->meta && file->meta->type == TSK_FS_META_TYPE_DIR;
}

std::u16string ResultsFolderOf(const char* walkPath) {
  std::u16string path = Utf8ToUtf16(walkPath ? walkPath : "");
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  static const std::u16string kOrphans = u"$OrphanFiles";
  static const std::u16string kShownAs = u"Unknown folder";
  for (size_t at = path.find(kOrphans); at != std::u16string::npos;
       at = path.find(kOrphans, at + kShownAs.size()))
    path.replace(at, kOrphans.size(), kShownAs);
  return u"\\" + path;
}

bool IsFileSystemOwnFile(const TSK_FS_INFO* fs, const TSK_FS_FILE* file, std::u16string_view folder) {
  if (!fs || !file || !file->meta) return false;
  if (TSK_FS_TYPE_ISNTFS(fs->ftype)) {
    // NTFS keeps its metafiles in the first 16 records of the MFT (12 to 15
    // reserved); the newer ones live below \$Extend.
    constexpr TSK_INUM_T kReservedRecords = 16;
    if (file->meta->addr < kReservedRecords) return true;
    constexpr std::u16string_view kExtend = u"\\$Extend";
    return folder.substr(0, kExtend.size()) == kExtend &&
           (folder.size() == kExtend.size() || folder[kExtend.size()] == u'\\');
  }
  if (fs->ftype == TSK_FS_TYPE_EXFAT) {
    // The library names these entries with a "$" in the root folder; a
    // user's file may carry such a name too, but its entry has its times
    // (exFAT dates start in 1980), which these entries never have.
    if (!(folder.empty() || folder == u"\\") || !file->name || !file->name->name) return false;
    static const char* const kSpecialEntries[] = {"$ALLOC_BITMAP", "$UPCASE_TABLE", "$VOLUME_GUID",
                                                  "$TEX_FAT", "$ACCESS_CONTROL_TABLE"};
    bool named = false;
    for (const char* special : kSpecialEntries) named |= std::strcmp(file->name->name, special) == 0;
    return named && file->meta->mtime == 0 && file->meta->crtime == 0 && file->meta->atime == 0;
  }
  return false;
}

bool KeepEntry(const CAbstractFileSystem& fs, bool deleted) {
  return deleted || fs.lostPartition || fs.unmounted;
}

namespace {

// The library converts an NTFS time by subtracting 1970's FILETIME in
// unsigned arithmetic and keeping 32 bits, so a time of 0 (never set) comes
// out as this second of 2076. It is 0 again here.
constexpr int64_t kNtfsZeroTimeAsConverted = 3373865674;

int64_t NtfsTimeOrZero(int64_t converted) { return converted == kNtfsZeroTimeAsConverted ? 0 : converted; }

struct Extents {
  std::unique_ptr<CAbstractFilePlace> place = std::make_unique<CAbstractFilePlace>();
  uint64_t totalBytes = 0;
  bool incomplete = false;  // some data cannot be given back as it was
};

void AppendExtent(Extents& extents, uint64_t start, uint64_t length, uint32_t blockSize) {
  if (length == 0) return;
  std::vector<FileExtent>& list = extents.place->extents;
  // Holes next to each other are one hole, and so is missing data.
  if ((start == kHoleStart || start == kMissingStart) && !list.empty() && list.back().start == start)
    list.back().length += length;
  else
    list.push_back({start, length});
  extents.totalBytes += length * blockSize;
}

// The runs of one non-resident attribute, in file order, in blocks.
void AppendRuns(Extents& extents, const TSK_FS_ATTR* attribute, const TSK_FS_INFO* fs, uint32_t blockSize) {
  if (attribute->flags & (TSK_FS_ATTR_COMP | TSK_FS_ATTR_ENC)) extents.incomplete = true;
  uint64_t nextOffset = 0;  // in blocks of the file
  // A damaged run list must not make the walk loop or grow without end.
  size_t guard = 0;
  const size_t maxRuns = 1u << 22;
  for (const TSK_FS_ATTR_RUN* run = attribute->nrd.run; run && guard < maxRuns; run = run->next, ++guard) {
    if (run->offset > nextOffset) {
      // A gap in the run list: these blocks' data is not known to be anywhere.
      AppendExtent(extents, kMissingStart, run->offset - nextOffset, blockSize);
      extents.incomplete = true;
    }
    if (run->flags & TSK_FS_ATTR_RUN_FLAG_SPARSE) {
      AppendExtent(extents, kHoleStart, run->len, blockSize);
    } else if (run->flags & TSK_FS_ATTR_RUN_FLAG_FILLER) {
      // Where these blocks are is unknown: missing, and the file is not whole.
      AppendExtent(extents, kMissingStart, run->len, blockSize);
      extents.incomplete = true;
    } else {
      if (run->flags & TSK_FS_ATTR_RUN_FLAG_ENCRYPTED) extents.incomplete = true;
      // The part of a run past the file system's end (clusters past an exFAT
      // heap, a damaged run) is damage, not data: what lies inside is kept,
      // the rest is missing.
      const uint64_t inside =
          run->addr > fs->last_block ? 0 : std::min<uint64_t>(run->len, fs->last_block - run->addr + 1);
      AppendExtent(extents, run->addr, inside, blockSize);
      if (inside < run->len) {
        AppendExtent(extents, kMissingStart, run->len - inside, blockSize);
        extents.incomplete = true;
      }
    }
    nextOffset = run->offset + run->len;
  }
  if (guard == maxRuns) extents.incomplete = true;
}

// Data that only the file system can give back as it is: kept inside the
// metadata record, or compressed (the library decompresses as it reads).
// Encrypted data it cannot decrypt either.
bool NeedsFileSystemRead(const TSK_FS_ATTR* data) {
  if (!data || (data->flags & TSK_FS_ATTR_ENC)) return false;
  return (data->flags & TSK_FS_ATTR_RES) || (data->flags & TSK_FS_ATTR_COMP);
}

Extents CollectExtents(TSK_FS_FILE* file, const TSK_FS_INFO* fs, uint32_t blockSize,
                       const TSK_FS_ATTR* data) {
  Extents extents;
  // The file's own data only: a named stream or a resource fork appended to
  // it would corrupt the recovered bytes.
  if (data) {
    if (data->flags & TSK_FS_ATTR_NONRES) AppendRuns(extents, data, fs, blockSize);
    tsk_error_reset();
    return extents;
  }
  tsk_error_reset();
  // No default data attribute: take every non-resident attribute, as file
  // systems without a notion of a default stream present their data.
  int count = tsk_fs_file_attr_getsize(file);
  for (int i = 0; i < count; ++i) {
    const TSK_FS_ATTR* attribute = tsk_fs_file_attr_get_idx(file, i);
    if (attribute && (attribute->flags & TSK_FS_ATTR_NONRES)) AppendRuns(extents, attribute, fs, blockSize);
  }
  tsk_error_reset();
  return extents;
}

// Drops what lies past the last block of a `size`-byte file. The library
// lists the unused block pointers of ext2/ext3 files as one sparse run after
// the data, and allocated slack past the end holds nothing of the file.
void TrimPastSize(std::vector<FileExtent>& list, uint64_t size, uint32_t blockSize) {
  const uint64_t keep = size / blockSize + (size % blockSize ? 1 : 0);
  uint64_t kept = 0;
  size_t count = 0;
  for (; count < list.size() && kept < keep; ++count) {
    if (list[count].length > keep - kept) list[count].length = keep - kept;
    kept += list[count].length;
  }
  list.resize(count);
}

// FAT12, FAT16 and FAT32 (not exFAT, whose deleted files may keep their
// chain or be contiguous by their own flag).
bool IsFatWithTable(const TSK_FS_INFO* fs) {
  return fs && (fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16 || fs->ftype == TSK_FS_TYPE_FAT32);
}

TSK_WALK_RET_ENUM NoteBlockFlags(const TSK_FS_BLOCK* block, void* flags) {
  *static_cast<int*>(flags) = block->flags;
  return TSK_WALK_STOP;
}

// True when the file system gives block `address` to something now.
bool BlockIsAllocated(TSK_FS_INFO* fs, TSK_DADDR_T address) {
  if (address < fs->first_block || address > fs->last_block) return false;
  int flags = 0;
  const auto walkFlags = static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(
      TSK_FS_BLOCK_WALK_FLAG_ALLOC | TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY);
  const bool walked = tsk_fs_block_walk(fs, address, address, walkFlags, NoteBlockFlags, &flags) == 0;
  tsk_error_reset();
  return walked && (flags & TSK_FS_BLOCK_FLAG_ALLOC) != 0;
}

bool HasOnlyHoles(const CAbstractFilePlace& place) {
  for (const FileExtent& extent : place.extents)
    if (!HasNoPlace(extent)) return false;
  return true;
}

}  // namespace

bool HasReadableData(const CAbstractFile& file) {
  return (file.place && file.place->count() > 0) || ReadsThroughFileSystem(file);
}

std::unique_ptr<CAbstractFile> MakeFoundFile(const CAbstractFileSystem& fs, TSK_FS_FILE* file,
                                             const std::u16string& name, const std::u16string& folder,
                                             bool deleted) {
  auto found = std::make_unique<CAbstractFile>();
  found->group =
      static_cast<uint8_t>((deleted || fs.lostPartition) ? FoundFileGroup::Found : FoundFileGroup::Existing);
  found->AdoptPath(JoinPath(name, folder));
  found->deleted = deleted ? 1 : 0;
  found->condition = deleted ? ConditionUnknown : ConditionAllocated;

  const uint32_t blockSize = fs.blockSize ? fs.blockSize : 512;
  const TSK_FS_ATTR* data = tsk_fs_file_attr_get(file);
  tsk_error_reset();
  Extents extents = CollectExtents(file, fs.fsInfo, blockSize, data);
  const uint64_t metaSize = file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0;
  const bool throughFileSystem = metaSize != 0 && NeedsFileSystemRead(data);
  bool lengthened = false;
  // A deleted FAT file's chain is gone; the library reads its data from its
  // first cluster on through the clusters the FAT marks free. When that
  // first cluster is given to something else now, the file's data is gone
  // and the cluster holds another file's: nothing of it is located.
  const bool deletedFat = deleted && IsFatWithTable(fs.fsInfo);
  std::vector<FileExtent>& runs = extents.place->extents;
  if (deletedFat && !runs.empty() && !HasNoPlace(runs[0]) && BlockIsAllocated(fs.fsInfo, runs[0].start)) {
    runs.clear();
    extents.totalBytes = 0;
    found->condition = ConditionOverwritten;
  }
  if (throughFileSystem) {
    // The runs (if any) stay as where the data lies on disk; the bytes come
    // from the library, and whether they all come is known only when read.
    extents.incomplete = false;
  } else if (extents.totalBytes < metaSize && metaSize != 0) {
    std::vector<FileExtent>& list = extents.place->extents;
    const uint64_t blocks = metaSize / blockSize + (metaSize % blockSize ? 1 : 0);
    uint64_t end = 0;
    // The lengthened run must still lie inside the file system. A deleted
    // FAT file's run is never lengthened: the library ended it where no
    // free cluster followed, and the clusters after it are other files'.
    if (!deletedFat && list.size() == 1 && !HasNoPlace(list[0]) &&
        !__builtin_add_overflow(list[0].start, blocks, &end) && end - 1 <= fs.fsInfo->last_block) {
      list[0].length = blocks;
      lengthened = true;
    } else {
      if (found->condition != ConditionOverwritten) found->condition = ConditionIncomplete;
      // The runs end before the file does: the rest is missing, and the file
      // keeps its size, so that a copy says how much could not be located
      // instead of giving a shorter file as the whole. A size beyond the
      // whole file system is damage, not the file's: the runs' total stands.
      const uint64_t volumeBlocks = fs.fsInfo->last_block + 1;
      const uint64_t have = extents.totalBytes / blockSize;
      if (blocks <= volumeBlocks && blocks > have)
        AppendExtent(extents, kMissingStart, blocks - have, blockSize);
    }
  }
  if ((extents.incomplete ||
       (!throughFileSystem && !extents.place->extents.empty() && HasOnlyHoles(*extents.place))) &&
      found->condition != ConditionOverwritten)
    found->condition = ConditionIncomplete;

  const bool ntfs = TSK_FS_TYPE_ISNTFS(fs.fsInfo->ftype);
  const int64_t created = ntfs ? NtfsTimeOrZero(file->meta->crtime) : file->meta->crtime;
  auto attributes = std::make_unique<AttributeMap>();
  attributes->Set(CreationTime, CVarObj::MakeTime(created > 0 ? static_cast<uint64_t>(created) : 0));
  bool link =
      (file->name && file->name->type == TSK_FS_NAME_TYPE_LNK) || file->meta->type == TSK_FS_META_TYPE_LNK;
  if (link && TSK_FS_TYPE_ISHFS(fs.fsInfo->ftype))
    attributes->Set(LinkMark, CVarObj::MakeU16(kLinkMarkValue));
  if (throughFileSystem) {
    attributes->Set(MetadataAddress, CVarObj::MakeU64(file->meta->addr));
    if (fs.fsInfo->flags & TSK_FS_INFO_FLAG_HAVE_SEQ)
      attributes->Set(MetadataSequence, CVarObj::MakeU32(file->meta->seq));
  }
  found->SetAttributes(std::move(attributes));

  if (throughFileSystem)
    found->size = metaSize;
  else if (metaSize == 0 || (metaSize > extents.totalBytes && !lengthened))
    found->size = extents.totalBytes;
  else
    found->size = metaSize;
  found->time = ntfs ? NtfsTimeOrZero(file->meta->mtime) : file->meta->mtime;
  TrimPastSize(extents.place->extents, found->size, blockSize);
  found->SetPlace(std::move(extents.place));
  return found;
}

}  // namespace qx
