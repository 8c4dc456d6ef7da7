// One damaged entry must not hide its neighbours. The input describes a clean
// root folder of live and deleted files with long names, and a change to one
// 32-byte slot of it. Both folders go through the quick scan's two walks;
// every file the clean folder yields must come out of the damaged one with
// the same path, size and deleted flag, except the file whose slot changed.
//
// Input: byte 0 the file count (1 to 24), bytes 1-3 which files are deleted,
// byte 4 the slot changed, byte 5 whether the change replaces the slot or
// flips its bits, bytes 6-37 the change, the rest the names' characters.
//
// Names are never a multiple of 13 characters long: a deleted name's slots
// have lost their sequence numbers, and only the 0x0000 that ends a name in
// its last slot tells where one deleted name begins after a damaged slot.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "fuzz/storage/fat32_fuzz_volume.h"
#include "storage/fat/fat32_quick_scanner.h"

namespace {

using qx::fuzz::Fat32FuzzVolume;

constexpr uint32_t kFirstFileCluster = 10;
constexpr uint32_t kEndOfChain = 0x0FFFFFF8;
constexpr size_t kHeaderBytes = 38;

struct PlannedFile {
  std::u16string longName;
  std::string shortName;  // 11 bytes
  uint32_t cluster = 0;
  uint32_t size = 0;
  bool deleted = false;
  size_t firstSlot = 0;  // in the folder
  size_t slotCount = 0;
};

struct Listed {
  std::string path;
  uint32_t size = 0;
  bool deleted = false;
  bool operator==(const Listed&) const = default;
};

uint8_t Checksum(const std::string& name11) {
  uint8_t sum = 0;
  for (char c : name11) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
  return sum;
}

void AppendSlot(std::vector<uint8_t>& folder, const uint8_t (&slot)[32]) { folder.insert(folder.end(), slot, slot + 32); }

// The long-name slots, last part first, then the short entry.
void AppendFile(std::vector<uint8_t>& folder, PlannedFile& file) {
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const size_t parts = (file.longName.size() + 12) / 13;
  const uint8_t sum = Checksum(file.shortName);
  file.firstSlot = folder.size() / 32;
  file.slotCount = parts + 1;
  for (size_t part = parts; part-- > 0;) {
    uint8_t slot[32] = {};
    slot[0] = file.deleted ? 0xE5 : static_cast<uint8_t>((part + 1) | (part + 1 == parts ? 0x40 : 0));
    slot[11] = 0x0F;
    slot[13] = sum;
    for (size_t i = 0; i < 13; ++i) {
      const size_t at = part * 13 + i;
      const char16_t c = at < file.longName.size() ? file.longName[at] : at == file.longName.size() ? u'\0' : u'\xFFFF';
      qx::StoreLe16(slot + kOffsets[i], static_cast<uint16_t>(c));
    }
    AppendSlot(folder, slot);
  }
  uint8_t entry[32] = {};
  std::memcpy(entry, file.shortName.data(), 11);
  if (file.deleted) entry[0] = 0xE5;
  entry[11] = 0x20;
  qx::StoreLe16(entry + 14, 0x6000);  // 12:00
  qx::StoreLe16(entry + 16, 0x5A21);  // 2025-01-01
  qx::StoreLe16(entry + 18, 0x5A21);
  qx::StoreLe16(entry + 20, static_cast<uint16_t>(file.cluster >> 16));
  qx::StoreLe16(entry + 22, 0x6000);
  qx::StoreLe16(entry + 24, 0x5A21);
  qx::StoreLe16(entry + 26, static_cast<uint16_t>(file.cluster));
  qx::StoreLe32(entry + 28, file.size);
  AppendSlot(folder, entry);
}

// Everything both walks yield, by first cluster (unique per planned file).
std::multimap<uint32_t, Listed> ListFolder(const std::vector<uint8_t>& fat, const std::vector<uint8_t>& folder) {
  Fat32FuzzVolume volume(fat, folder);
  qx::Fat32QuickScanner quick(volume, qx::DefaultFat32NamingOptions(), true);
  quick.Start();
  std::multimap<uint32_t, Listed> listed;
  qx::Fat32FileInfo info;
  for (; !quick.IsEnd(); quick.Next()) {
    quick.GetCurrent(info);
    listed.insert({info.firstCluster, {info.path, info.size, false}});
  }
  if (qx::Fat32DeletedFilesScanner* deleted = quick.DeletedFilesScanner()) {
    for (deleted->Start(); !deleted->IsEnd(); deleted->Next()) {
      deleted->GetCurrent(info);
      listed.insert({info.firstCluster, {info.path, info.size, true}});
    }
  }
  return listed;
}

bool Has(const std::multimap<uint32_t, Listed>& listed, uint32_t cluster, const Listed& expected) {
  auto [from, to] = listed.equal_range(cluster);
  for (auto it = from; it != to; ++it)
    if (it->second == expected) return true;
  return false;
}

std::string Utf8(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  static constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-";
  const size_t count = 1 + data[0] % 24;
  const uint32_t deletedMask = data[1] | data[2] << 8 | static_cast<uint32_t>(data[3]) << 16;
  const uint8_t* names = data + kHeaderBytes;
  size_t nameBytes = size - kHeaderBytes;

  std::vector<PlannedFile> files(count);
  std::vector<uint8_t> fat(4 * (kFirstFileCluster + count), 0);
  qx::StoreLe32(fat.data() + 4 * 2, kEndOfChain);  // the root folder is one cluster
  std::vector<uint8_t> folder;
  for (size_t i = 0; i < count; ++i) {
    PlannedFile& file = files[i];
    size_t length = 1 + (nameBytes > 0 ? names[0] % 30 : i);
    if (length % 13 == 0) ++length;
    for (size_t k = 0; k < length; ++k) {
      const uint8_t pick = nameBytes > k ? names[k] : static_cast<uint8_t>(i * 7 + k);
      file.longName += static_cast<char16_t>(kNameCharacters[pick % (sizeof kNameCharacters - 1)]);
    }
    const size_t used = std::min(nameBytes, length);
    names += used;
    nameBytes -= used;
    char shortName[12];
    std::snprintf(shortName, sizeof shortName, "F%05zu~1BIN", i);
    file.shortName.assign(shortName, 11);
    file.cluster = kFirstFileCluster + static_cast<uint32_t>(i);
    file.size = 100 + static_cast<uint32_t>(i);
    file.deleted = (deletedMask >> i) & 1;
    if (!file.deleted) qx::StoreLe32(fat.data() + 4 * file.cluster, kEndOfChain);
    AppendFile(folder, file);
  }

  const std::multimap<uint32_t, Listed> clean = ListFolder(fat, folder);
  for (const PlannedFile& file : files) {
    // The clean folder must list exactly what was planned, or the property
    // below would check nothing.
    const Listed expected{"\\" + Utf8(file.longName), file.size, file.deleted};
    if (clean.count(file.cluster) != 1 || !Has(clean, file.cluster, expected)) __builtin_trap();
  }

  const size_t slot = data[4] % (folder.size() / 32);
  uint8_t* changed = folder.data() + slot * 32;
  for (size_t i = 0; i < 32; ++i) changed[i] = (data[5] & 1) ? data[6 + i] : changed[i] ^ data[6 + i];
  // A first byte 0 is the end of the folder by the format: everything after
  // it is rightly gone. Any other damage must stay local.
  if (changed[0] == 0) changed[0] = 1;

  const std::multimap<uint32_t, Listed> damaged = ListFolder(fat, folder);
  for (const PlannedFile& file : files) {
    if (slot >= file.firstSlot && slot < file.firstSlot + file.slotCount) continue;
    const Listed expected{"\\" + Utf8(file.longName), file.size, file.deleted};
    if (!Has(damaged, file.cluster, expected)) {
      std::fprintf(stderr, "slot %zu changed; %s (cluster %u) is not listed as before\n", slot, expected.path.c_str(),
                   file.cluster);
      __builtin_trap();
    }
  }
  return 0;
}
