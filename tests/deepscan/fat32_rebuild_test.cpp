// The FAT32 catalog rebuild end to end: volumes made with mkfs.vfat and
// mtools (nested folders, long Unicode names, Cyrillic short names, a file
// deleted with mdel and a folder tree with mdeltree), damaged one way per
// case, then scanned with `qxscan deep`. The old root folder is gone in every
// case, so each top-level folder comes back as "\Orphan\Lost<its cluster>"
// with everything below it in place, and every file reads back intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1ULL << 20;

struct PlantedFile {
  std::string path;  // in the volume, '/' separated; the first part is a top-level folder
  size_t size;
};

// Each path serves three ends: where the file is planted, the seed of its content, and where the
// test looks for it. A new folder here must also go into the mmd list in MakeVolume, and a new
// top-level one into kTopFolders.
const PlantedFile kPlanted[] = {
    {"Docs/report.txt", 3000},
    {"Docs/Projects 2024/A long project plan.odt", 20000},
    {"Docs/Projects 2024/Deep nested/data file with spaces.bin", 70000},
    {"Docs/АРХИВ/СПИСОК.TXT", 2500},
    {"Фото/Летний снимок на море.jpg", 50000},
    {"Фото/ОТЧЕТЫ/ИТОГ.TXT", 1500},
    {"Docs/deleted notes.txt", 4000},
    {"Trash/old draft version.txt", 6000},
    {"Trash/Sub folder/older copy of data.bin", 9000},
};
// These stay in kPlanted too, so the test demands them back with full size and content, just like
// the files that were not deleted.
const char* const kDeletedFiles[] = {"Docs/deleted notes.txt"};
const char kDeletedTree[] = "Trash";
const char* const kTopFolders[] = {"Docs", "Фото", "Trash"};

// Hashes the name into a 32-bit seed (FNV-1a), then steps a linear congruential generator once per
// byte. The same name gives the same bytes, so the test can recompute what a file must hold
// instead of keeping a copy.
std::string Content(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2166136261u;
  for (char c : name) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, since the low bits of such a generator repeat after short
    // periods.
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

enum class Damage { kQuickFormat, kFatsAndRootZeroed, kBootSectorZeroedToo };

// The key names both the fixture and the test, so it must be unique, also after its dashes become
// underscores.
struct RebuildCase {
  const char* key;
  int sectorSize;
  int sectorsPerCluster;
  uint64_t volumeBytes;
  Damage damage;
  // The volume at sector 2048 of an MBR disk, scanned with --part 2: the
  // driver numbers partitions as discovery lists them, and the 1 MiB before
  // the volume comes first.
  bool inMbrPartition;
};

// GoogleTest finds this by argument-dependent lookup and prints the key rather than the struct's
// raw bytes.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.key; }

// What The Sleuth Kit reads from the volume before it is damaged.
struct VolumeFacts {
  // Offset of cluster 2, the first data cluster, counted from the start of the volume and not of
  // the disk.
  uint64_t dataStart = 0;  // bytes
  uint64_t clusterSize = 0;
  std::map<std::string, uint64_t> topFolderCluster;
};

// On failure the status names the tool and `out` is left untouched.
FixtureStatus Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  CommandResult result = RunCommand(argv);
  if (!result.Ok()) return FixtureStatus::Failed(argv[0] + ": " + result.Describe());
  if (out != nullptr) *out = result.out;
  return FixtureStatus::Ok();
}

// Reads the number after the first occurrence of the label, skipping white space and stopping at
// the first other character: "1184 - 147455" gives 1184. A missing label gives 0, which ReadFacts
// treats as unexpected output for the sector and cluster sizes.
uint64_t NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + label.size(), nullptr, 10);
}

