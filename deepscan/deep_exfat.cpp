#include "deepscan/deep_exfat.h"

#include <optional>
#include <string_view>

#include "deepscan/deep_scanner.h"
#include "platform/text/text_codec.h"

namespace qx {

ExfatScanVolume ExfatScanVolumeOf(TSK_FS_INFO* fs) {
  ExfatScanVolume volume;
  volume.fs = fs;
  if (fs == nullptr) return volume;
  volume.offset = fs->offset > 0 ? static_cast<uint64_t>(fs->offset) : 0;
  if (fs->img_info != nullptr) {
    if (fs->img_info->sector_size != 0) volume.imageSectorSize = fs->img_info->sector_size;
    if (fs->img_info->size > 0) volume.length = static_cast<uint64_t>(fs->img_info->size);
  }
  return volume;
}

CDeepExfat::CDeepExfat(CDeepScanner* owner, const ExfatScanVolume& volume)
    : CDeepAbstract(owner, 0),
      volumeOffset_(volume.offset),
      imageSectorSize_(volume.imageSectorSize == 0 ? 512 : volume.imageSectorSize) {
  guesser.log = consoleSink__log();
  guesser.sink = this;
  collector.log = consoleSink__log();
}

CDeepExfat::~CDeepExfat() = default;  // the collector frees its arenas

bool CDeepExfat::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (bytes == nullptr || length <= 0) {
    writeLine__log(guesser.log, LogLevel::Debug, "exFAT rebuild: block %llu came without data.",
                   static_cast<unsigned long long>(block));
    return false;
  }
  feedExfatSectors(&guesser, static_cast<uint64_t>(length), block * OwnerBlockSize(), bytes);
  return false;
}

void CDeepExfat::TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock) {
  // The guesser reads whole sectors: blocks of whole sectors fed at once are
  // the same sectors fed block by block; others keep the block's own cut.
  const uint32_t blockSize = OwnerBlockSize();
  if (blockSize % kExfatSectorBytes != 0 || bytes == nullptr) {
    CDeepAbstract::TestBuffer(bytes, length, firstBlock);
    return;
  }
  if (length >= blockSize)
    feedExfatSectors(&guesser, length / blockSize * blockSize, firstBlock * blockSize, bytes);
}

void CDeepExfat::OnEntrySet(const ExfatEntrySet& set) {
  const uint64_t volumeBytes = owner != nullptr ? owner->maxFileSize : UINT64_MAX;
  if (set.dataLength >= volumeBytes) return;
  collectExfatEntry(&collector, set);
}

std::unique_ptr<CAbstractFilePlace> CDeepExfat::PlaceOf(const ExfatNode& node) const {
  // The entry's cluster and length are the disk's word, checked against the
  // layout the vote settled on: data past the volume's end belongs to
  // whatever follows it (the next partition), never to this file.
  const uint64_t volumeBytes = owner != nullptr && owner->maxFileSize != 0 ? owner->maxFileSize : UINT64_MAX;
  const std::optional<ExfatExtent> extent =
      PlaceExfatExtent(guesser.layout, node.firstCluster, node.dataLength, volumeBytes);
  if (!extent) return nullptr;
  const uint64_t position = extent->position;
  auto place = std::make_unique<CAbstractFilePlace>();
  if (position > UINT64_MAX - volumeOffset_) return nullptr;
  const uint64_t imageByte = volumeOffset_ + position;
  // The volume's end lies on whole sectors and blocks: whole units that
  // cover the cut extent stay inside it.
  auto units = [&](uint64_t unit) { return extent->length / unit + (extent->length % unit != 0 ? 1 : 0); };
  if (imageByte % imageSectorSize_ == 0) {
    place->unit = DeviceSectors;
    place->extents.push_back({imageByte / imageSectorSize_, units(imageSectorSize_)});
    return place;
  }
  // A volume at an offset that is no whole number of image sectors: blocks
  // of the scanned volume, read through it, still locate the data exactly.
  const uint32_t blockSize = OwnerBlockSize();
  if (position % blockSize != 0) return nullptr;
  place->unit = FileSystemBlocks;
  place->extents.push_back({position / blockSize, units(blockSize)});
  return place;
}

std::vector<std::unique_ptr<CAbstractFile>> CDeepExfat::BuildFileList() {
  std::vector<std::unique_ptr<CAbstractFile>> files;
  flushExfatEntrySet(&guesser);
  collector.lostName = u"Lost";
  collector.lostNameBytes = 8;
  collector.orphanName = u"Orphan";
  collector.orphanNameBytes = 12;
  // A volume the scan found no exFAT entry on (FAT32, NTFS, ext) has nothing
  // to rebuild, and its log gets no exFAT lines.
  ExfatNodeWalk any = StartExfatNodeWalk(&collector);
  if (nextExfatNode(&any) == nullptr) return files;
  Cause* cause = nullptr;
  if (matchExfatHeap(&collector, &guesser.layout, &cause) == nullptr) {
    if (cause != nullptr) {
      collector.log->spellCause(LogLevel::Warning, cause);
      cause->release();
    }
    return files;
  }
  ExfatNodeWalk walk = StartExfatNodeWalk(&collector);
  while (const ExfatNode* node = nextExfatFileNode(&walk)) {
    std::unique_ptr<CAbstractFilePlace> place = PlaceOf(*node);
    if (!place) {
      writeLine__log(collector.log, LogLevel::Warning,
                     "exFAT rebuild: no whole sector or block holds the data of %s.",
                     Utf16ToUtf8(std::u16string_view(node->path, node->pathBytes / 2)).c_str());
      continue;
    }
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(std::u16string_view(node->path, node->pathBytes / 2));
    file->size = node->dataLength;
    file->time = static_cast<int64_t>(node->time);
    file->group = static_cast<uint8_t>(FoundFileGroup::Found);
    file->SetPlace(std::move(place));
    files.push_back(std::move(file));
  }
  return files;
}

CDeepExfat* AppendDeepExfat(CDeepScanner& scanner, const ExfatScanVolume& volume) {
  auto carver = std::make_unique<CDeepExfat>(&scanner, volume);
  if (volume.fs != nullptr) {
    loadExfatLayoutFromTsk(&carver->guesser.layout, carver->guesser.log, volume.fs);
  } else {
    estimateExfatLayout(&carver->guesser.layout, carver->guesser.log, volume.length);
  }
  CDeepExfat* appended = carver.get();
  scanner.AddRegisteredCarver(std::move(carver));
  return appended;
}

}  // namespace qx
