#include "storage/exfat/exfat_guesser.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"
#include "storage/fat/fat_dir_entry.h"

namespace qx {

namespace {

constexpr uint8_t kInUse = 0x80;
// Entry types with the in-use bit cleared.
constexpr uint8_t kTypeUpcase = 0x02;
constexpr uint8_t kTypeFile = 0x05;
constexpr uint8_t kTypeStream = 0x40;
constexpr uint8_t kTypeName = 0x41;

constexpr uint32_t kEntriesPerSector = kExfatSectorBytes / kExfatEntryBytes;
constexpr uint32_t kNameCharsPerEntry = 15;
constexpr uint64_t kFatOffsetOfFormatTool = 0x100000;

constexpr uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The start of the recommended up-case table as stored on disk: the first
// 128 entries in full, and the first 30 values of its compressed form.
struct UpcaseSignatures {
  uint8_t uncompressed[256];
  uint8_t compressed[60];
  UpcaseSignatures() {
    for (uint32_t c = 0; c < 128; ++c) {
      const uint32_t upper = c >= 0x61 && c <= 0x7A ? c - 0x20 : c;
      uncompressed[2 * c] = static_cast<uint8_t>(upper);
      uncompressed[2 * c + 1] = 0;
    }
    uint16_t values[30];
    values[0] = 0xFFFF;
    values[1] = 0x0061;
    for (uint16_t i = 0; i < 26; ++i) values[2 + i] = static_cast<uint16_t>(0x41 + i);
    values[28] = 0xFFFF;
    values[29] = 0x0005;
    for (int i = 0; i < 30; ++i) {
      compressed[2 * i] = static_cast<uint8_t>(values[i]);
      compressed[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
  }
};

const UpcaseSignatures& Upcase() {
  static const UpcaseSignatures signatures;
  return signatures;
}

// "compressed", "uncompressed", or null when the sector starts no up-case table.
const char* UpcaseKind(const uint8_t* sector) {
  if (std::memcmp(sector, Upcase().uncompressed, sizeof Upcase().uncompressed) == 0) return "uncompressed";
  if (std::memcmp(sector, Upcase().compressed, sizeof Upcase().compressed) == 0) return "compressed";
  return nullptr;
}

unsigned long long Hex(uint64_t value) { return static_cast<unsigned long long>(value); }

void TakeBootSector(ExfatGuesser* g, const uint8_t* sector, uint64_t p) {
  writeLine__log(g->log, LogLevel::Info, "Found VBR at 0x%llx in state %u with following parameters", Hex(p),
                 g->state);
  g->state = kExfatBootFound;
  const ExfatBootFields fields = ReadExfatBootFields(sector);
  ApplyExfatBootSector(g->layout, fields, p);
  LogExfatLayout(g->log, g->layout, uint64_t{fields.fatLength} * g->layout.sectorSize);
}

void OnBootSector(ExfatGuesser* g, const uint8_t* sector, uint64_t p) {
  if (g->state == kExfatNothingFound) {
    TakeBootSector(g, sector, p);
    return;
  }
  if (g->state == kExfatBootFound) {
    const uint64_t distance = p - g->layout.vbrPosition;
    const uint64_t backupDistance = 12ull * g->layout.sectorSize;
    if (distance == backupDistance) {
      writeLine__log(g->log, LogLevel::Info,
                     "Found reserved VBR at 0x%llx in state %u; pinned VBR at 0x%llx.", Hex(p), g->state,
                     Hex(g->layout.vbrPosition));
      g->state = kExfatBootPinned;
      g->layout.origin = kExfatConfirmed;
    } else if (distance <= backupDistance) {
      writeLine__log(g->log, LogLevel::Info, "Omitted vbr at 0x%llx in state %u.", Hex(p), g->state);
    } else {
      TakeBootSector(g, sector, p);
    }
    return;
  }
  writeLine__log(g->log, LogLevel::Info, "Omitted vbr at 0x%llx in state %u.", Hex(p), g->state);
}

void OnFatStart(ExfatGuesser* g, uint64_t p) {
  ExfatLayout& layout = g->layout;
  bool pinned = false;
  if (g->state == kExfatNothingFound && p >= kFatOffsetOfFormatTool) {
    // The boot sector was not met: assume the format tool's FAT offset and
    // move the heap with the boot sector it implies.
    layout.vbrPosition = p - kFatOffsetOfFormatTool;
    layout.heapPosition = layout.vbrPosition + layout.heapOffset;
    pinned = true;
  } else if (g->state == kExfatBootFound && p == layout.vbrPosition + layout.fatOffset) {
    layout.origin = kExfatConfirmed;
    pinned = true;
  }
  if (!pinned) {
    writeLine__log(g->log, LogLevel::Info, "Omitted FAT start at 0x%llx in state %u.", Hex(p), g->state);
    return;
  }
  writeLine__log(g->log, LogLevel::Info, "Found FAT start at 0x%llx in state %u; pin VBR at 0x%llx.", Hex(p),
                 g->state, Hex(layout.vbrPosition));
  g->state = kExfatBootPinned;
}

// The heap position implied by the up-case table found and the cluster its
// directory entry names.
void GuessHeapFromUpcase(ExfatGuesser* g) {
  ExfatLayout& layout = g->layout;
  const __int128 guess = static_cast<__int128>(layout.upcasePosition) -
                         static_cast<__int128>(layout.upcaseCluster - 2) * layout.clusterSize;
  if (guess <= 0) {
    writeLine__log(g->log, LogLevel::Info, "Omitted wrong guess for heap position %llx. It is negative.",
                   Hex(static_cast<uint64_t>(guess)));
    return;
  }
  const uint64_t heap = static_cast<uint64_t>(guess);
  if (layout.origin >= kExfatConfirmed) {
    writeLine__log(g->log, LogLevel::Info,
                   "Omitted guessed heap position %llx because layout has been defined by origin %d.",
                   Hex(heap), static_cast<int>(layout.origin));
    return;
  }
  layout.origin = kExfatGuessedFromUpcase;
  layout.heapPosition = heap;
  writeLine__log(g->log, LogLevel::Info, "Define heap position to 0x%llx in layout.", Hex(heap));
  if (layout.rootPosition != 0 && layout.rootPosition < heap) {
    writeLine__log(g->log, LogLevel::Info, "Clear current root position 0x%llx in layout.",
                   Hex(layout.rootPosition));
    layout.rootPosition = 0;
  }
}

void OnUpcaseTable(ExfatGuesser* g, const char* kind, uint64_t p) {
  ExfatLayout& layout = g->layout;
  switch (g->state) {
    case kExfatNothingFound:
    case kExfatBootFound:
    case kExfatBootPinned:
      // Before any directory the table is taken only where the heap could
      // begin at least one cluster before it (the table is never the first
      // cluster of a heap the format tool made), so a guess from it stays
      // positive.
      if (p >= 2ull * layout.clusterSize) {
        writeLine__log(g->log, LogLevel::Info, "Found %s upcase table at 0x%llx in state %u.", kind, Hex(p),
                       g->state);
        layout.upcasePosition = p;
        g->state = kExfatUpcaseFirst;
      } else {
        writeLine__log(g->log, LogLevel::Info, "Omitted %s upcase table at 0x%llx in state %u.", kind, Hex(p),
                       g->state);
      }
      return;
    case kExfatDirectorySeen:
      writeLine__log(g->log, LogLevel::Info, "Found %s upcase table at 0x%llx in state %u.", kind, Hex(p),
                     g->state);
      layout.upcasePosition = p;
      g->state = kExfatUpcaseAfterDirectory;
      return;
    case kExfatUpcaseEntrySeen:
      writeLine__log(g->log, LogLevel::Info, "Guessing layout with %s upcase table at 0x%llx in state %u.",
                     kind, Hex(p), g->state);
      layout.upcasePosition = p;
      g->state = kExfatHeapGuessed;
      GuessHeapFromUpcase(g);
      return;
    default:
      writeLine__log(g->log, LogLevel::Info, "Omitted %s upcase table at 0x%llx in state %u.", kind, Hex(p),
                     g->state);
      return;
  }
}

void OnUpcaseEntry(ExfatGuesser* g, const uint8_t* entry, uint64_t sectorPosition, uint64_t entryPosition) {
  ExfatLayout& layout = g->layout;
  const uint32_t cluster = LoadLe32(entry + 20);
  if (cluster < 2 || cluster >= layout.clusterCount) return;
  if (g->state <= kExfatDirectorySeen) {
    writeLine__log(g->log, LogLevel::Info,
                   "Found upcase dir entry at 0x%llx in state %u. It points to cluster %u.",
                   Hex(entryPosition), g->state, cluster);
    layout.upcaseCluster = cluster;
    g->state = kExfatUpcaseEntrySeen;
  } else if (g->state == kExfatUpcaseFirst || g->state == kExfatUpcaseAfterDirectory) {
    writeLine__log(
        g->log, LogLevel::Info,
        "Guessing layout with upcase dir entry at 0x%llx in state %u. The entry points to cluster %u.",
        Hex(entryPosition), g->state, cluster);
    layout.upcaseCluster = cluster;
    g->state = kExfatHeapGuessed;
    GuessHeapFromUpcase(g);
  }
  if (layout.rootPosition == 0) {
    layout.rootPosition = sectorPosition;
    const uint64_t rootCluster = sectorPosition >= layout.heapPosition && layout.clusterSize != 0
                                     ? (sectorPosition - layout.heapPosition) / layout.clusterSize + 2
                                     : 0;
    writeLine__log(g->log, LogLevel::Info,
                   "Found root folder at 0x%llx in state %u. Position corresponds to cluster %u in with heap "
                   "position 0x%llx.",
                   Hex(sectorPosition), g->state, static_cast<unsigned>(rootCluster),
                   Hex(layout.heapPosition));
  }
}

void StartEntrySet(ExfatGuesser* g, const uint8_t* entry, uint64_t entryPosition) {
  const uint32_t secondaries = entry[1];
  if (secondaries < 2 || secondaries > kExfatMaxSetEntries - 1) return;
  std::memcpy(g->pending[0], entry, kExfatEntryBytes);
  g->pendingExpected = secondaries + 1;
  g->pendingCollected = 1;
  g->pendingPosition = entryPosition;
}

void ParseDirectorySector(ExfatGuesser* g, const uint8_t* sector, uint64_t p) {
  for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
    const uint8_t* entry = sector + i * kExfatEntryBytes;
    const uint8_t type = entry[0] & static_cast<uint8_t>(~kInUse);
    if (type == 0) return;
    if (type != kTypeStream && type != kTypeName) flushExfatEntrySet(g);
    const uint64_t entryPosition = p + uint64_t{i} * kExfatEntryBytes;
    if (type == kTypeUpcase) {
      if ((entry[0] & kInUse) != 0) OnUpcaseEntry(g, entry, p, entryPosition);
    } else if (type == kTypeFile) {
      StartEntrySet(g, entry, entryPosition);
    } else if (type == kTypeStream) {
      if (g->pendingCollected == 1) {
        std::memcpy(g->pending[1], entry, kExfatEntryBytes);
        g->pendingCollected = 2;
      } else {
        flushExfatEntrySet(g);
      }
    } else if (type == kTypeName) {
      if (g->pendingCollected >= 2 && g->pendingCollected < g->pendingExpected) {
        std::memcpy(g->pending[g->pendingCollected], entry, kExfatEntryBytes);
        ++g->pendingCollected;
        if (g->pendingCollected == g->pendingExpected) flushExfatEntrySet(g);
      } else {
        flushExfatEntrySet(g);
      }
    }
  }
}

void FeedSector(ExfatGuesser* g, const uint8_t* sector, uint64_t p) {
  // Every sector of the scanned area comes here: the first byte rules out
  // all structures but one before any longer comparison.
  const uint8_t first = sector[0];
  if (first == 0xEB && IsUsableExfatBootSector(sector)) {
    flushExfatEntrySet(g);
    OnBootSector(g, sector, p);
    return;
  }
  if (first == 0xF8 && std::memcmp(sector, kFatStart, sizeof kFatStart) == 0) {
    flushExfatEntrySet(g);
    OnFatStart(g, p);
    return;
  }
  if (const char* kind = (first == 0x00 || first == 0xFF) ? UpcaseKind(sector) : nullptr) {
    flushExfatEntrySet(g);
    OnUpcaseTable(g, kind, p);
    return;
  }
  if (!SurelyNoExfatDirectorySector(sector) && CountsAsExfatDirectorySector(sector, g->layout.clusterCount)) {
    ParseDirectorySector(g, sector, p);
    if (g->state <= kExfatBootPinned) {
      g->state = kExfatDirectorySeen;
    } else if (g->state == kExfatUpcaseFirst) {
      g->state = kExfatUpcaseAfterDirectory;
    }
    return;
  }
  // A set never continues across a sector that holds no entries: name
  // entries of a later, unrelated sector must not join it.
  if (g->pendingExpected != 0) flushExfatEntrySet(g);
}

// What the type byte (in use or not) alone says of a directory entry.
enum class EntryType : uint8_t { kGood, kUpcase, kLabel, kFile, kBad };

constexpr EntryType TypeOf(uint8_t typeByte) {
  switch (typeByte & static_cast<uint8_t>(~kInUse)) {
    case 0x01:
    case 0x20:
    case 0x21:
    case 0x62:
    case kTypeStream:
    case kTypeName:
      return EntryType::kGood;
    case kTypeUpcase:
      return EntryType::kUpcase;
    case 0x03:
      return EntryType::kLabel;
    case kTypeFile:
      return EntryType::kFile;
    default:
      return EntryType::kBad;
  }
}

// 1 for a first byte that makes an entry bad whatever its other bytes: not
// zero, and a type that no directory holds.
constexpr std::array<uint8_t, 256> kAlwaysBadType = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t byte = 1; byte < 256; ++byte)
    table[byte] = TypeOf(static_cast<uint8_t>(byte)) == EntryType::kBad ? 1 : 0;
  return table;
}();

}  // namespace

