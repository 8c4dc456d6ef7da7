// CDeepASF: carves Windows Media files (wmv, wma, asf). A file whose header
// names its size in the File Properties Object is reported at once: "wmv"
// when a stream is video, "wma" when one is audio, "asf" otherwise. Without
// that size the carve walks the top-level objects by their GUIDs and sizes
// and ends at the first object that is not one of them. One carve runs at a
// time: a new header ends the carve before it.
//
// GUIDs are written in their published text form and turned into the bytes
// on disk, whose first three groups are little-endian.
#pragma once

#include <array>
#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

using AsfGuid = std::array<uint8_t, 16>;

// The on-disk bytes of a GUID given as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr AsfGuid AsfGuidFromText(const char (&text)[37]) {
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  auto byteAt = [&](int i) { return static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])); };
  // Text positions of the 16 bytes in disk order.
  constexpr int kOrder[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  AsfGuid guid{};
  for (int i = 0; i < 16; ++i) guid[i] = byteAt(kOrder[i]);
  return guid;
}

inline constexpr AsfGuid kAsfHeaderObject = AsfGuidFromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid kAsfFilePropertiesObject = AsfGuidFromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr AsfGuid kAsfStreamPropertiesObject = AsfGuidFromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr AsfGuid kAsfAudioMedia = AsfGuidFromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr AsfGuid kAsfVideoMedia = AsfGuidFromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr AsfGuid kAsfDataObject = AsfGuidFromText("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid kAsfSimpleIndexObject = AsfGuidFromText("33000890-E5B1-11CF-89F4-00A0C90349CB");
inline constexpr AsfGuid kAsfIndexObject = AsfGuidFromText("D6E229D3-35DA-11D1-9034-00A0C90349BE");
inline constexpr AsfGuid kAsfMediaObjectIndexObject = AsfGuidFromText("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C");
inline constexpr AsfGuid kAsfTimecodeIndexObject = AsfGuidFromText("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C");

class CDeepASF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepASF)

  bool hasAudio = false, hasVideo = false;
  bool allowWma = false, allowAsf = false, allowWmv = false;
  int64_t nextObjectOffset = 0;  // see GatherHeader
  uint8_t objectHeader[24] = {};

 protected:
  void ExtensionFlagsSet() override;

 private:
  // Walks the header's objects: false when they reject the file; the file
  // size from File Properties goes to `size` (0 without one).
  bool ReadHeaderObjects(const uint8_t* header, uint64_t atHand, uint32_t count);
  // Reports by the stream flags and the permissions; false when no type is
  // allowed.
  bool ReportByStreams();
};

}  // namespace qx
