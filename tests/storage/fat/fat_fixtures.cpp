/*
 * Builds FAT disk images for the tests and states what must be found on them. A builder, run
 * through CachedFixture, leaves an image in a folder; the public function that asked for it then
 * fills a FatFixture with the expected live, deleted and overwritten files. For the FAT32 images
 * both the copied and the expected bytes come from FileContent, a fixed function of name and size,
 * so no reference copies are stored. Paths, sizes and deletions must therefore agree between a
 * builder and its public function.
 */
#include "common/byte_order.h"
#include "tests/storage/fat/fat_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/support.h"

namespace qx::test {
namespace {

struct Planned {
  std::string path;  // in the image, '/' separated
  size_t size;
};

// Copied in this order; A, B and C come last so that their clusters are the
// last ones allocated (see MakeFragmentedFile).
const Planned kMainFiles[] = {
    {"Docs/report.txt", 1000},
    {"Docs/Old notes about the project.txt", 5000},
    {"Photos/Лето 2024/beach photo.jpg", 20000},
    {"Trash/a long deleted name.bin", 3000},
    {"Trash/b.bin", 700},
    {"Trash/Sub/c.txt", 1500},
    {"ОТЧЕТ.TXT", 800},
    {"ДОКУМЕНТ.TXT", 900},
    {"empty.txt", 0},
    {"A.bin", 600},
    {"B.bin", 1024},
    {"C.bin", 512},
};
const char kFragmentedName[] = "D fragmented file.bin";
constexpr size_t kFragmentedSize = 3000;

// "Docs/report.txt" becomes "\Docs\report.txt". Going byte by byte leaves Cyrillic letters whole,
// as no byte of a multi-byte UTF-8 character equals '/'.
std::string ResultsPath(const std::string& imagePath) {
  std::string path = "\\" + imagePath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Gives 0 if the file cannot be opened or four bytes cannot be read; a partial read is cleared.
uint32_t ReadLe32At(const std::string& file, uint64_t offset) {
  uint8_t bytes[4] = {};
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (pread(fd, bytes, 4, static_cast<off_t>(offset)) != 4) std::memset(bytes, 0, 4);
    close(fd);
  }
  return LoadLe32(bytes);
}

std::string Le32(uint32_t v) {
  std::string bytes(4, '\0');
  StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()), v);
  return bytes;
}

FixtureStatus Run(const std::vector<std::string>& argv) {
  CommandResult result = RunCommand(argv);
  if (!result.Ok()) return FixtureStatus::Failed(argv[0] + ": " + result.Describe());
  return FixtureStatus::Ok();
}

// mtools writes short names in code page 866 and reads host names as UTF-8.
void UseCyrillicMtools(const std::string& folder) {
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // tool reads it.
  std::ofstream(folder + "/mtoolsrc") << "DEFAULT_CODEPAGE=866\n";
  setenv("MTOOLSRC", (folder + "/mtoolsrc").c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);
}

// mtools allocates after the cluster in the FSInfo "next free" hint. Pointing
// it just before B's clusters makes the new file fill B's two clusters, skip
// C's and go on after it: a file in two fragments whose first cluster was
// the first cluster of the deleted B.
FixtureStatus MakeFragmentedFile(const std::string& image, const std::string& staging) {
  const uint64_t hintOffset = 512 + 492;  // FSInfo sector 1
  const uint32_t lastAllocated = ReadLe32At(image, hintOffset);  // C's cluster
  // With clusters of 512 bytes C takes one and B two. If C is at n, B has n - 2 and n - 1, and A
  // ends at n - 3. Other sizes for B or C, or another file copied after C, would need another
  // number.
  FixtureStatus patched = PatchBytes(image, hintOffset, Le32(lastAllocated - 3));  // A's last cluster
  if (!patched.ok()) return patched;
  std::string source = staging + "/d.bin";
  std::ofstream(source, std::ios::binary) << FileContent(kFragmentedName, kFragmentedSize);
  return Run({"mcopy", "-i", image, "-o", source, std::string("::") + kFragmentedName});
}

FixtureStatus BuildMain(const std::string& folder) {
  UseCyrillicMtools(folder);
  std::vector<ImageFile> files;
  for (const Planned& p : kMainFiles) files.push_back({p.path, FileContent(p.path, p.size)});
  const std::string image = folder + "/fat32.img";
  FatOptions options;
  options.fatBits = 32;
  options.sizeBytes = 40ULL << 20;
  // 40 MiB in clusters of 512 bytes makes about 80000 clusters, above the 65525 that FAT32 needs;
  // two sectors per cluster would halve that.
  options.sectorsPerCluster = 1;
  options.label = "QXFAT";
  FixtureStatus status = MakeFatImage(image, options, files);
  if (!status.ok()) return status;
  // B must be gone before MakeFragmentedFile runs, which fills the clusters freed here.
  status = DeleteFatFiles(image, {"B.bin", "Docs/Old notes about the project.txt", "ДОКУМЕНТ.TXT"});
  if (!status.ok()) return status;
  status = DeleteFatTree(image, "Trash");
  if (!status.ok()) return status;
  return MakeFragmentedFile(image, folder);
}

