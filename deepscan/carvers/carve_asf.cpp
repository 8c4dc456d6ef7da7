/*
 * Recognises a Windows Media file by the Header Object at the start of a block. TestBlock gathers
 * the stream flags and the file size from the objects inside that header, and with a size it
 * reports at once. Without one it hands flags and permissions to a new carve, whose FeedBlock
 * steps over the top-level objects until the file ends. Both paths finish in ReportByStreams, so
 * the flags and permissions must be in place before it runs.
 */
#include "deepscan/carvers/carve_asf.h"

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepASF, CDeepAbstract)

namespace {

constexpr uint64_t kLargestHeaderRead = 0x1FFFF;
constexpr uint64_t kHeaderFixedBytes = 30;
constexpr uint64_t kObjectHeaderBytes = 24;
// A File Properties Object holds the file size at 40..47 (the real object is
// 104 bytes).
constexpr uint64_t kFileSizeEnd = 48;
constexpr uint64_t kSmallestFileSize = 86;

bool IsGuid(const uint8_t* bytes, const AsfGuid& guid) { return std::memcmp(bytes, guid.data(), 16) == 0; }

bool IsTopLevelObject(const uint8_t* bytes) {
  for (const AsfGuid* guid : {&kAsfHeaderObject, &kAsfDataObject, &kAsfSimpleIndexObject, &kAsfIndexObject,
                              &kAsfMediaObjectIndexObject, &kAsfTimecodeIndexObject}) {
    if (IsGuid(bytes, *guid)) return true;
  }
  return false;
}

}  // namespace

namespace {

const PermissionSet<CDeepASF> kPermissions = {
    {u"wma", &CDeepASF::allowWma},
    {u"asf", &CDeepASF::allowAsf},
    {u"wmv", &CDeepASF::allowWmv},
};

}  // namespace

void CDeepASF::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepASF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kAsfHeaderObject.data(), kAsfHeaderObject.size());
}

// The 40 bytes required at each step cover an object's 24-byte head and the type GUID at 24..39.
// Testing atHand first keeps atHand - 40 from wrapping below zero. As the walk starts at 30, a
// header under 70 bytes yields no object and still returns true.
bool CDeepASF::ReadHeaderObjects(const uint8_t* header, uint64_t atHand, uint32_t count) {
  uint64_t at = kHeaderFixedBytes;
  for (uint32_t i = 0; i < count && atHand >= 40 && at <= atHand - 40; ++i) {
    const uint8_t* object = header + at;
    const uint64_t objectSize = LoadLe64(object + 16);
    if (objectSize < kObjectHeaderBytes) return false;
    // An oversized object ends the walk without rejecting the file; what was gathered before it
    // stands.
    if (objectSize > UINT32_MAX || objectSize > atHand) break;
    if (IsGuid(object, kAsfFilePropertiesObject)) {
      // Only where the whole size field lies in the object and in the bytes.
      if (objectSize >= kFileSizeEnd && at + kFileSizeEnd <= atHand) {
        const uint64_t fileSize = LoadLe64(object + 40);
        if (fileSize < kSmallestFileSize) return false;
        size = fileSize;
      }
    } else if (IsGuid(object, kAsfStreamPropertiesObject) && objectSize >= 40) {
      if (IsGuid(object + 24, kAsfAudioMedia)) hasAudio = true;
      if (IsGuid(object + 24, kAsfVideoMedia)) hasVideo = true;
    }
    at += objectSize;  // both below 2^32: no overflow
  }
  return true;
}

// A type that is not permitted falls through to the next: with wmv off and wma on, a file with
// both kinds of stream is reported as wma.
bool CDeepASF::ReportByStreams() {
  if (allowWmv && hasVideo) {
    ReportFile(u"wmv", kGroupVideo, MakePlace());
  } else if (hasAudio && allowWma) {
    ReportFile(u"wma", kGroupAudio, MakePlace());
  } else if (allowAsf) {
    ReportFile(u"asf", kGroupVideo, MakePlace());
  } else {
    return false;
  }
  return true;
}

bool CDeepASF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < static_cast<int32_t>(kHeaderFixedBytes) || !IsGuid(bytes, kAsfHeaderObject)) return false;
  CancelCarvesOfSameType();
  // ReadBytes counts from startBlock, so it is set before the header is read.
  startBlock = block;
  hasAudio = false;
  hasVideo = false;
  size = 0;

  const uint64_t headerSize = LoadLe64(bytes + 16);
  std::vector<uint8_t> read;
  const uint8_t* header = bytes;
  uint64_t atHand = static_cast<uint64_t>(length);
  if (headerSize > atHand && headerSize <= kLargestHeaderRead) {
    read = ReadBytes(0, static_cast<int32_t>(headerSize));
    header = read.data();
    atHand = headerSize;
  }
  if (headerSize < kHeaderFixedBytes || headerSize > UINT32_MAX || headerSize > atHand) return false;
  const uint32_t count = LoadLe32(header + 24);
  if (count <= 3) return false;
  if (!ReadHeaderObjects(header, headerSize, count)) {
    // A File Properties Object ahead of the rejected one may already have set the size.
    size = 0;
    return false;
  }
  if (size > 0) {
    ReportByStreams();
    return true;
  }

  auto carve = std::make_unique<CDeepASF>(owner, block);
  // The carve reports from its own members, so it needs copies of the flags and permissions.
  carve->hasAudio = hasAudio, carve->hasVideo = hasVideo;
  kPermissions.CopyInto(*this, *carve);
  CDeepAbstract* started = StartCarve(std::move(carve));
  if (started != nullptr) started->FeedBlock(bytes, length, block);  // may finish the carve
  return true;
}

// The walk begins at offset 0, on the Header Object itself. A 5,000-byte header and a 20,000-byte
// Data Object put the next test at 25,000, and an unknown GUID there ends the file. A dropped walk
// finishes the carve without a report.
void CDeepASF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  const WalkState state =
      WalkElements(objectHeader, sizeof objectHeader, nextObjectOffset, bytes, length, size,
                   LargestFileSize(), [](const uint8_t* object) {
                     if (!IsTopLevelObject(object)) return ElementStep{ElementStep::kEnd};
                     // Sizes of 2^63 and more are no step the walk takes.
                     const uint64_t objectSize = LoadLe64(object + 16);
                     if (objectSize < kObjectHeaderBytes || objectSize > static_cast<uint64_t>(INT64_MAX))
                       return ElementStep{ElementStep::kDrop};
                     return ElementStep{ElementStep::kNext, static_cast<int64_t>(objectSize)};
                   });
  if (state == WalkState::kWaiting) return;
  if (state == WalkState::kEnded) ReportByStreams();
  FinishCarve();
}

void CDeepASF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // The order of these calls is the saved layout, so a new field cannot go between them.
  fields.Block(objectHeader, sizeof objectHeader)
      .I64(nextObjectOffset)
      .FromSchema(6)
      .Bool8(hasAudio)
      .Bool8(hasVideo);
  kPermissions.Archive(fields, *this);
}

}  // namespace qx
