#include "storage/fsscan/ext_inode_guard.h"

// The library's ext2/3/4 record (superblock copy, group-descriptor place,
// inode size): the checks find inodes exactly where the library does.
#include <tsk/fs/tsk_ext2fs.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <vector>

#include "common/byte_order.h"
#include "common/error/log_sink.h"

namespace qx {

namespace {

using InodeWalkFn = uint8_t (*)(TSK_FS_INFO*, TSK_INUM_T, TSK_INUM_T, TSK_FS_META_FLAG_ENUM,
                                TSK_FS_META_WALK_CB, void*);
using AddMetaFn = uint8_t (*)(TSK_FS_INFO*, TSK_FS_FILE*, TSK_INUM_T);
using LoadAttrsFn = uint8_t (*)(TSK_FS_FILE*);

// The library's own functions, the same for every ext2/3/4 record it opens;
// taken from the first record guarded.
std::atomic<InodeWalkFn> libraryInodeWalk{nullptr};
std::atomic<AddMetaFn> libraryAddMeta{nullptr};
std::atomic<LoadAttrsFn> libraryLoadAttrs{nullptr};

// Fields of the on-disk inode record and group descriptor.
constexpr size_t kSizeLowAt = 4, kFlagsAt = 32, kSizeHighAt = 108;
constexpr size_t kBaseInodeBytes = 128;
constexpr size_t kTableLowAt = 8, kTableHighAt = 0x28;
constexpr uint16_t kPlainDescriptorBytes = 32, kWideDescriptorBytes = 64;
// The most inodes read at once by the walk's check (with 256-byte records,
// 64 KiB, one slot of the library's image cache), and the most the library's
// walk is given at once (see GuardedInodeWalk).
constexpr TSK_INUM_T kInodesPerRead = 256;
constexpr TSK_INUM_T kInodesPerWindow = 8 * kInodesPerRead;

struct ExtLayout {
  EXT2FS_INFO* ext;
  bool bigEndian;
  uint32_t inodesPerGroup;
  uint32_t inodeCount;
  uint16_t inodeSize;
  uint16_t descriptorSize;
};

bool LayoutOf(TSK_FS_INFO* fs, ExtLayout& layout) {
  if (!fs || !TSK_FS_TYPE_ISEXT(fs->ftype)) return false;
  auto* ext = reinterpret_cast<EXT2FS_INFO*>(fs);
  if (!ext->fs) return false;
  layout.ext = ext;
  layout.bigEndian = fs->endian == TSK_BIG_ENDIAN;
  layout.inodesPerGroup = Load32(ext->fs->s_inodes_per_group, layout.bigEndian);
  layout.inodeCount = Load32(ext->fs->s_inodes_count, layout.bigEndian);
  layout.inodeSize = ext->inode_size;
  // A 64-bit volume's descriptors carry the high half of each address and
  // are as long as the superblock says (at least 64 bytes).
  const bool wide = Load32(ext->fs->s_feature_incompat, layout.bigEndian) & EXT2FS_FEATURE_INCOMPAT_64BIT;
  const uint16_t declared = Load16(ext->fs->s_desc_size, layout.bigEndian);
  layout.descriptorSize = wide ? std::max(declared, kWideDescriptorBytes) : kPlainDescriptorBytes;
  return layout.inodesPerGroup != 0 && layout.inodeSize >= kBaseInodeBytes;
}

bool ReadExact(TSK_FS_INFO* fs, uint64_t offset, uint8_t* into, size_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  ssize_t got = tsk_fs_read(fs, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(into), length);
  tsk_error_reset();
  return got == static_cast<ssize_t>(length);
}

// Where the inode table of `group` starts, in bytes from the volume's start.
bool InodeTableOf(TSK_FS_INFO* fs, const ExtLayout& layout, uint64_t group, uint64_t& tableAt) {
  uint8_t descriptor[kWideDescriptorBytes] = {};
  const size_t want =
      layout.descriptorSize >= kWideDescriptorBytes ? kWideDescriptorBytes : kPlainDescriptorBytes;
  const uint64_t at = static_cast<uint64_t>(layout.ext->groups_offset) + group * layout.descriptorSize;
  if (!ReadExact(fs, at, descriptor, want)) return false;
  uint64_t block = Load32(descriptor + kTableLowAt, layout.bigEndian);
  if (want == kWideDescriptorBytes)
    block |= static_cast<uint64_t>(Load32(descriptor + kTableHighAt, layout.bigEndian)) << 32;
  return !__builtin_mul_overflow(block, uint64_t{fs->block_size}, &tableAt);
}

// The check itself, on one record's bytes.
bool RecordClaimsTooMuch(const ExtLayout& layout, const uint8_t* record, uint64_t* claimed) {
  if (!(Load32(record + kFlagsAt, layout.bigEndian) & EXT2_INLINE_DATA)) return false;
  const uint64_t size = Load32(record + kSizeLowAt, layout.bigEndian) |
                        (static_cast<uint64_t>(Load32(record + kSizeHighAt, layout.bigEndian)) << 32);
  if (size <= EXT2_INLINE_MAX_DATA_LEN + uint64_t{layout.inodeSize}) return false;
  if (claimed) *claimed = size;
  return true;
}

// Numbers the library reads from disk (the orphan folder it makes up sits
// past the last of them).
bool OnDisk(const ExtLayout& layout, TSK_INUM_T inum) { return inum >= 1 && inum <= layout.inodeCount; }

// The inode numbers in [first, last] whose records claim too much, by reads
// of up to kInodesPerRead records of one group's table at a time.
std::vector<TSK_INUM_T> DamagedBetween(TSK_FS_INFO* fs, const ExtLayout& layout, TSK_INUM_T first,
                                       TSK_INUM_T last) {
  std::vector<TSK_INUM_T> damaged;
  first = std::max<TSK_INUM_T>(first, 1);
  last = std::min<TSK_INUM_T>(last, layout.inodeCount);
  std::vector<uint8_t> records(static_cast<size_t>(kInodesPerRead) * layout.inodeSize);
  uint64_t tableGroup = UINT64_MAX;
  uint64_t tableAt = 0;
  bool haveTable = false;
  for (TSK_INUM_T inum = first; inum <= last;) {
    const uint64_t group = (inum - 1) / layout.inodesPerGroup;
    const uint64_t index = (inum - 1) % layout.inodesPerGroup;
    if (group != tableGroup) {
      tableGroup = group;
      haveTable = InodeTableOf(fs, layout, group, tableAt);
    }
    // This piece: to the end of the range, of the group and of one read.
    TSK_INUM_T count = std::min<TSK_INUM_T>({last - inum + 1, layout.inodesPerGroup - index, kInodesPerRead});
    uint64_t at = 0;
    if (haveTable && !__builtin_mul_overflow(index, uint64_t{layout.inodeSize}, &at) &&
        !__builtin_add_overflow(at, tableAt, &at)) {
      const size_t bytes = static_cast<size_t>(count) * layout.inodeSize;
      if (ReadExact(fs, at, records.data(), bytes)) {
        for (TSK_INUM_T i = 0; i < count; ++i)
          if (RecordClaimsTooMuch(layout, records.data() + i * layout.inodeSize, nullptr))
            damaged.push_back(inum + i);
      } else {
        // A read across the end of the image: record by record, so that the
        // ones before the end are still checked.
        for (TSK_INUM_T i = 0; i < count; ++i)
          if (ReadExact(fs, at + i * layout.inodeSize, records.data(), layout.inodeSize) &&
              RecordClaimsTooMuch(layout, records.data(), nullptr))
            damaged.push_back(inum + i);
      }
    }
    inum += count;
  }
  return damaged;
}

struct PieceWalk {
  TSK_FS_META_WALK_CB callback;
  void* context;
  bool stopped = false;
};

TSK_WALK_RET_ENUM ForwardInode(TSK_FS_FILE* file, void* context) {
  auto* walk = static_cast<PieceWalk*>(context);
  TSK_WALK_RET_ENUM answer = walk->callback(file, walk->context);
  if (answer == TSK_WALK_STOP) walk->stopped = true;
  return answer;
}

// The library's inode walk over [start, end], a window of kInodesPerWindow
// at a time, each checked just before the library reads it (so that the
// library finds the records in the cache the check filled: on a large volume
// the orphan search reads gigabytes of inode tables, which a check ahead of
// the whole walk would read twice), and walked in the pieces between damaged
// records. A stop in one piece ends the whole walk.
uint8_t GuardedInodeWalk(TSK_FS_INFO* fs, TSK_INUM_T start, TSK_INUM_T end, TSK_FS_META_FLAG_ENUM flags,
                         TSK_FS_META_WALK_CB callback, void* context) {
  InodeWalkFn walk = libraryInodeWalk.load();
  ExtLayout layout{};
  if (!LayoutOf(fs, layout) || start > end) return walk(fs, start, end, flags, callback, context);
  PieceWalk piece{callback, context};
  size_t leftOut = 0;
  TSK_INUM_T firstLeftOut = 0;
  uint8_t failed = 0;
  for (TSK_INUM_T from = start;;) {
    const TSK_INUM_T windowEnd = end - from >= kInodesPerWindow ? from + kInodesPerWindow - 1 : end;
    // The damaged numbers are in order and on disk (below the inode count),
    // so the next piece's start never overflows.
    for (TSK_INUM_T skip : DamagedBetween(fs, layout, from, windowEnd)) {
      if (leftOut++ == 0) firstLeftOut = skip;
      if (skip > from) failed = walk(fs, from, skip - 1, flags, ForwardInode, &piece);
      from = skip + 1;
      if (failed || piece.stopped) break;
    }
    if (!failed && !piece.stopped && from <= windowEnd)
      failed = walk(fs, from, windowEnd, flags, ForwardInode, &piece);
    if (failed || piece.stopped || windowEnd == end) break;
    from = windowEnd + 1;
  }
  if (leftOut > 0)
    writeProgramRecord__log(stderr,
                            "ext inode walk: left out %zu inode(s) claiming more inline data than an inode "
                            "holds (the first: %" PRIuINUM ")",
                            leftOut, firstLeftOut);
  return failed;
}

uint8_t GuardedAddMeta(TSK_FS_INFO* fs, TSK_FS_FILE* file, TSK_INUM_T inum) {
  uint64_t claimed = 0;
  if (ExtInodeClaimsTooMuchInlineData(fs, inum, &claimed)) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_FS_INODE_COR);
    tsk_error_set_errstr("inode %" PRIuINUM " claims %" PRIu64
                         " bytes of inline data, more than an inode holds",
                         inum, claimed);
    // The library's callers mostly drop this error (a folder walk passes the
    // entry by), so it is recorded here.
    writeProgramRecord__log(stderr,
                            "ext inode %" PRIuINUM " left out: it claims %" PRIu64
                            " bytes of inline data, more than an inode holds",
                            inum, claimed);
    return 1;
  }
  return libraryAddMeta.load()(fs, file, inum);
}

