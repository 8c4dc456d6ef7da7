// Folder graphs on FAT32 and exFAT: every folder is walked once per scan,
// however many entries name it. The input describes up to 16 folders, each
// holding one file of its own and entries that name other folders (itself,
// an ancestor, a folder also named elsewhere), live or deleted. Both are
// built as volumes and scanned:
//
//  - FAT32 (the program's own walks, over Fat32FuzzVolume): no data cluster
//    is read twice by the live and the deleted walks together; no folder's
//    file is listed twice; every folder reachable from the root through
//    live entries has its file listed.
//  - exFAT (The Sleuth Kit's folders, the program's own walk), made by
//    mkfs.exfat once at start-up: no folder's file is listed twice when
//    only live entries name folders (a folder met first through a deleted
//    entry is walked once more through a live one: at most twice then), and
//    every folder reachable through live entries has its file listed.
//
// Input: byte 0 the folder count (1 to 16; folder 0 is the root); then per
// folder a byte with its entry count (0 to 7) and one byte per entry: the
// folder it names (mod the count), bit 7 set for a deleted entry.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "fuzz/storage/fat32_fuzz_volume.h"
#include "platform/text/text_codec.h"
#include "session/walk_state.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_quick_scanner.h"
#include "storage/fat/fat_naming.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"

namespace {

using qx::fuzz::Fat32FuzzVolume;

struct Edge {
  uint32_t target = 0;
  bool deleted = false;
};

struct Graph {
  std::vector<std::vector<Edge>> folders;  // edges per folder
};

bool ParseGraph(const uint8_t* data, size_t size, Graph& graph) {
  if (size < 1) return false;
  const uint32_t count = data[0] % 16 + 1;
  size_t at = 1;
  graph.folders.assign(count, {});
  for (uint32_t folder = 0; folder < count; ++folder) {
    if (at >= size) break;
    const uint32_t edges = data[at++] % 8;
    for (uint32_t e = 0; e < edges && at < size; ++e, ++at)
      graph.folders[folder].push_back({(data[at] & 0x7F) % count, (data[at] & 0x80) != 0});
  }
  return true;
}

// Folders reachable from the root through live entries.
std::set<uint32_t> LiveReachable(const Graph& graph) {
  std::set<uint32_t> reached{0};
  std::vector<uint32_t> pending{0};
  while (!pending.empty()) {
    const uint32_t folder = pending.back();
    pending.pop_back();
    for (const Edge& edge : graph.folders[folder])
      if (!edge.deleted && reached.insert(edge.target).second) pending.push_back(edge.target);
  }
  return reached;
}

// ---- FAT32 ----

constexpr uint32_t kFileClusterBase = 200;
constexpr uint32_t kEndOfChain = 0x0FFFFFF8;

uint32_t FatFolderCluster(uint32_t folder) { return folder == 0 ? 2 : 2 + 2 * folder; }  // a free cluster after each

void PutEntry(std::vector<uint8_t>& data, uint64_t at, const char* name11, uint8_t attributes, uint32_t cluster,
              uint32_t size) {
  if (data.size() < at + 32) data.resize(at + 32, 0);
  uint8_t* e = data.data() + at;
  std::memcpy(e, name11, 11);
  e[11] = attributes;
  qx::StoreLe16(e + 14, 12 << 11);                                 // created 12:00
  qx::StoreLe16(e + 16, ((2020 - 1980) << 9) | (1 << 5) | 1);      // 2020-01-01
  qx::StoreLe16(e + 18, ((2020 - 1980) << 9) | (1 << 5) | 1);
  qx::StoreLe16(e + 20, static_cast<uint16_t>(cluster >> 16));
  qx::StoreLe16(e + 22, 12 << 11);
  qx::StoreLe16(e + 24, ((2020 - 1980) << 9) | (1 << 5) | 1);
  qx::StoreLe16(e + 26, static_cast<uint16_t>(cluster & 0xFFFF));
  qx::StoreLe32(e + 28, size);
}

// Counts the reads of every data cluster.
class CountingVolume : public Fat32FuzzVolume {
 public:
  using Fat32FuzzVolume::Fat32FuzzVolume;
  int32_t Read(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset >= kDataOffset && length == kClusterSize) ++reads[(offset - kDataOffset) / kClusterSize + 2];
    return Fat32FuzzVolume::Read(offset, buffer, length);
  }
  std::map<uint64_t, int> reads;
};