FixtureStatus ReadFacts(const std::string& volume, VolumeFacts& facts) {
  std::string fsstat;
  FixtureStatus status = Run({"fsstat", "-f", "fat32", volume}, &fsstat);
  if (!status.ok()) return status;
  const uint64_t sectorSize = NumberAfter(fsstat, "Sector Size: ");
  facts.clusterSize = NumberAfter(fsstat, "Cluster Size: ");
  facts.dataStart = NumberAfter(fsstat, "** Cluster Area: ") * sectorSize;
  std::string root;
  status = Run({"fls", "-f", "fat32", volume}, &root);
  if (!status.ok()) return status;
  std::istringstream lines(root);
  for (std::string line; std::getline(lines, line);) {
    // "d/d 5:\tDocs", or "d/d * 10:\tTrash" for a deleted folder.
    const size_t tab = line.find('\t');
    if (line.rfind("d/d ", 0) != 0 || tab == std::string::npos) continue;
    // The search starts behind "d/d ", so it also steps over the "* " of a deleted folder: "d/d *
    // 10:\tTrash" gives "10".
    const size_t number = line.find_first_of("0123456789", 4);
    const std::string inode = line.substr(number, line.find(':') - number);
    std::string stat;
    status = Run({"istat", "-f", "fat32", volume, inode}, &stat);
    if (!status.ok()) return status;
    // The label includes the line break, so the number read is the first one in the sector list,
    // where the folder begins.
    const uint64_t firstSector = NumberAfter(stat, "Sectors:\n");
    // Clusters are numbered from 2 at the start of the data area. With 512-byte sectors, 1024-byte
    // clusters and data from sector 1184, a folder at sector 1192 is 8 * 512 / 1024 + 2 = cluster
    // 6.
    facts.topFolderCluster[line.substr(tab + 1)] =
        (firstSector * sectorSize - facts.dataStart) / facts.clusterSize + 2;
  }
  // Deleted folders count as well, so all three top-level folders must have been listed; otherwise
  // RebuiltPath would have no cluster for some planted paths.
  if (sectorSize == 0 || facts.clusterSize == 0 || facts.topFolderCluster.size() != std::size(kTopFolders))
    return FixtureStatus::Failed("unexpected fsstat/fls output:\n" + fsstat + root);
  return FixtureStatus::Ok();
}

FixtureStatus MakeVolume(const std::string& volume, const RebuildCase& c) {
  FatOptions options;
  options.sizeBytes = c.volumeBytes;
  options.sectorSize = 512;  // the helper refuses to fill other sizes; made below instead
  options.sectorsPerCluster = c.sectorsPerCluster;
  options.label = "QXOLD";
  std::vector<ImageFile> files;
  for (const PlantedFile& p : kPlanted) files.push_back({p.path, Content(p.path, p.size)});
  if (c.sectorSize == 512) return MakeFatImage(volume, options, files);

  // mtools fills FAT32 volumes with larger sectors too.
  FixtureStatus status = Run({"truncate", "-s", std::to_string(c.volumeBytes), volume});
  if (!status.ok()) return status;
  status = Run({"mkfs.vfat", "-F", "32", "-S", std::to_string(c.sectorSize), "-s",
                std::to_string(c.sectorsPerCluster), "-n", "QXOLD", volume});
  // Parents come before their children, because mmd needs the parent folder to exist.
  for (const char* folder : {"Docs", "Docs/Projects 2024", "Docs/Projects 2024/Deep nested", "Docs/АРХИВ",
                             "Фото", "Фото/ОТЧЕТЫ", "Trash", "Trash/Sub folder"}) {
    if (status.ok()) status = Run({"mmd", "-i", volume, std::string("::") + folder});
  }
  TempDir staging("qx-fat32-rebuild");
  for (size_t i = 0; status.ok() && i < files.size(); ++i) {
    const std::string source = staging.File("f" + std::to_string(i));
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // mcopy reads it.
    std::ofstream(source, std::ios::binary) << files[i].content;
    status = Run({"mcopy", "-i", volume, "-o", source, "::" + files[i].path});
  }
  return status;
}

FixtureStatus Zero(const std::string& image, uint64_t offset, uint64_t length) {
  return PatchBytes(image, offset, std::string(length, '\0'));
}