bool SurelyNoExfatDirectorySector(const uint8_t* sector) {
  // A first entry of zero would stop every later good entry from counting.
  if (sector[0] == 0) return true;
  // Every sector of a deep scan comes here, and on random bytes nearly every
  // entry has a type no directory holds; five such entries refuse a sector.
  // The first eight, added up without a branch, decide nearly every one.
  const auto alwaysBad = [&](uint32_t i) { return uint32_t{kAlwaysBadType[sector[i * kExfatEntryBytes]]}; };
  uint32_t bad = alwaysBad(0) + alwaysBad(1) + alwaysBad(2) + alwaysBad(3) + alwaysBad(4) + alwaysBad(5) +
                 alwaysBad(6) + alwaysBad(7);
  for (uint32_t i = 8; i < kEntriesPerSector && bad <= 4; ++i) bad += alwaysBad(i);
  return bad > 4;
}

bool LooksLikeExfatDirectorySector(const uint8_t* sector, uint64_t clusterCount) {
  return !SurelyNoExfatDirectorySector(sector) && CountsAsExfatDirectorySector(sector, clusterCount);
}

bool CountsAsExfatDirectorySector(const uint8_t* sector, uint64_t clusterCount) {
  uint32_t good = 0;
  uint32_t bad = 0;
  bool zeroSeen = false;
  for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
    const uint8_t* entry = sector + i * kExfatEntryBytes;
    if (entry[0] == 0) {
      zeroSeen = true;
      continue;
    }
    bool isGood = false;
    switch (TypeOf(entry[0])) {
      case EntryType::kGood:
        isGood = true;
        break;
      case EntryType::kUpcase:
        isGood = LoadLe32(entry + 20) < clusterCount;
        break;
      case EntryType::kLabel:
        isGood = entry[1] <= 15;
        break;
      case EntryType::kFile:
        isGood = entry[1] >= 2 && entry[1] <= kExfatMaxSetEntries - 1;
        break;
      case EntryType::kBad:
        break;
    }
    if (isGood) {
      if (!zeroSeen) ++good;
    } else if (++bad > 4) {
      return false;
    }
  }
  return good != 0 && good > bad;
}

