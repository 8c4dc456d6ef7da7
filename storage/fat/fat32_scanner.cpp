#include "storage/fat/fat32_scanner.h"

#include "common/byte_order.h"

namespace qx {
namespace {

constexpr uint32_t kEntriesPerSector = Fat32Scanner::kSectorSize / kDirEntrySize;
// A sector with more invalid entries than this is no directory sector.
constexpr uint32_t kMostBadEntries = 4;

// The record of an entry or a label: its first cluster, its folder and that
// folder's parent, and whether it is a folder.
Fat32CatalogRecord RecordOf(int32_t kind, const Fat32DirEntry& entry) {
  Fat32CatalogRecord record;
  record.kind = kind;
  record.cluster = entry.firstCluster;
  record.folderCluster = entry.folderCluster;
  record.parentCluster = entry.parentCluster;
  record.firstFlag = entry.directory ? 1 : 0;
  return record;
}

// A short entry that stands for data or structure: a folder, or a file with
// a size or a first cluster. Long-name slots and empty files are only names.
bool HoldsSomething(const uint8_t* entry) {
  if (entry[11] == kAttrLongName || (entry[11] & kAttrVolumeLabel)) return false;
  return (entry[11] & kAttrDirectory) || RawFirstCluster(entry) != 0 || LoadLe32(entry + 28) != 0;
}

}  // namespace

Fat32Scanner::Fat32Scanner(uint64_t length, uint64_t clusterSize, const Fat32NamingOptions& options)
    : options_(options), layout_(length, clusterSize) {
  parser_.emplace(layout_, options_);
}

void Fat32Scanner::Reset(uint64_t length, uint64_t clusterSize) {
  layout_ = Fat32Layout(length, clusterSize);
  parser_.emplace(layout_, options_);
  live_.clear();
  lastLabel_.reset();
  folderStarts_.clear();
}

bool Fat32Scanner::CannotBeValid(const uint8_t* entry) const {
  // The validator's first two rules, without the reason text it writes: on
  // random data nearly every entry fails them, and writing the text cost more
  // than the rules themselves.
  if (entry[11] == kAttrLongName) return false;
  const uint32_t cluster = RawFirstCluster(entry);
  return (cluster & 0x0FFFFFFF) > 0x0FFFFFF7 || cluster > layout_.GetMaxCluster();
}

bool Fat32Scanner::SurelyNoDirectorySector(const uint8_t* sector) const {
  // An entry in use, not a long-name slot, whose first cluster's high half
  // alone puts it past the last cluster fails the validator's first rule
  // whatever its other bytes, and five bad entries refuse a sector. On
  // random bytes nearly every entry is one: the first five, looked at
  // without a branch, decide nearly every sector.
  const uint64_t highestHalf = layout_.GetMaxCluster() >> 16;
  const auto certainlyBad = [&](uint32_t i) {
    const uint8_t* entry = sector + i * kDirEntrySize;
    return static_cast<uint32_t>(entry[0] != 0) & static_cast<uint32_t>(entry[11] != kAttrLongName) &
           static_cast<uint32_t>(LoadLe16(entry + 20) > highestHalf);
  };
  uint32_t surelyBad =
      certainlyBad(0) + certainlyBad(1) + certainlyBad(2) + certainlyBad(3) + certainlyBad(4);
  for (uint32_t i = 5; i < kEntriesPerSector && surelyBad <= kMostBadEntries; ++i) surelyBad += certainlyBad(i);
  return surelyBad > kMostBadEntries;
}

bool Fat32Scanner::CountsAsDirectorySector(const uint8_t* sector) {
  uint32_t good = 0;
  uint32_t bad = 0;
  bool freeSeen = false;
  bool holdsSomething = false;
  for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
    const uint8_t* entry = sector + i * kDirEntrySize;
    if (entry[0] == 0) {
      freeSeen = true;  // free entries are not validated: most of a disk is zeros
      continue;
    }
    if (!CannotBeValid(entry) && parser_->validateFat32DirEntry(entry, reason_)) {
      if (!freeSeen) {
        ++good;
        holdsSomething = holdsSomething || HoldsSomething(entry);
      }
    } else if (++bad > kMostBadEntries) {
      return false;
    }
  }
  // The last sector of a file whose bytes end early in it, followed by zeros,
  // reads as one empty entry and the end of a folder. Taken, it would end the
  // folder whose context the parser carries towards that folder's next
  // cluster; a folder's real last sector that holds nothing but names of
  // empty files loses no data when it is passed over.
  if (freeSeen && !holdsSomething) return false;
  return good >= 1 && bad < good;
}