FixtureStatus DamageVolume(const std::string& volume, const RebuildCase& c, const VolumeFacts& facts) {
  // Formatting again with the same sector and cluster sizes writes new FATs and an empty root but
  // leaves the other data clusters, and so the old subfolders and files, in place.
  if (c.damage == Damage::kQuickFormat)
    return Run({"mkfs.vfat", "-F", "32", "-S", std::to_string(c.sectorSize), "-s",
                std::to_string(c.sectorsPerCluster), "-n", "QXNEW", volume});
  // The FATs and the root folder (cluster 2); the boot sector and the
  // reserved sectors stay unless the case zeroes them too.
  const uint64_t reserved = 32ULL * c.sectorSize;
  // Runs from the first FAT to the end of cluster 2. With data from byte 606208, 1024-byte
  // clusters and 16384 reserved bytes, that is 590848 bytes.
  FixtureStatus status = Zero(volume, reserved, facts.dataStart + facts.clusterSize - reserved);
  if (status.ok() && c.damage == Damage::kBootSectorZeroedToo) status = Zero(volume, 0, reserved);
  return status;
}

// The order matters: files are deleted first, then the facts are read while the tools can still
// list the root, and only then is the volume damaged. A missing tool is reported as unavailable,
// not as a failure.
FixtureStatus BuildCase(const RebuildCase& c, const std::string& folder) {
  for (const char* tool :
       {"mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "fsstat", "fls", "istat", "sfdisk"})
    if (!HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is missing");
  // mtools writes short names in code page 866 and reads host names as UTF-8.
  std::ofstream(folder + "/mtoolsrc") << "DEFAULT_CODEPAGE=866\n";
  setenv("MTOOLSRC", (folder + "/mtoolsrc").c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);

  const std::string volume = folder + "/volume.img";
  FixtureStatus status = MakeVolume(volume, c);
  for (const char* path : kDeletedFiles)
    if (status.ok()) status = DeleteFatFiles(volume, {path});
  if (status.ok()) status = DeleteFatTree(volume, kDeletedTree);
  VolumeFacts facts;
  if (status.ok()) status = ReadFacts(volume, facts);
  if (status.ok()) status = DamageVolume(volume, c, facts);
  if (!status.ok()) return status;

  // The clusters can no longer be looked up once the root is gone, so they are kept beside the
  // image for LoadFacts: two numbers, then one "cluster, tab, name" line per folder. Names may
  // contain spaces.
  std::ofstream out(folder + "/facts.txt");
  out << facts.dataStart << "\n" << facts.clusterSize << "\n";
  for (const auto& [name, cluster] : facts.topFolderCluster) out << cluster << "\t" << name << "\n";
  out.close();
  if (!c.inMbrPartition) return Run({"mv", volume, folder + "/disk.img"});
  const std::string disk = folder + "/disk.img";
  // Sector 2048 times 512 bytes is the 1 MiB offset the volume is written at below, so the two
  // must change together. The extra 2 MiB leave one before the volume and one after it.
  status = MakePartitionedImage(disk, c.volumeBytes + 2 * kMiB, PartitionTable::kMbr, {{2048, 0, "c", ""}});
  if (status.ok()) status = WriteImageAt(disk, volume, kMiB);
  std::remove(volume.c_str());
  return status;
}

VolumeFacts LoadFacts(const std::string& folder) {
  VolumeFacts facts;
  std::ifstream in(folder + "/facts.txt");
  in >> facts.dataStart >> facts.clusterSize;
  std::string line;
  // Consumes the line break that >> leaves after the cluster size.
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos)
      facts.topFolderCluster[line.substr(tab + 1)] = std::stoull(line.substr(0, tab));
  }
  return facts;
}

// "\Orphan\Lost<cluster of the top folder>\rest\of\the\path".
std::string RebuiltPath(const std::string& plantedPath, const VolumeFacts& facts) {
  // With Docs at cluster 6, "Docs/report.txt" becomes "\Orphan\Lost6\report.txt". A top-level
  // folder missing from the facts makes at() throw.
  const size_t slash = plantedPath.find('/');
  std::string path = "\\Orphan\\Lost" +
                     std::to_string(facts.topFolderCluster.at(plantedPath.substr(0, slash))) + "\\" +
                     plantedPath.substr(slash + 1);
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  return path;
}

// The results path begins with a backslash, which becomes the separator after `out`.
std::string OutputFile(const std::string& out, const std::string& resultsPath) {
  std::string file = out + resultsPath;
  for (char& ch : file)
    if (ch == '\\') ch = '/';
  return file;
}

class Fat32Rebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Fat32Rebuild, RebuildsTheTreeAndRecoversEveryFileIntact) {
  const RebuildCase& c = GetParam();
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture(
      std::string("fat32-rebuild-") + c.key + "-v2",
      [&](const std::string& dir) { return BuildCase(c, dir); }, folder));
  const VolumeFacts facts = LoadFacts(folder);
  ASSERT_EQ(facts.topFolderCluster.size(), std::size(kTopFolders));

  TempDir temp("qx-fat32-rebuild");
  const std::string out = temp.File("out");
  std::vector<std::string> arguments{"deep", folder + "/disk.img", "--out", out};
  if (c.inMbrPartition) arguments.insert(arguments.end(), {"--part", "2"});
  const CommandResult run = RunQxscan(QXSCAN_PATH, arguments, 300);
  ASSERT_TRUE(run.Ok()) << run.Describe();

  char dataStartLine[64];
  // The offset is padded to ten hex digits: 606208 is logged as 0x0000094000. In the partition
  // case too, the expected value is relative to the volume, not the disk.
  std::snprintf(dataStartLine, sizeof dataStartLine, "The first cluster on-disk offset: 0x%010llx\n",
                static_cast<unsigned long long>(facts.dataStart));
  EXPECT_NE(run.err.find(dataStartLine), std::string::npos) << run.err;
  // A FAT32 volume holds no exFAT entry: its log speaks of no exFAT rebuild.
  EXPECT_EQ(run.err.find("exFAT"), std::string::npos) << run.err;

  // Keyed by the path in column one, with the size from column two; rows of fewer than four
  // columns are ignored.
  std::map<std::string, uint64_t> sizeByPath;
  for (const auto& row : SplitTsv(run.out))
    if (row.size() >= 4) sizeByPath[row[0]] = std::strtoull(row[1].c_str(), nullptr, 10);
  for (const PlantedFile& planted : kPlanted) {
    const std::string path = RebuiltPath(planted.path, facts);
    SCOPED_TRACE(path);
    ASSERT_EQ(sizeByPath.count(path), 1u) << run.out;
    EXPECT_EQ(sizeByPath[path], planted.size);
    std::ifstream in(OutputFile(out, path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing digests keeps a mismatch from printing whole files. An output file that cannot be
    // opened reads as empty and fails here, as no planted file is empty.
    EXPECT_EQ(Md5Hex(bytes), Md5Hex(Content(planted.path, planted.size)));
  }
}

// The sizes keep each volume above the 65525 clusters FAT32 needs: 72 MiB in 1 KiB clusters is at
// most 73728, and 300 MiB in 4 KiB clusters at most 76800.
INSTANTIATE_TEST_SUITE_P(
    Damages, Fat32Rebuild,
    ::testing::Values(
        RebuildCase{"quick-format", 512, 2, 72 * kMiB, Damage::kQuickFormat, false},
        RebuildCase{"fats-and-root-zeroed", 512, 2, 72 * kMiB, Damage::kFatsAndRootZeroed, false},
        RebuildCase{"boot-sector-zeroed-too", 512, 2, 72 * kMiB, Damage::kBootSectorZeroedToo, false},
        RebuildCase{"mbr-partition", 512, 2, 72 * kMiB, Damage::kQuickFormat, true},
        RebuildCase{"4k-sectors", 4096, 1, 300 * kMiB, Damage::kQuickFormat, false}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "4k-sectors"
      // becomes "4k_sectors".
      std::string name = info.param.key;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace qx::test
