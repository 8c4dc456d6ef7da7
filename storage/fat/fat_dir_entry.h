// The FAT directory entry: the raw 32-byte short-name and long-name forms,
// the short-name and time-stamp conversions, and `Fat32DirEntry`, one parsed
// short-name entry (file, folder or volume label).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/fat/fat_naming.h"

namespace qx {

constexpr uint32_t kDirEntrySize = 32;

// Attribute bits of byte 11.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;

constexpr uint8_t kDeletedMark = 0xE5;

// high word (offset 20) << 16 + low word (offset 26), unmasked.
uint32_t RawFirstCluster(const uint8_t* entry);

// The 8.3 name of a short entry as bytes of its code page: trailing blanks
// cut, 0x05 restored to 0xE5, a deleted entry's 0xE5 shown as "_", letters
// lower-cased by the case bits of byte 12. A volume label keeps all 11 bytes
// except 0x00 and 0xFF.
std::string makeShortName(const uint8_t* entry);

// Short-name bytes of `codePage` (866 DOS Cyrillic; 0 or 1252 the ANSI code
// page; 65001 UTF-8) as UTF-8. An unsupported code page gives "".
std::string convertShortNameToUtf8(std::string_view bytes, int32_t codePage);

// A FAT date and time (stamp = date << 16 | time) plus hundredths of a second,
// read as local time, in seconds since 1970; 0 when it cannot be converted.
uint64_t fatStampToTime(uint8_t hundredths, uint32_t stamp);

// Checksum of the 11 short-name bytes that long-name entries carry at byte 13.
uint8_t ShortNameChecksum(const uint8_t* entry);

class Fat32DirEntry {
 public:
  // The empty entry: empty names, zero times, sizes and flags.
  explicit Fat32DirEntry(uint32_t firstCluster = 0);
  // Parsed from a raw short entry; `shortNameBytes` from makeShortName,
  // `longName` the assembled long name (empty when none was assembled).
  Fat32DirEntry(uint64_t position, const uint8_t* raw, std::string_view shortNameBytes,
                std::u16string_view longName, uint32_t folderCluster, uint32_t parentCluster,
                const Fat32NamingOptions& options);

  // The end marker of folder iterators: the empty entry with first cluster 0.
  static const Fat32DirEntry& EndMarker();
  // Same first cluster, long name, times, attributes, size and directory flag.
  bool SameAs(const Fat32DirEntry& other) const;

  std::string shortName;  // UTF-8
  std::string longName;   // UTF-8; the short name when no long name was assembled
  uint64_t creationTime = 0;
  uint64_t writeTime = 0;
  uint64_t accessTime = 0;
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint64_t position = 0;  // first 32-byte slot (the first long-name entry when there is a long name)
  uint32_t firstCluster = 0;
  uint32_t folderCluster = 0xFFFFFFFF;  // "." of the folder being read; 0xFFFFFFFF unknown
  uint32_t parentCluster = 0xFFFFFFFF;  // ".." of that folder; 0xFFFFFFFF unknown
  bool deleted = false;
  bool label = false;
  bool directory = false;
  std::string shortPath;  // UTF-8, set by the catalog rebuild
  std::string path;       // UTF-8, full results path set by the scanners
  int32_t linkCount = 0;
};

}  // namespace qx