void flushExfatEntrySet(ExfatGuesser* g) {
  if (g->pendingExpected == 0) return;
  const uint32_t collected = g->pendingCollected;
  g->pendingExpected = 0;
  g->pendingCollected = 0;
  if (collected < 3) return;

  const uint8_t* file = g->pending[0];
  const uint8_t* stream = g->pending[1];
  ExfatEntrySet set;
  set.position = g->pendingPosition;
  set.entries = &g->pending[0][0];
  set.entryCount = collected;
  set.attributes = LoadLe16(file + 4);
  const uint32_t date = LoadLe16(file + 14);
  const uint32_t day = date & 0x1F;
  const uint32_t month = (date >> 5) & 0x0F;
  if (day >= 1 && month >= 1 && month <= 12) {
    set.time = fatStampToTime(file[21], date << 16 | LoadLe16(file + 12));
  }
  set.dataLength = LoadLe64(stream + 24);
  set.firstCluster = LoadLe32(stream + 20);
  // A length beyond the whole volume belongs to no entry of it: damage.
  if (g->layout.length != 0 && set.dataLength >= g->layout.length) return;
  // Data no cluster of the heap can hold (before cluster 2, past the last
  // one, or starting past the volume's end) is dropped here by the same
  // placement the rebuild's files get later, against the layout the vote
  // settles; data that only runs past the end is cut there, not dropped.
  if (!PlaceExfatExtent(g->layout, set.firstCluster, set.dataLength, UINT64_MAX)) return;

  char16_t name[kExfatMaxNameChars];
  uint32_t length = 0;
  const uint32_t wanted = stream[3];
  for (uint32_t e = 2; e < collected; ++e) {
    if (length + kNameCharsPerEntry > kExfatMaxNameChars) break;
    for (uint32_t c = 0; c < kNameCharsPerEntry; ++c) name[length + c] = LoadLe16(g->pending[e] + 2 + 2 * c);
    length += kNameCharsPerEntry;
    if (length >= wanted) {
      length = wanted;
      break;
    }
  }
  set.name = name;
  set.nameLength = length;
  if (g->sink != nullptr) g->sink->OnEntrySet(set);
}

void feedExfatSectors(ExfatGuesser* g, uint64_t count, uint64_t position, const uint8_t* bytes) {
  if (position != g->nextPosition) flushExfatEntrySet(g);
  for (uint64_t offset = 0; offset + kExfatSectorBytes <= count; offset += kExfatSectorBytes) {
    FeedSector(g, bytes + offset, position + offset);
  }
  g->nextPosition = position + count;
}

}  // namespace qx