FixtureStatus Build4K(const std::string& folder) {
  UseCyrillicMtools(folder);
  const std::string disk = folder + "/disk4k.img";
  FixtureStatus status = MakePartitionedImage(disk, 320ULL << 20, PartitionTable::kMbr, {{2048, 0, "c", ""}});
  if (!status.ok()) return status;
  // 300 MiB of 4096-byte sectors, one per cluster: enough clusters for FAT32.
  status = Run({"mkfs.vfat", "-F", "32", "-S", "4096", "-s", "1", "-n", "QX4K", "--offset", "256", disk, "307200"});
  if (!status.ok()) return status;
  // mtools takes the start of the volume in bytes. The same 1 MiB is sector 2048 of 512 bytes in
  // the partition table and 256 sectors of 4096 bytes for mkfs.vfat.
  const std::string volume = disk + "@@1M";
  status = Run({"mmd", "-i", volume, "::Pictures"});
  if (!status.ok()) return status;
  for (const char* path : {"Pictures/Зима.jpg", "keep.txt", "Pictures/gone with the wind.jpg"}) {
    std::string source = folder + "/staged";
    // The size follows from the path's length in bytes: "keep.txt" gives 8000.
    // PartitionedFat32With4KSectors repeats the formula, so both must change together.
    std::ofstream(source, std::ios::binary) << FileContent(path, std::strlen(path) * 1000);
    status = Run({"mcopy", "-i", volume, "-o", source, std::string("::") + path});
    if (!status.ok()) return status;
  }
  return Run({"mdel", "-i", volume, "::Pictures/gone with the wind.jpg"});
}

FixtureStatus BuildFat16(const std::string& folder) {
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 40ULL << 20;
  return MakeFatImage(folder + "/fat16.img", options, {{"a.txt", "sixteen"}});
}

}  // namespace

// Hashes the name in the manner of FNV-1a to seed a linear congruential generator, then takes the
// top byte of each state, because the low bits of such a generator repeat after short periods. The
// same name and size give the same bytes on each run.
std::string FileContent(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2166136261u;
  for (char c : name) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

FixtureStatus MainFat32Image(FatFixture& fixture) {
  std::string folder;
  FixtureStatus status = CachedFixture("fat32-quick-main-v1", BuildMain, folder);
  if (!status.ok()) return status;
  fixture = FatFixture{};
  fixture.image = folder + "/fat32.img";
  fixture.size = 40ULL << 20;
  // All planned files count as live at first; the steps below move out what the builder deleted.
  for (const Planned& p : kMainFiles) fixture.live[ResultsPath(p.path)] = FileContent(p.path, p.size);
  // A deleted name without a long name shows "_" for its first character.
  const std::pair<const char*, const char*> gone[] = {
      {"Docs/Old notes about the project.txt", "\\Docs\\Old notes about the project.txt"},
      {"Trash/a long deleted name.bin", "\\Trash\\a long deleted name.bin"},
      {"Trash/b.bin", "\\Trash\\_.bin"},
      {"Trash/Sub/c.txt", "\\Trash\\Sub\\_.txt"},
      {"ДОКУМЕНТ.TXT", "\\_ОКУМЕНТ.TXT"},
  };
  for (const auto& [path, found] : gone) {
    // Must come before the erase. A path that is not in kMainFiles would give an empty content
    // here, since operator[] inserts a missing key.
    fixture.deleted[found] = fixture.live[ResultsPath(path)];
    fixture.live.erase(ResultsPath(path));
  }
  // B.bin is kept apart from the deleted files because the fragmented file took over its clusters,
  // so its old content is no longer there.
  fixture.overwritten["\\_.bin"] = fixture.live["\\B.bin"];
  fixture.live.erase("\\B.bin");
  fixture.live[ResultsPath(kFragmentedName)] = FileContent(kFragmentedName, kFragmentedSize);
  return status;
}

FixtureStatus PartitionedFat32With4KSectors(FatFixture& fixture) {
  std::string folder;
  FixtureStatus status = CachedFixture("fat32-quick-4k-v1", Build4K, folder);
  if (!status.ok()) return status;
  fixture = FatFixture{};
  fixture.image = folder + "/disk4k.img";
  fixture.offset = 1ULL << 20;
  fixture.size = 300ULL << 20;
  fixture.sectorSize = 4096;
  for (const char* path : {"Pictures/Зима.jpg", "keep.txt"})
    fixture.live[ResultsPath(path)] = FileContent(path, std::strlen(path) * 1000);
  const char* gone = "Pictures/gone with the wind.jpg";
  fixture.deleted[ResultsPath(gone)] = FileContent(gone, std::strlen(gone) * 1000);
  return status;
}

FixtureStatus Fat16Image(FatFixture& fixture) {
  std::string folder;
  FixtureStatus status = CachedFixture("fat16-quick-v1", BuildFat16, folder);
  if (!status.ok()) return status;
  fixture = FatFixture{};
  fixture.image = folder + "/fat16.img";
  fixture.size = 40ULL << 20;
  fixture.live["\\a.txt"] = "sixteen";
  return status;
}

// Returns -1 at or past the end, which covers empty data too, and otherwise as many bytes as there
// are: 200 bytes asked at offset 900 of 1000 give 100.
int32_t MemoryDiskReader::Read(uint64_t offset, void* buffer, uint32_t length) {
  if (offset >= bytes_.size()) return -1;
  uint64_t n = std::min<uint64_t>(length, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  return static_cast<int32_t>(n);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace qx::test
