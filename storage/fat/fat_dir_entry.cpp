/*
 * Turns a raw 32-byte short directory entry into a Fat32DirEntry. The name takes two stages:
 * makeShortName yields code-page bytes, which the parser can still compare with "." and "..", and
 * the constructor converts them to UTF-8. Nothing here judges whether an entry is plausible; date
 * and time fields out of range are replaced, not reported.
 */
#include "storage/fat/fat_dir_entry.h"

#include <ctime>

#include "platform/text/text_codec.h"
#include "common/byte_order.h"

namespace qx {
namespace {

size_t TrimmedLength(const uint8_t* bytes, size_t length) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

void LowerAsciiLetters(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

}  // namespace

// The top four bits, which are not part of a FAT32 cluster number, stay in the result, so a caller
// that wants the 28-bit number must mask it.
uint32_t RawFirstCluster(const uint8_t* entry) {
  return (static_cast<uint32_t>(LoadLe16(entry + 20)) << 16) + LoadLe16(entry + 26);
}

std::string makeShortName(const uint8_t* entry) {
  std::string name;
  if (entry[11] & kAttrVolumeLabel) {
    for (int i = 0; i < 11; ++i)
      if (entry[i] != 0x00 && entry[i] != 0xFF) name.push_back(static_cast<char>(entry[i]));
    return name;
  }
  const uint8_t caseBits = entry[12];
  size_t baseLength = TrimmedLength(entry, 8);
  size_t extLength = TrimmedLength(entry + 8, 3);
  if (baseLength > 0) {
    name.assign(reinterpret_cast<const char*>(entry), baseLength);
    // A name that really begins with 0xE5 is stored with 0x05, since 0xE5 means deleted. Both
    // tests look at the raw byte, so a restored 0xE5 is not taken for the mark.
    if (entry[0] == 0x05)
      name[0] = static_cast<char>(kDeletedMark);
    else if (entry[0] == kDeletedMark)
      name[0] = '_';
    if (caseBits & 0x08) LowerAsciiLetters(name, 0);
  }
  if (extLength > 0) {
    // One past the current end skips the dot. For README and TXT, case bits 0x08 give readme.txt
    // and 0x10 gives README.txt.
    size_t extStart = name.size() + 1;
    name.push_back('.');
    name.append(reinterpret_cast<const char*>(entry + 8), extLength);
    // Bit 0x08 lower-cases the extension as well as the base name; bit 0x10 is
    // the extension's own lower-case flag, which Windows and Linux write.
    if (caseBits & 0x18) LowerAsciiLetters(name, extStart);
  }
  return name;
}

std::string convertShortNameToUtf8(std::string_view bytes, int32_t codePage) {
  switch (codePage) {
    case 866: return Utf16ToUtf8(Cp866ToUtf16(bytes));
    case 0:
    case 1252: return Utf16ToUtf8(Windows1252ToUtf16(bytes));
    case 65001: return Utf16ToUtf8(Utf8ToUtf16(bytes));
    default: return {};
  }
}

uint64_t fatStampToTime(uint8_t hundredths, uint32_t stamp) {
  // Date 0x5A21 splits into year 45, month 1 and day 1, which is 1 January 2025; time 0x6000 is
  // 12:00:00.
  const uint32_t date = stamp >> 16;
  const uint32_t time = stamp & 0xFFFF;
  std::tm tm{};
  int year = static_cast<int>(date >> 9) + 80;
  // Years past 2037 become 1900, which lies before 1970 and so ends as 0 below.
  tm.tm_year = year > 137 ? 0 : year;
  int month = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mon = (month < 0 || month > 11) ? 0 : month;
  int day = static_cast<int>(date & 0x1F);
  tm.tm_mday = day < 1 ? 0 : day;
  int hours = static_cast<int>(time >> 11);
  tm.tm_hour = hours > 23 ? 0 : hours;
  int minutes = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_min = minutes > 59 ? 0 : minutes;
  int seconds = static_cast<int>(time & 0x1F) * 2;
  // Seconds are stored in steps of two, so the odd second comes from the hundredths: 150 adds 1.
  tm.tm_sec = (seconds > 60 ? 0 : seconds) + hundredths / 100;
  tm.tm_isdst = -1;  // the C library decides whether daylight saving applies
  std::time_t t = std::mktime(&tm);
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

uint8_t ShortNameChecksum(const uint8_t* entry) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte, modulo 256: 0x41 followed by 0x42
  // gives 0xA0 + 0x42 = 0xE2.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

Fat32DirEntry::Fat32DirEntry(uint32_t cluster) : firstCluster(cluster) {}

// `pos` may lie before `raw`, at the first long-name slot. The access stamp has a date but no
// time, so it becomes local midnight.
Fat32DirEntry::Fat32DirEntry(uint64_t pos, const uint8_t* raw, std::string_view shortNameBytes,
                             std::u16string_view longNameUtf16, uint32_t folder, uint32_t parent,
                             const Fat32NamingOptions& options)
    : shortName(convertShortNameToUtf8(shortNameBytes, options.codePage)),
      creationTime(fatStampToTime(raw[13], (static_cast<uint32_t>(LoadLe16(raw + 16)) << 16) |
                                                LoadLe16(raw + 14))),
      writeTime(fatStampToTime(0, (static_cast<uint32_t>(LoadLe16(raw + 24)) << 16) | LoadLe16(raw + 22))),
      accessTime(fatStampToTime(0, static_cast<uint32_t>(LoadLe16(raw + 18)) << 16)),
      attributes(raw[11]),
      size(LoadLe32(raw + 28)),
      position(pos),
      firstCluster(RawFirstCluster(raw)),
      folderCluster(folder),
      parentCluster(parent),
      deleted(raw[0] == kDeletedMark),
      label((raw[11] & kAttrVolumeLabel) != 0),
      directory((raw[11] & kAttrDirectory) != 0) {
  longName = longNameUtf16.empty() ? shortName : Utf16ToUtf8(longNameUtf16);
}

const Fat32DirEntry& Fat32DirEntry::EndMarker() {
  static const Fat32DirEntry marker(0);
  return marker;
}

// Position, short name and the deleted flag take no part, so entries from different places can
// match.
bool Fat32DirEntry::SameAs(const Fat32DirEntry& o) const {
  return firstCluster == o.firstCluster && longName == o.longName && creationTime == o.creationTime &&
         writeTime == o.writeTime && accessTime == o.accessTime && attributes == o.attributes &&
         size == o.size && directory == o.directory;
}

}  // namespace qx
