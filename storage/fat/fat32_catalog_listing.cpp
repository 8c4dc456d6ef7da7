#include "storage/fat/fat32_catalog_listing.h"

#include <cinttypes>
#include <cstdio>

#include "storage/fat/fat32_path_builder.h"
#include "storage/fat/fat_dir_entry.h"
#include "storage/fat/fat_errors.h"

namespace qx {
namespace {

constexpr uint8_t kRebuiltGroup = 2;

bool IsListedFile(const Fat32DirEntry& entry) {
  // Deleted volume labels reach the maps like files; they hold no data.
  return !entry.directory && (entry.attributes & kAttrVolumeLabel) == 0;
}

// Whether the file's data lies inside the volume, with a line on stderr when
// not. The found-file maker refuses clusters 0 and 1 and data off the image's
// sectors.
bool HasPlaceableData(const Fat32FileInfo& info, const Fat32Layout& layout) {
  if (info.size == 0 || info.firstCluster < 2) return true;
  if (info.firstCluster > layout.GetMaxCluster()) {
    std::fprintf(stderr, "Cluster %" PRIu32 " of %s lies past the end of the volume\n", info.firstCluster,
                 info.path.c_str());
    return false;
  }
  return true;
}

// Empties `set` as it goes: with every path built, an entry is needed only
// for its own file, and the memory it frees serves the next found files.
template <class Set>
void MoveFilesOut(Set& set, const Fat32Layout& layout, const Fat32DiskArea& area,
                  std::vector<std::unique_ptr<CAbstractFile>>& out) {
  for (auto it = set.begin(); it != set.end(); it = set.erase(it)) {
    Fat32DirEntry& entry = *it->second;
    if (!IsListedFile(entry)) continue;
    Fat32FileInfo info = Fat32FileInfoOf(entry, std::move(entry.path), layout);
    entry = Fat32DirEntry();
    if (!HasPlaceableData(info, layout)) continue;
    std::unique_ptr<CAbstractFile> file = MakeFileFromFat32Entry(info, false, area);
    if (!file) continue;
    file->group = kRebuiltGroup;
    out.push_back(std::move(file));
  }
}

template <class Set>
size_t CountFiles(const Set& set) {
  size_t count = 0;
  for (const auto& [key, entry] : set) count += IsListedFile(*entry) ? 1 : 0;
  return count;
}

}  // namespace

std::vector<std::unique_ptr<CAbstractFile>> BuildFat32CatalogFiles(Fat32DataProvider* provider,
                                                                   const Fat32DiskArea& area) {
  if (provider == nullptr) throw RuntimeError("Data Provider is NULL");
  const bool resolved = provider->ResolveLayout();
  provider->AssignFolders();
  const Fat32Layout& layout = provider->Layout();
  std::fprintf(stderr, "The first cluster on-disk offset: 0x%010llx\n",
               static_cast<unsigned long long>(layout.GetDataStart()));

  Fat32PathBuilder builder(*provider);
  builder.BuildPaths();

  std::vector<std::unique_ptr<CAbstractFile>> files;
  if (!resolved || area.sectorSize == 0) {
    // Offsets from an unknown layout would show other data as these files.
    const size_t count =
        CountFiles(builder.LiveSet()) + CountFiles(builder.PlacedSet()) + CountFiles(builder.DeletedSet());
    if (count != 0)
      std::fprintf(stderr, "%zu rebuilt FAT32 files are not listed: the volume layout is unknown\n", count);
    return files;
  }
  files.reserve(CountFiles(builder.LiveSet()) + CountFiles(builder.PlacedSet()) +
                CountFiles(builder.DeletedSet()));
  MoveFilesOut(builder.LiveSet(), layout, area, files);
  MoveFilesOut(builder.PlacedSet(), layout, area, files);
  MoveFilesOut(builder.DeletedSet(), layout, area, files);
  return files;
}

}  // namespace qx