void CheckFat32(const Graph& graph) {
  std::vector<uint8_t> fat(4 * (kFileClusterBase + 40), 0);
  std::vector<uint8_t> data;
  auto setFat = [&](uint32_t cluster, uint32_t value) { qx::StoreLe32(fat.data() + 4 * cluster, value); };
  setFat(0, 0x0FFFFFF8);
  setFat(1, 0x0FFFFFFF);
  for (uint32_t folder = 0; folder < graph.folders.size(); ++folder) {
    const uint32_t cluster = FatFolderCluster(folder);
    setFat(cluster, kEndOfChain);
    uint64_t at = uint64_t{cluster - 2} * Fat32FuzzVolume::kClusterSize;
    if (folder != 0) {
      PutEntry(data, at, ".          ", 0x10, cluster, 0);
      PutEntry(data, at + 32, "..         ", 0x10, 0, 0);
      at += 64;
    }
    char name[12];
    std::snprintf(name, sizeof name, "F%02u     BIN", folder);
    PutEntry(data, at, name, 0x20, kFileClusterBase + folder, 10);
    setFat(kFileClusterBase + folder, kEndOfChain);
    at += 32;
    for (size_t e = 0; e < graph.folders[folder].size(); ++e, at += 32) {
      const Edge& edge = graph.folders[folder][e];
      std::snprintf(name, sizeof name, "D%02u%02zu      ", edge.target, e);
      if (edge.deleted) name[0] = static_cast<char>(0xE5);
      PutEntry(data, at, name, 0x10, FatFolderCluster(edge.target), 0);
    }
  }
  data.resize(uint64_t{kFileClusterBase + 40} * Fat32FuzzVolume::kClusterSize, 0);

  {
    // The walks alone: no data cluster is read twice.
    CountingVolume volume(fat, data);
    qx::Fat32QuickScanner quick(volume, qx::DefaultFat32NamingOptions(), true);
    quick.Start();
    std::vector<std::unique_ptr<qx::CAbstractFile>> none;
    const qx::Fat32DiskArea area{0, volume.GetSize(), 512};
    qx::CollectFat32Files(area, quick, none, qx::kCollectWalkOnly);
    if (qx::Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner()) {
      deleted->Start();
      qx::CollectFat32Files(area, *deleted, none, qx::kCollectWalkOnly);
    }
    for (const auto& [cluster, reads] : volume.reads)
      if (reads > 1) {
        std::fprintf(stderr, "FAT32: cluster %llu read %d times\n", static_cast<unsigned long long>(cluster), reads);
        std::abort();
      }
  }

  Fat32FuzzVolume volume(fat, data);
  qx::Fat32QuickScanner quick(volume, qx::DefaultFat32NamingOptions(), true);
  quick.Start();
  std::vector<std::unique_ptr<qx::CAbstractFile>> found;
  const qx::Fat32DiskArea area{0, volume.GetSize(), 512};
  qx::CollectFat32Files(area, quick, found, qx::kCollectByPieces);
  if (qx::Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner()) {
    deleted->Start();
    qx::CollectFat32Files(area, *deleted, found, qx::kCollectFromFirstCluster);
  }
  std::set<uint32_t> listed;
  for (const auto& file : found) {
    if (!file->place || file->place->extents.empty()) continue;
    const uint64_t cluster =
        (file->place->extents[0].start * 512 - Fat32FuzzVolume::kDataOffset) / Fat32FuzzVolume::kClusterSize + 2;
    if (cluster < kFileClusterBase) continue;
    if (!listed.insert(static_cast<uint32_t>(cluster - kFileClusterBase)).second) {
      std::fprintf(stderr, "FAT32: the file of folder %llu is listed twice\n",
                   static_cast<unsigned long long>(cluster - kFileClusterBase));
      std::abort();
    }
  }
  for (uint32_t folder : LiveReachable(graph))
    if (!listed.count(folder)) {
      std::fprintf(stderr, "FAT32: the file of live folder %u is missing\n", folder);
      std::abort();
    }
}

// ---- exFAT ----

struct ExfatTemplate {
  std::vector<uint8_t> bytes;
  uint64_t heap = 0;
  uint32_t clusterSize = 0;
  uint32_t clusters = 0;
  uint32_t root = 0;
  uint64_t rootUsed = 0;  // bytes of the root's entries mkfs wrote
  uint32_t bitmap = 0;    // first cluster of the allocation bitmap
  bool ok = false;

  uint64_t Offset(uint32_t cluster) const { return heap + uint64_t{cluster - 2} * clusterSize; }
};

ExfatTemplate MakeExfatTemplate() {
  ExfatTemplate t;
  char path[] = "/tmp/qx-folder-graph-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return t;
  close(fd);
  const std::string command = "truncate -s 8M " + std::string(path) + " && mkfs.exfat -c 4K " + path + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    t.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  unlink(path);
  if (t.bytes.size() != 8u << 20) return t;
  const uint8_t* boot = t.bytes.data();
  const uint32_t sector = 1u << boot[108];
  t.clusterSize = sector << boot[109];
  t.heap = uint64_t{qx::LoadLe32(boot + 88)} * sector;
  t.clusters = qx::LoadLe32(boot + 92);
  t.root = qx::LoadLe32(boot + 96);
  const uint64_t root = t.Offset(t.root);
  while (t.rootUsed < t.clusterSize && t.bytes[root + t.rootUsed] != 0) {
    if (t.bytes[root + t.rootUsed] == 0x81) t.bitmap = qx::LoadLe32(&t.bytes[root + t.rootUsed + 20]);
    t.rootUsed += 32;
  }
  t.ok = t.clusters > 200 && t.bitmap >= 2;
  return t;
}

