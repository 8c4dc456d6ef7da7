// The end of the FAT32 catalog rebuild: paths built from assigned folders
// (through a provider double), and the found files listed from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text/text_codec.h"
#include "storage/fat/fat32_catalog_listing.h"
#include "storage/fat/fat32_path_builder.h"
#include "storage/fat/fat32_scanner.h"
#include "storage/fat/fat_errors.h"
#include "tests/storage/fat/fat32_catalog_builders.h"

namespace qx::test {
namespace {

// Path building and listing are tested separately here. The path tests load entries into a
// provider double, run BuildPaths and compare the path left on each entry, whichever of the
// builder's three sets holds it. The listing tests feed dot entries and file entries to a real
// scanner and compare the returned files with extents worked out by hand. In the entries, folder
// cluster 0 is the root and kNo means that the folder is not known.
constexpr uint32_t kNo = 0xFFFFFFFF;
constexpr uint64_t kMiB = 1ULL << 20;

// Entries with their folders already assigned.
class AssignedEntries : public Fat32DataProvider {
 public:
  // Live entries are keyed by first cluster, and try_emplace keeps the first one added, so the
  // live entries of one test need different clusters. A deleted entry may share a cluster with a
  // live one, as O and P do at 100.
  void Add(const ParsedEntry& parsed) {
    if (parsed.deleted)
      deleted_.emplace(parsed.firstCluster, MakeParsed(parsed));
    else
      live_.try_emplace(parsed.firstCluster, MakeParsed(parsed));
  }
  Fat32LiveMap& LiveMap() override { return live_; }
  size_t LiveCount() const override { return live_.size(); }
  // Exchanges contents with the caller's map: a caller that passes an empty map leaves this double
  // empty.
  void SwapLive(Fat32LiveMap& other) override { live_.swap(other); }
  Fat32DeletedMap& DeletedMap() override { return deleted_; }
  void SwapDeleted(Fat32DeletedMap& other) override { deleted_.swap(other); }
  Fat32Layout& Layout() override { return layout_; }
  // Success is reported without any work, because the entries arrive with their folder and parent
  // clusters filled in.
  bool ResolveLayout() override { return true; }
  bool AssignFolders() override { return true; }

