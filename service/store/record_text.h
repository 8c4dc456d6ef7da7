// Text and time conversions of the record formats.
//
// Names in the records are UTF-8 as the Windows service wrote them: each
// UTF-16 unit on its own, so a character outside the Basic Multilingual
// Plane is two 3-byte sequences. Reading accepts that form and ordinary
// 4-byte UTF-8 alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qx::service {

// Each unit on its own in 1, 2 or 3 bytes.
std::string Utf16ToRecordUtf8(std::u16string_view text);

// UTF-8 (including the 3-byte form of surrogate halves) to UTF-16. A 4-byte
// sequence becomes a surrogate pair; a sequence cut off by the end of the
// input, a bad continuation byte or a stray byte becomes '?'.
std::u16string RecordUtf8ToUtf16(std::string_view text);

// FILETIME (100 ns since 1601) to Unix seconds as the records hold them:
// (ft / 10000 - 11644473600000) / 1000 in unsigned 64-bit arithmetic, cut to
// 32 bits. Times before 1970 wrap.
uint32_t RecordTimeFromFileTime(uint64_t file_time);
// The FILETIME of a Linux time stamp (also before 1970).
uint64_t FileTimeFromTimespec(const timespec& time);
inline uint32_t RecordTimeFromTimespec(const timespec& time) {
  return RecordTimeFromFileTime(FileTimeFromTimespec(time));
}

}  // namespace qx::service
