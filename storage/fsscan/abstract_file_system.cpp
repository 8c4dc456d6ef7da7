#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/walked_folders.h"

#include "common/error/log_sink.h"
#include "session/ui_bridge.h"
#include "session/walk_state.h"
#include "storage/fsscan/ext_inode_guard.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/image/tsk_error.h"

namespace qx {

CAbstractFileSystem::CAbstractFileSystem(TSK_FS_INFO* fs) { Reset(fs); }

CAbstractFileSystem::~CAbstractFileSystem() {
  Reset(nullptr);
  CAbstractFileSystem* self = this;
  CurrentWalkFileSystem().compare_exchange_strong(self, nullptr);
}

void CAbstractFileSystem::Reset(TSK_FS_INFO* fs) {
  // Only a record the library still recognises is closed; anything else was
  // already released (or was never the library's).
  if (fsInfo && fsInfo != fs && fsInfo->tag == TSK_FS_INFO_TAG) tsk_fs_close(fsInfo);
  fsInfo = fs;
  // Before any walk or read: see ext_inode_guard.h.
  if (fs && fs->tag == TSK_FS_INFO_TAG) GuardExtInodes(fs);
  blockSize = fs ? fs->block_size : 512;
  fsOffset = fs ? static_cast<uint64_t>(fs->offset) : 0;
}

uint32_t CAbstractFileSystem::SectorSize() const {
  if (!fsInfo || !fsInfo->img_info || fsInfo->img_info->sector_size == 0) return 512;
  return fsInfo->img_info->sector_size;
}

std::unique_ptr<CAbstractFilePlace> CAbstractFileSystem::ToDeviceSectors(
    const CAbstractFilePlace& place) const {
  if (!fsInfo) return nullptr;
  auto converted = std::make_unique<CAbstractFilePlace>(place);
  ConvertToDeviceSectors(*converted);
  return converted;
}

bool CAbstractFileSystem::ConvertToDeviceSectors(CAbstractFilePlace& place) const {
  if (!fsInfo) return false;
  if (place.unit == DeviceSectors) return true;
  const uint64_t sector = SectorSize();
  // Checked first, converted after: a place is either wholly in sectors or
  // left wholly in blocks.
  for (const FileExtent& extent : place.extents) {
    uint64_t startBytes = 0, lengthBytes = 0;
    if (__builtin_mul_overflow(extent.length, uint64_t{blockSize}, &lengthBytes) || lengthBytes % sector)
      return false;
    if (HasNoPlace(extent)) continue;
    if (__builtin_mul_overflow(extent.start, uint64_t{blockSize}, &startBytes) ||
        __builtin_add_overflow(startBytes, fsOffset, &startBytes) || startBytes % sector)
      return false;
  }
  for (FileExtent& extent : place.extents) {
    if (!HasNoPlace(extent)) extent.start = (extent.start * blockSize + fsOffset) / sector;
    extent.length = extent.length * blockSize / sector;
  }
  place.unit = DeviceSectors;
  return true;
}

namespace {

struct FreeSpaceWalk {
  CAbstractFilePlace* place;
  TSK_DADDR_T firstBlock;
  TSK_DADDR_T nextReport;
  UiBridge* bridge;
  bool stopped = false;
};

// The library's block walk hands over the unallocated blocks in order; runs
// of neighbours become one extent.
TSK_WALK_RET_ENUM CollectFreeBlock(const TSK_FS_BLOCK* block, void* context) {
  auto* walk = static_cast<FreeSpaceWalk*>(context);
  if (WalkStopRequested().load()) {
    walk->stopped = true;
    return TSK_WALK_STOP;
  }
  TSK_DADDR_T address = block->addr;
  while (address >= walk->nextReport) {
    if (walk->bridge) walk->bridge->Post(UiShowFreeSpaceProgress(walk->nextReport - walk->firstBlock));
    walk->nextReport += kFreeSpaceProgressStep;
  }
  std::vector<FileExtent>& extents = walk->place->extents;
  if (!extents.empty() && extents.back().start + extents.back().length == address)
    ++extents.back().length;
  else
    extents.push_back({address, 1});
  return TSK_WALK_CONT;
}

}  // namespace

std::unique_ptr<CAbstractFilePlace> CAbstractFileSystem::BuildFreeSpaceMap(const WalkReporting& reporting) {
  if (!fsInfo) return nullptr;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = FileSystemBlocks;
  const TSK_DADDR_T first = fsInfo->first_block;
  TSK_DADDR_T last =
      fsInfo->last_block_act < fsInfo->last_block ? fsInfo->last_block_act : fsInfo->last_block;
  if (fsInfo->ftype & TSK_FS_TYPE_RAW) {
    if (last < first) return place;
    place->extents.push_back({first, fsInfo->last_block - first + 1});
    return place;
  }
  // No block past the image's end is walked: the library takes its bound from
  // the superblock, and a damaged one (an ext2 block count of 0, which wraps
  // to the largest address) sent the walk over 2^64 blocks.
  const TSK_IMG_INFO* image = fsInfo->img_info;
  if (image && image->size > 0 && fsInfo->block_size > 0) {
    const uint64_t imageBytes = static_cast<uint64_t>(image->size);
    const uint64_t start = fsInfo->offset > 0 ? static_cast<uint64_t>(fsInfo->offset) : 0;
    const uint64_t held = imageBytes > start ? (imageBytes - start) / fsInfo->block_size : 0;
    if (held == 0) return place;
    if (last > held - 1) last = held - 1;
  }
  if (last < first) return place;
  UiBridge* bridge = reporting.bridge;
  if (bridge) bridge->Send(UiBeginFreeSpaceMap(fsInfo->last_block - first + 1));
  // Progress goes out whenever the walk passes a multiple of the step.
  const TSK_DADDR_T firstReport =
      (first + kFreeSpaceProgressStep - 1) / kFreeSpaceProgressStep * kFreeSpaceProgressStep;
  FreeSpaceWalk walk{place.get(), first, firstReport, bridge};
  if (WalkStopRequested().load()) return nullptr;
  // One walk over the allocation bitmaps instead of one flag look-up per
  // block; the library skips allocated blocks itself.
  uint8_t failed = tsk_fs_block_walk(
      fsInfo, first, last,
      static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY),
      CollectFreeBlock, &walk);
  if (walk.stopped || WalkStopRequested().load()) {
    tsk_error_reset();
    return nullptr;
  }
  if (failed) {
    // The allocation records are damaged: which blocks are free is unknown,
    // so the whole file system is searched rather than a guessed part.
    writeProgramRecord__log(stderr, "Free space map failed (%s), using the whole file system",
                            TskErrorText());
    tsk_error_reset();
    place->extents.assign(1, {first, last - first + 1});
  }
  return place;
}

}  // namespace qx
