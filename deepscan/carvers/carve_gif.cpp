#include "deepscan/carvers/carve_gif.h"

#include <cstring>
#include <memory>

#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepGIF, CDeepAbstract)

namespace {

constexpr uint64_t kMaxSize = 0x40000000;
// Every element is decided from its first 10 bytes; 16 keeps a margin.
constexpr int64_t kElementWindow = 16;

// The bytes of a colour table whose flags byte is `flags` (none without bit 7).
uint32_t ColourTableBytes(uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

}  // namespace

void CDeepGIF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'G', 'I', 'F', '8', '7', 'a'});
  declaration.Add(0, {'G', 'I', 'F', '8', '9', 'a'});
}

bool CDeepGIF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 13 || (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0)) return false;
  const uint32_t first = 13 + ColourTableBytes(bytes[10]);
  if (first < static_cast<uint32_t>(length) && bytes[first] != '!' && bytes[first] != ',') return false;
  // The picture's "file_<width>x<height>_" is no name SetCustomName keeps
  // (a kept name starts with a slash): the file is numbered, and the text is
  // not made for every header met.
  auto made = std::make_unique<CDeepGIF>(owner, block);
  made->size = first;
  made->nextOffset = static_cast<int32_t>(first);
  StartCarveAndFeed(std::move(made), bytes, length, block);
  return true;
}

void CDeepGIF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  int64_t c = nextOffset;
  // A negative offset reaches at most one element window back; anything
  // further only comes from a damaged saved form.
  if (c < -kElementWindow) {
    FinishCarve();
    return;
  }
  while (true) {
    if (c + kElementWindow > length) {
      nextOffset = static_cast<int32_t>(c - length);
      return;
    }
    const uint8_t b = bytes[c];
    uint64_t step = 0;
    if (inSubBlocks) {
      if (b > 0) {
        step = b + 1u;
      } else {
        inSubBlocks = 0;
        step = 1;
      }
    } else if (b == '!') {
      switch (bytes[c + 1]) {
        case 0xF9: step = 8; break;  // graphic control
        case 0xFE: step = 2; inSubBlocks = 1; break;  // comment
        case 0x01: step = 15; inSubBlocks = 1; break;  // plain text
        case 0xFF: step = 14; inSubBlocks = 1; break;  // application
        default:
          FinishCarve();
          return;
      }
    } else if (b == ',') {
      step = 11 + ColourTableBytes(bytes[c + 9]);
      inSubBlocks = 1;
    } else if (b == ';') {
      size += 1;
      End();
      return;
    } else {
      // A stream that stops at anything else ends before it.
      End();
      return;
    }
    size += step;
    if ((inSubBlocks && size > kMaxSize) || GrewPastLargestFile()) {
      FinishCarve();
      return;
    }
    c += static_cast<int64_t>(step);
  }
}

void CDeepGIF::End() {
  ReportFile(u"gif", kGroupPictures, MakePlace());
  FinishCarve();
}

void CDeepGIF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).I32(nextOffset).I32(inSubBlocks);
}

}  // namespace qx