void Fat32Scanner::Feed(uint64_t position, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return;
  for (size_t offset = 0; offset + kSectorSize <= length; offset += kSectorSize) {
    const uint64_t sectorPosition = position + offset;
    // A gap between the areas scanned, or a chunk that could not be read:
    // a long name or a "." seen before it belongs to other bytes.
    if (sectorPosition != nextSectorPosition_) parser_.emplace(layout_, options_);
    nextSectorPosition_ = sectorPosition + kSectorSize;
    const uint8_t* sector = bytes + offset;
    if (SurelyNoDirectorySector(sector)) continue;
    if (CountsAsDirectorySector(sector)) parser_->Parse(sectorPosition, sector, kSectorSize, *this);
  }
}

bool Fat32Scanner::AddRecord(uint64_t position, const Fat32CatalogRecord& record) {
  return catalog_.emplace(position, record).second;
}

void Fat32Scanner::OnDirEntry(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) {
  if (!entry) return;
  Fat32CatalogRecord record = RecordOf(kCatalogEntry, *entry);
  record.secondFlag = entry->deleted ? 1 : 0;
  // The same bytes read a second time at the same place are the same entry.
  if (!AddRecord(position, record)) return;
  const uint32_t key = entry->firstCluster;
  if (entry->deleted) {
    deleted_.emplace(key, std::move(entry));
  } else {
    live_.try_emplace(key, std::move(entry));
  }
}

void Fat32Scanner::OnVolumeLabel(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) {
  if (!entry) return;
  AddRecord(position, RecordOf(kCatalogLabel, *entry));
  lastLabel_ = std::move(entry);
}

void Fat32Scanner::OnDotEntries(uint32_t folderCluster, uint64_t dotPosition, uint32_t parentCluster,
                                uint64_t dotDotPosition) {
  Fat32CatalogRecord record;
  record.folderCluster = folderCluster;
  record.parentCluster = parentCluster;
  // Without a "." the parser reports the unknown cluster at position 0.
  const bool follows =
      folderCluster != Fat32DirEntryParser::kNoCluster && dotDotPosition == dotPosition + kDirEntrySize;
  if (!follows) {
    AddRecord(dotDotPosition, record);  // a break
    return;
  }
  record.kind = kCatalogFolderStart;
  record.cluster = folderCluster;
  record.firstFlag = 1;
  // A folder read twice (areas that overlap) is one vote.
  if (AddRecord(dotPosition, record) && folderCluster >= 2 &&
      parentCluster != Fat32DirEntryParser::kNoCluster)
    folderStarts_.push_back({dotPosition, folderCluster});
}

void Fat32Scanner::OnInvalidEntry(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) {
  Fat32CatalogRecord record;
  record.folderCluster = folderCluster;
  record.parentCluster = parentCluster;
  AddRecord(position, record);
}

void Fat32Scanner::OnDirectoryEnd(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) {
  Fat32CatalogRecord record;
  record.kind = kCatalogFolderEnd;
  record.folderCluster = folderCluster;
  record.parentCluster = parentCluster;
  AddRecord(position, record);
}

bool Fat32Scanner::OnClusterBoundary(uint64_t position) const {
  const uint64_t dataStart = layout_.GetDataStart();
  const uint64_t clusterSize = layout_.GetClusterSize();
  return position >= dataStart && clusterSize != 0 && (position - dataStart) % clusterSize == 0;
}

}  // namespace qx
