// Fat32Scanner: the collecting half of the FAT32 catalog rebuild. The deep
// scan feeds it every block it reads; it keeps the 512-byte sectors that read
// as directory sectors, parses them, and records every entry, folder start
// ("." followed by ".."), volume label, end of folder and break by its byte
// position in the scanned volume. After the scan it fixes the volume's
// cluster size and data start from the folder starts (ResolveLayout) and
// ties each entry to the folder whose clusters it lies in (AssignFolders);
// the path builder then takes its entries.
//
// Not thread-safe: fed on the deep scan's carving task, read after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/fat/fat32_data_provider.h"
#include "storage/fat/fat_dir_parser.h"
#include "storage/fat/fat_naming.h"

namespace qx {

enum Fat32CatalogKind : int32_t {
  kCatalogBreak = -1,
  kCatalogEntry = 1,
  kCatalogFolderStart = 2,
  kCatalogLabel = 3,
  kCatalogFolderEnd = 4,
};

struct Fat32CatalogRecord {
  int32_t kind = kCatalogBreak;
  uint32_t cluster = Fat32DirEntryParser::kNoCluster;
  uint32_t folderCluster = Fat32DirEntryParser::kNoCluster;
  uint32_t parentCluster = Fat32DirEntryParser::kNoCluster;
  uint8_t firstFlag = 0;   // entry: a folder; folder start: 1; label: a folder
  uint8_t secondFlag = 0;  // entry: deleted
};

// Where a folder's "." entry was seen, and the cluster it names.
struct Fat32FolderStart {
  uint64_t position = 0;
  uint32_t cluster = 0;
};

// Geometry read from a boot sector that passed the FAT32 check: kept when
// no vote over the folder starts succeeds.
struct Fat32BootGeometry {
  uint64_t clusterSize = 0;
  uint64_t dataStart = 0;  // byte offset of cluster 2
};

class Fat32Scanner : public Fat32DirEntryListener, public Fat32DataProvider {
 public:
  static constexpr uint32_t kSectorSize = 512;

  // `clusterSize` 0 guesses it from the length.
  Fat32Scanner(uint64_t length, uint64_t clusterSize,
               const Fat32NamingOptions& options = DefaultFat32NamingOptions());

  // A new layout; empties the live map, the last label and the folder starts.
  void Reset(uint64_t length, uint64_t clusterSize);
  void SetBootGeometry(const Fat32BootGeometry& geometry) { bootGeometry_ = geometry; }

  // Parses the whole 512-byte sectors of `bytes` that look like directory
  // sectors; `position` is the byte offset of `bytes` in the volume. A long
  // name or folder context carries over only into the sector that directly
  // follows the previous one fed.
  void Feed(uint64_t position, const uint8_t* bytes, size_t length);

  // Fat32DirEntryListener (called by the scanner's own parser).
  void OnDirEntry(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) override;
  void OnVolumeLabel(uint64_t position, std::unique_ptr<Fat32DirEntry> entry) override;
  void OnDotEntries(uint32_t folderCluster, uint64_t dotPosition, uint32_t parentCluster,
                    uint64_t dotDotPosition) override;
  void OnInvalidEntry(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) override;
  void OnDirectoryEnd(uint64_t position, uint32_t folderCluster, uint32_t parentCluster) override;

  // Fat32DataProvider.
  Fat32LiveMap& LiveMap() override { return live_; }
  size_t LiveCount() const override { return live_.size(); }
  void SwapLive(Fat32LiveMap& other) override { live_.swap(other); }
  Fat32DeletedMap& DeletedMap() override { return deleted_; }
  void SwapDeleted(Fat32DeletedMap& other) override { deleted_.swap(other); }
  Fat32Layout& Layout() override { return layout_; }
  // The vote over the folder starts (fat32_layout_vote.cpp); true when the
  // layout is known afterwards, by a vote or from the boot sector.
  bool ResolveLayout() override;
  // The catalog walk (fat32_folder_assignment.cpp).
  bool AssignFolders() override;

  const std::map<uint64_t, Fat32CatalogRecord>& Catalog() const { return catalog_; }
  const std::vector<Fat32FolderStart>& FolderStarts() const { return folderStarts_; }
  const Fat32DirEntry* LastLabel() const { return lastLabel_.get(); }
  // A quick first look before the validator: true only for entries the
  // validator refuses too.
  bool CannotBeValid(const uint8_t* entry) const;

  // Whether a 512-byte sector is taken as a directory sector (parsed): no
  // more than four entries in use that the validator refuses, at least one
  // good entry before the first free one, and more good than bad.
  bool CountsAsDirectorySector(const uint8_t* sector);
  // A quick look that says yes only for sectors CountsAsDirectorySector
  // refuses: five entries that fail its count whatever their other bytes.
  // Every sector fed meets it first.
  bool SurelyNoDirectorySector(const uint8_t* sector) const;

 private:
  // Adds `record` unless a record exists at `position`; false when one did.
  bool AddRecord(uint64_t position, const Fat32CatalogRecord& record);
  bool OnClusterBoundary(uint64_t position) const;
  // Every record from `from` on that lies in `cluster` (and, with
  // `stopAtEntry`, before the next entry record) is passed over.
  std::map<uint64_t, Fat32CatalogRecord>::const_iterator SkipCluster(
      std::map<uint64_t, Fat32CatalogRecord>::const_iterator from, uint64_t cluster, bool stopAtEntry) const;
  Fat32DirEntry* EntryAt(uint64_t position, uint32_t firstCluster, bool deleted);
  void AssignEntry(uint64_t position, const Fat32CatalogRecord& record, uint32_t folder, uint32_t parent);

  const Fat32NamingOptions& options_;
  Fat32Layout layout_;
  std::optional<Fat32DirEntryParser> parser_;  // made anew where the sectors fed stop being contiguous
  uint64_t nextSectorPosition_ = 0;
  std::string reason_;  // kept so that rejecting random sectors allocates nothing
  Fat32LiveMap live_;
  Fat32DeletedMap deleted_;
  std::unique_ptr<Fat32DirEntry> lastLabel_;
  std::vector<Fat32FolderStart> folderStarts_;
  std::map<uint64_t, Fat32CatalogRecord> catalog_;
  std::optional<Fat32BootGeometry> bootGeometry_;
};

}  // namespace qx