// The library maps a block-mapped file by walking its block pointers up to
// its size, one run a pointer that does not follow the last, and appends each
// run by walking the whole list: over indirect blocks of noise that is up to
// a run per block of the size, quadratically (minutes of one core per inode,
// in the orphan search, in opening a deleted file or a deleted folder, which
// is then read block by block to its claimed end). So the size the library
// maps by is cut at the bytes of the volume the image holds (the whole volume,
// unless the image is cut short or the superblock claims more than it holds,
// as a damaged one claiming a gigabyte over a few hundred kilobytes does): the
// record in memory is changed for the duration of the call and given back
// after, and the file keeps its claimed size for everything else (the found
// file's rules judge it). A sound file of a whole volume is never larger than
// the volume, so it is mapped as before; a file larger than all an image
// holds is incomplete in it anyway, and loses from its map only what lies
// past that size. Extent-mapped and inline files are mapped by what their
// records hold, not by their size, and are left as they are.
uint8_t GuardedLoadAttrs(TSK_FS_FILE* file) {
  LoadAttrsFn load = libraryLoadAttrs.load();
  TSK_FS_META* meta = file ? file->meta : nullptr;
  TSK_FS_INFO* fs = file ? file->fs_info : nullptr;
  if (!meta || !fs || meta->size < 0 || meta->content_type != TSK_FS_META_CONTENT_TYPE_DEFAULT ||
      fs->block_size == 0)
    return load(file);
  const TSK_DADDR_T lastHeld = fs->last_block_act < fs->last_block ? fs->last_block_act : fs->last_block;
  uint64_t heldBytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(lastHeld) + 1, uint64_t{fs->block_size}, &heldBytes) ||
      heldBytes > static_cast<uint64_t>(INT64_MAX) || static_cast<uint64_t>(meta->size) <= heldBytes)
    return load(file);
  const TSK_OFF_T claimed = meta->size;
  meta->size = static_cast<TSK_OFF_T>(heldBytes);
  uint8_t failed = load(file);
  meta->size = claimed;
  return failed;
}

}  // namespace