 private:
  Fat32LiveMap live_;
  Fat32DeletedMap deleted_;
  Fat32Layout layout_{64ULL << 20, 4096};
};

// `folder` is the cluster of the folder holding the entry, and `parent` is the cluster of that
// folder's own parent: File("F", 50, 10, 20) lies in folder 10, which lies in folder 20.
ParsedEntry Folder(const std::string& name, uint32_t cluster, uint32_t folder, uint32_t parent,
                   bool deleted = false) {
  return {name, cluster, folder, parent, true, deleted, 0, 0};
}
ParsedEntry File(const std::string& name, uint32_t cluster, uint32_t folder, uint32_t parent,
                 bool deleted = false) {
  return {name, cluster, folder, parent, false, deleted, 10, 0};
}

template <class Set>
void CollectPaths(const Set& set, std::map<std::string, std::string>& paths) {
  for (const auto& [key, entry] : set) paths[entry->shortName] = entry->path;
}

// Keyed by bare name across all three sets, so the entries of one test need distinct names; a
// repeated name would keep only the path read last.
std::map<std::string, std::string> PathsByName(Fat32PathBuilder& builder) {
  std::map<std::string, std::string> paths;
  CollectPaths(builder.LiveSet(), paths);
  CollectPaths(builder.PlacedSet(), paths);
  CollectPaths(builder.DeletedSet(), paths);
  return paths;
}

struct PathCase {
  const char* title;
  std::vector<ParsedEntry> entries;
  std::map<std::string, std::string> expected;  // only the names given
};

TEST(Fat32PathBuilder, BuildsPathsFromFolderChains) {
  // In the third case H claims 25 (Q) as the parent of folder 20, while E, the entry for folder
  // 20, has no known folder. H and D must still share \Orphan\Lost1\E. In the last case separators
  // inside a name turn into underscores, and a name that is just ".." becomes "__", so neither can
  // change the depth of a path.
  const PathCase cases[] = {
      {"a chain that ends at an unknown folder: a lost folder with a running number",
       {Folder("E", 20, kNo, kNo), Folder("D", 10, 20, kNo), File("F", 50, 10, 20)},
       {{"F", "\\Orphan\\Lost1\\E\\D\\F"}}},
      {"a folder whose entry is gone: a lost folder named by its cluster",
       {Folder("D", 10, 20, 0), File("F", 50, 10, 20), File("G", 60, 7, 0)},
       {{"D", "\\Orphan\\Lost20\\D"}, {"F", "\\Orphan\\Lost20\\D\\F"}, {"G", "\\Orphan\\Lost7\\G"}}},
      {"every entry of one folder gets the same folder path",
       {Folder("E", 20, kNo, kNo), Folder("D", 10, 20, kNo), Folder("Q", 25, 0, 0), File("H", 70, 20, 25),
        File("F", 50, 10, 20)},
       {{"Q", "\\Q"},
        {"D", "\\Orphan\\Lost1\\E\\D"},
        {"H", "\\Orphan\\Lost1\\E\\H"},
        {"F", "\\Orphan\\Lost1\\E\\D\\F"}}},
      {"a live folder and its files under a deleted folder",
       {Folder("X", 30, 0, 0, true), Folder("Y", 40, 30, 0), File("Z", 50, 40, 30)},
       {{"X", "\\X"}, {"Y", "\\X\\Y"}, {"Z", "\\X\\Y\\Z"}}},
      {"a deleted file in a live folder",
       {Folder("P", 10, 0, 0), File("gone", 12, 10, 0, true)},
       {{"P", "\\P"}, {"gone", "\\P\\gone"}}},
      {"a deleted file at a live folder's cluster names no folder",
       {Folder("P", 100, 0, 0), File("K", 200, 100, 0), File("O", 100, 0, 0, true)},
       {{"K", "\\P\\K"}, {"O", "\\O"}}},
      {"names never add levels",
       {Folder("a\\b/..", 10, 0, 0), File("..", 20, 10, 0)},
       {{"a\\b/..", "\\a_b_.."}, {"..", "\\a_b_..\\__"}}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.title);
    AssignedEntries provider;
    for (const ParsedEntry& entry : c.entries) provider.Add(entry);
    Fat32PathBuilder builder(provider);
    builder.BuildPaths();
    const std::map<std::string, std::string> paths = PathsByName(builder);
    // at() throws for a name found in none of the sets, so a dropped entry fails the test instead
    // of comparing as an empty path.
    for (const auto& [name, path] : c.expected) EXPECT_EQ(paths.at(name), path) << name;
  }
}

// Y and Z are added as live, but Y lies in the deleted X and Z lies in Y, so the move has to carry
// down the whole chain. L lies in the root and stays live.
TEST(Fat32PathBuilder, MovesEntriesUnderDeletedFoldersToTheDeletedSet) {
  AssignedEntries provider;
  for (const ParsedEntry& entry : {Folder("X", 30, 0, 0, true), Folder("Y", 40, 30, 0), File("Z", 50, 40, 30),
                                   File("L", 60, 0, 0), File("U", 70, kNo, kNo)})
    provider.Add(entry);
  Fat32PathBuilder builder(provider);
  builder.BuildPaths();
  EXPECT_EQ(builder.DeletedSet().count(40), 1u);
  EXPECT_EQ(builder.DeletedSet().count(50), 1u);
  EXPECT_TRUE(builder.DeletedSet().find(50)->second->deleted);
  EXPECT_EQ(builder.LiveSet().count(60), 1u);
  // An entry whose folder is unknown lies in no chain: the placed set.
  EXPECT_EQ(builder.PlacedSet().count(70), 1u);
  EXPECT_EQ(builder.PlacedSet().at(70)->path, "\\Orphan\\Lost1\\U");
  EXPECT_EQ(provider.LiveCount(), 0u);  // the builder took the entries
}

// A lies in folder 20 with parent 30. The folder at 30 is B, which lies in 40 with parent 10, and
// that is A again. S names itself as both folder and parent. BuildPaths must still come to an end
// on these.
TEST(Fat32PathBuilder, ParentChainsThatLoopEndAsLostFolders) {
  AssignedEntries provider;
  for (const ParsedEntry& entry :
       {Folder("A", 10, 20, 30), Folder("B", 30, 40, 10), File("F", 50, 60, 10), Folder("S", 80, 80, 80)})
    provider.Add(entry);
  Fat32PathBuilder builder(provider);
  builder.BuildPaths();
  for (const auto& [name, path] : PathsByName(builder)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(path.rfind("\\Orphan\\Lost", 0), 0u) << path;
    // Searching from index 2 skips the leading \Orphan, so a hit would mean a second lost-folder
    // prefix nested inside the path.
    EXPECT_EQ(path.find("Orphan", 2), std::string::npos) << path;
  }
}

// A builder serves one build: the first call empties the provider, and another call throws.
TEST(Fat32PathBuilder, RefusesASecondBuild) {
  AssignedEntries provider;
  provider.Add(File("F", 50, 0, 0));
  Fat32PathBuilder builder(provider);
  builder.BuildPaths();
  EXPECT_THROW(builder.BuildPaths(), RuntimeError);
}

// --- The listing, through the real scanner: a folder at cluster 5 of a
// volume with 4096-byte clusters whose data starts at 1 MiB.

uint64_t Pos(uint32_t cluster, uint32_t slot) { return kMiB + (cluster - 2) * 4096ULL + slot * 32ULL; }

// The dot entries tie cluster numbers to positions: clusters 5 and 9 are 4 apart and 16384 bytes
// apart, which gives 4096 bytes per cluster. No entry names the folder at cluster 5, so its files
// are expected under Lost5.
void PlantFolderWithFiles(Fat32Scanner& scanner) {
  for (uint32_t cluster : {5u, 9u, 13u}) scanner.OnDotEntries(cluster, Pos(cluster, 0), 0, Pos(cluster, 1));
  auto add = [&](ParsedEntry entry, uint8_t attributes = 0x20) {
    auto parsed = MakeParsed(entry);
    parsed->attributes = attributes;
    scanner.OnDirEntry(entry.position, std::move(parsed));
  };
  add({"data.bin", 100, kNo, kNo, false, false, 5000, Pos(5, 2)});
  add({"empty.txt", 0, kNo, kNo, false, false, 0, Pos(5, 3)});
  // Cluster 1 is below 2, the first data cluster, so this entry has no data to point at and is not
  // listed.
  add({"nocluster.bin", 1, kNo, kNo, false, true, 10, Pos(5, 4)});
  // At 4096 bytes per cluster this start lies near 64 GiB, far outside the 64 MiB volume, so the
  // file is left out.
  add({"far.bin", 0x00FFFFFF, kNo, kNo, false, false, 10, Pos(5, 5)});
  add({"OLDLABEL", 0, kNo, kNo, false, true, 0, Pos(5, 6)}, kAttrVolumeLabel);
}

// The map borrows raw pointers, so the list passed in must outlive it.
std::map<std::string, const CAbstractFile*> FilesByPath(
    const std::vector<std::unique_ptr<CAbstractFile>>& files) {
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) byPath[Utf16ToUtf8(file->GetPath())] = file.get();
  return byPath;
}

TEST(Fat32CatalogListing, ListsFilesWithImageSectorExtents) {
  Fat32Scanner scanner(64ULL << 20, 512);
  PlantFolderWithFiles(scanner);
  const uint64_t fsOffset = kMiB;  // the volume is the image's first partition
  const auto list = BuildFat32CatalogFiles(&scanner, Fat32DiskArea{fsOffset, 64ULL << 20, 512});
  const auto files = FilesByPath(list);
  ASSERT_EQ(files.size(), 2u);
  const CAbstractFile& data = *files.at("\\Orphan\\Lost5\\data.bin");
  EXPECT_EQ(data.group, 2);
  EXPECT_EQ(data.size, 5000u);
  ASSERT_EQ(data.place->extents.size(), 1u);
  EXPECT_EQ(data.place->unit, DeviceSectors);
  // Cluster 100 is 98 clusters past the data start: (1048576 + 1048576 + 401408) / 512 = sector
  // 4880. The 5000 bytes round up to 10 sectors.
  EXPECT_EQ(data.place->extents[0].start, (fsOffset + kMiB + 98 * 4096) / 512);
  EXPECT_EQ(data.place->extents[0].length, 10u);
  const CAbstractFile& empty = *files.at("\\Orphan\\Lost5\\empty.txt");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_TRUE(empty.place->extents.empty());
}

// With the volume at byte 512, data.bin starts at 512 + 1048576 + 401408 = 1450496, which is not a
// multiple of 4096, so no whole sector number can describe it. The empty file has no extents and
// stays listed.
TEST(Fat32CatalogListing, LeavesOutDataOffTheImagesSectors) {
  Fat32Scanner scanner(64ULL << 20, 512);
  PlantFolderWithFiles(scanner);
  const auto list = BuildFat32CatalogFiles(&scanner, Fat32DiskArea{512, 64ULL << 20, 4096});
  const auto files = FilesByPath(list);
  EXPECT_EQ(files.count("\\Orphan\\Lost5\\data.bin"), 0u);
  EXPECT_EQ(files.count("\\Orphan\\Lost5\\empty.txt"), 1u);
}

// Without dot entries nothing ties cluster numbers to positions, so even a plausible file entry
// gives an empty list. A null scanner throws instead.
TEST(Fat32CatalogListing, ListsNothingFromAnUnresolvedLayout) {
  Fat32Scanner scanner(64ULL << 20, 512);
  scanner.OnDirEntry(Pos(5, 2), MakeParsed({"data.bin", 100, kNo, kNo, false, false, 5000, Pos(5, 2)}));
  EXPECT_TRUE(BuildFat32CatalogFiles(&scanner, Fat32DiskArea{0, 64ULL << 20, 512}).empty());
  EXPECT_THROW(BuildFat32CatalogFiles(nullptr, Fat32DiskArea{}), RuntimeError);
}

}  // namespace
}  // namespace qx::test