std::vector<uint8_t> ExfatSet(const std::u16string& name, bool folder, bool deleted, uint32_t cluster,
                              uint64_t length) {
  std::vector<uint8_t> set(32 * 3, 0);
  set[0] = 0x85;
  set[1] = 2;
  qx::StoreLe16(&set[4], folder ? 0x10 : 0x20);
  const uint32_t stamp = (((2020 - 1980) << 9 | 1 << 5 | 1) << 16) | (12 << 11);
  qx::StoreLe32(&set[8], stamp);
  qx::StoreLe32(&set[12], stamp);
  qx::StoreLe32(&set[16], stamp);
  set[32] = 0xC0;
  set[33] = 0x03;  // allocation possible, clusters in a row
  set[35] = static_cast<uint8_t>(name.size());
  qx::StoreLe64(&set[40], length);
  qx::StoreLe32(&set[52], cluster);
  qx::StoreLe64(&set[56], length);
  set[64] = 0xC1;
  for (size_t i = 0; i < name.size() && i < 15; ++i) qx::StoreLe16(&set[66 + 2 * i], name[i]);
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i)
    if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum << 15) | (sum >> 1)) + set[i]);
  qx::StoreLe16(&set[2], sum);
  if (deleted)
    for (size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
  return set;
}

void CheckExfat(const Graph& graph) {
  static const ExfatTemplate t = MakeExfatTemplate();
  if (!t.ok) return;
  std::vector<uint8_t> image = t.bytes;
  // Folders 1..n and the files at the top of the heap, one cluster each.
  auto folderCluster = [&](uint32_t folder) { return folder == 0 ? t.root : t.clusters - 40 + folder; };
  auto fileCluster = [&](uint32_t folder) { return t.clusters - 20 + folder; };
  // The library calls entries in clusters the bitmap leaves free deleted:
  // the folders' and files' clusters are marked in use.
  auto markUsed = [&](uint32_t cluster) {
    image[t.Offset(t.bitmap) + (cluster - 2) / 8] |= static_cast<uint8_t>(1u << ((cluster - 2) % 8));
  };
  for (uint32_t folder = 0; folder < graph.folders.size(); ++folder) {
    markUsed(folderCluster(folder));
    markUsed(fileCluster(folder));
  }
  for (uint32_t folder = 0; folder < graph.folders.size(); ++folder) {
    uint64_t at = t.Offset(folderCluster(folder)) + (folder == 0 ? t.rootUsed : 0);
    const uint64_t end = t.Offset(folderCluster(folder)) + t.clusterSize;
    auto put = [&](const std::vector<uint8_t>& set) {
      if (at + set.size() > end) return;
      std::memcpy(image.data() + at, set.data(), set.size());
      at += set.size();
    };
    put(ExfatSet(u"F" + qx::Utf8ToUtf16(std::to_string(folder)), false, false, fileCluster(folder), 10));
    for (size_t e = 0; e < graph.folders[folder].size(); ++e) {
      const Edge& edge = graph.folders[folder][e];
      put(ExfatSet(u"D" + qx::Utf8ToUtf16(std::to_string(e)), true, edge.deleted, folderCluster(edge.target),
                   t.clusterSize));
    }
  }
  const int fd = memfd_create("folder-graph", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
    close(fd);
    return;
  }
  TSK_IMG_INFO* img = qx::OpenDeviceImage(fd, 0);
  if (!img) {
    close(fd);
    return;
  }
  bool anyDeleted = false;
  for (const auto& edges : graph.folders)
    for (const Edge& edge : edges) anyDeleted |= edge.deleted;
  std::map<uint64_t, int> listed;
  if (TSK_FS_INFO* fsInfo = tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT)) {
    qx::CAbstractFileSystem fs(fsInfo);
    fs.unmounted = 1;
    qx::WalkStopRequested() = 0;
    std::unique_ptr<qx::WalkBatch> found = fs.QuickScan({});
    const std::vector<std::unique_ptr<qx::CAbstractFile>> none;
    for (const auto& file : found ? found->files : none) {
      if (!file->place || file->place->extents.empty() || file->place->unit != qx::DeviceSectors) continue;
      const uint64_t start = file->place->extents[0].start * 512;
      if (start < t.Offset(fileCluster(0))) continue;
      const uint64_t folder = (start - t.Offset(fileCluster(0))) / t.clusterSize;
      if (++listed[folder] > (anyDeleted ? 2 : 1)) {
        std::fprintf(stderr, "exFAT: the file of folder %llu is listed %d times\n",
                     static_cast<unsigned long long>(folder), listed[folder]);
        std::abort();
      }
    }
    for (uint32_t folder : LiveReachable(graph))
      if (!listed.count(folder)) {
        std::fprintf(stderr, "exFAT: the file of live folder %u is missing\n", folder);
        std::abort();
      }
  }
  tsk_error_reset();
  tsk_img_close(img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Graph graph;
  if (!ParseGraph(data, size, graph)) return 0;
  CheckFat32(graph);
  CheckExfat(graph);
  return 0;
}