bool ExtInodeClaimsTooMuchInlineData(TSK_FS_INFO* fs, TSK_INUM_T inum, uint64_t* claimed) {
  ExtLayout layout{};
  if (!LayoutOf(fs, layout) || !OnDisk(layout, inum)) return false;
  uint64_t tableAt = 0, at = 0;
  if (!InodeTableOf(fs, layout, (inum - 1) / layout.inodesPerGroup, tableAt)) return false;
  if (__builtin_mul_overflow((inum - 1) % layout.inodesPerGroup, uint64_t{layout.inodeSize}, &at) ||
      __builtin_add_overflow(at, tableAt, &at))
    return false;
  std::vector<uint8_t> record(layout.inodeSize);
  return ReadExact(fs, at, record.data(), record.size()) &&
         RecordClaimsTooMuch(layout, record.data(), claimed);
}

void GuardExtInodes(TSK_FS_INFO* fs) {
  ExtLayout layout{};
  if (!LayoutOf(fs, layout)) return;
  if (fs->inode_walk == GuardedInodeWalk || fs->file_add_meta == GuardedAddMeta ||
      fs->load_attrs == GuardedLoadAttrs)
    return;
  // The functions are the library's ext reader's; a record that carries
  // others (another library build) is left alone rather than sent to the
  // wrong ones.
  InodeWalkFn walk = nullptr;
  AddMetaFn add = nullptr;
  LoadAttrsFn load = nullptr;
  libraryInodeWalk.compare_exchange_strong(walk, fs->inode_walk);
  libraryAddMeta.compare_exchange_strong(add, fs->file_add_meta);
  libraryLoadAttrs.compare_exchange_strong(load, fs->load_attrs);
  if (libraryInodeWalk.load() != fs->inode_walk || libraryAddMeta.load() != fs->file_add_meta ||
      libraryLoadAttrs.load() != fs->load_attrs)
    return;
  fs->inode_walk = GuardedInodeWalk;
  fs->file_add_meta = GuardedAddMeta;
  fs->load_attrs = GuardedLoadAttrs;
}

}  // namespace qx
