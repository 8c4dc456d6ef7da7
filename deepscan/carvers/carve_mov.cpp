#include "deepscan/carvers/carve_mov.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepMOV, CDeepAbstract)

namespace {

// Types a file may start with.
constexpr char kFirstAtomTypes[][5] = {"ftyp", "skip", "moov", "pnot", "mdat", "jP  "};

constexpr uint64_t kSmallestM4v = 0x4000;

bool Is(const uint8_t* bytes, const char* text) { return std::memcmp(bytes, text, std::strlen(text)) == 0; }

// The size of the atom whose 16-byte header is `header`, or 0 when it drops
// the carve. A 32-bit size of 0 is the codestream box of a JPEG 2000 file
// (counted as its 16 header bytes, the rest is scanned); other files never
// hold one.
uint64_t AtomSizeOf(const uint8_t* header, bool isJp2, bool& codestream) {
  codestream = false;
  const uint32_t size = LoadBe32(header);
  if (size == 1) {
    // A 64-bit size: what a signed reading makes 0 or negative drops the carve.
    const uint64_t extended = LoadBe64(header + 8);
    return extended == 0 || extended > static_cast<uint64_t>(INT64_MAX) ? 0 : extended;
  }
  if (size == 0) {
    if (!isJp2) return 0;
    codestream = true;
    return 16;
  }
  return size < 8 ? 0 : size;
}

bool HoldsCamtasia(const std::vector<uint8_t>& bytes) {
  static const uint8_t kText[] = {'C', 'a', 'm', 't', 'a', 's', 'i', 'a'};
  return FindBytes(bytes.data(), bytes.size(), kText, sizeof kText).has_value();
}

// Saved each beside the form it permits (kForms), in this order.
const PermissionSet<CDeepMOV> kPermissions = {
    {u"mov", &CDeepMOV::allowMov},   {u"3gp", &CDeepMOV::allow3gp},   {u"3g2", &CDeepMOV::allow3g2},
    {u"mp4", &CDeepMOV::allowMp4},   {u"m4a", &CDeepMOV::allowM4a},   {u"m4v", &CDeepMOV::allowM4v},
    {u"m4p", &CDeepMOV::allowM4p},   {u"trec", &CDeepMOV::allowTrec}, {u"jp2", &CDeepMOV::allowJp2},
    {u"heic", &CDeepMOV::allowHeic},
};
constexpr bool CDeepMOV::*kForms[] = {&CDeepMOV::isMov, &CDeepMOV::is3gp, &CDeepMOV::is3g2, &CDeepMOV::isMp4,
                                      &CDeepMOV::isM4a, &CDeepMOV::isM4v, &CDeepMOV::isM4p, &CDeepMOV::isTrec,
                                      &CDeepMOV::isJp2, &CDeepMOV::isHeic};
constexpr size_t kTrecEntry = 7, kJp2Entry = 8;  // the first entries of schemas 6 and 7

}  // namespace

bool IsKnownAtomType(const uint8_t* type) {
  // One switch over the types as numbers: a chain of small atoms asks this
  // once per 8 bytes.
  switch (LoadBe32(type)) {
#define QX_KNOWN_ATOM(a, b, c, d) case (uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | uint32_t{d}):
    QX_KNOWN_ATOM('f', 't', 'y', 'p') QX_KNOWN_ATOM('m', 'o', 'o', 'v') QX_KNOWN_ATOM('m', 'd', 'a', 't')
    QX_KNOWN_ATOM('T', 'S', 'C', 'R') QX_KNOWN_ATOM('s', 'k', 'i', 'p') QX_KNOWN_ATOM('j', 'P', ' ', ' ')
    QX_KNOWN_ATOM('p', 'n', 'o', 't') QX_KNOWN_ATOM('m', 'd', 'i', 'a') QX_KNOWN_ATOM('p', 'i', 'c', 't')
    QX_KNOWN_ATOM('t', 'r', 'a', 'k') QX_KNOWN_ATOM('u', 'u', 'i', 'd') QX_KNOWN_ATOM('m', 'e', 't', 'a')
    QX_KNOWN_ATOM('j', 'u', 'n', 'k') QX_KNOWN_ATOM('j', 'p', '2', 'h') QX_KNOWN_ATOM('P', 'I', 'C', 'T')
    QX_KNOWN_ATOM('f', 'r', 'e', 'e') QX_KNOWN_ATOM('T', 'S', 'C', 'M') QX_KNOWN_ATOM('f', 'r', 'e', 'a')
    QX_KNOWN_ATOM('c', 'm', 'o', 'v') QX_KNOWN_ATOM('d', 'c', 'o', 'm') QX_KNOWN_ATOM('c', 'm', 'v', 'd')
    QX_KNOWN_ATOM('s', 't', 'b', 'l') QX_KNOWN_ATOM('w', 'i', 'd', 'e') QX_KNOWN_ATOM('j', 'p', '2', 'c')
    QX_KNOWN_ATOM('a', 's', 'o', 'c') QX_KNOWN_ATOM('j', 'p', '2', 'i') QX_KNOWN_ATOM('j', 'p', 'c', 'h')
    QX_KNOWN_ATOM('j', 'p', 'l', 'h') QX_KNOWN_ATOM('l', 'b', 'l', ' ') QX_KNOWN_ATOM('m', 'p', '7', 'b')
#undef QX_KNOWN_ATOM
      return true;
    default:
      return false;
  }
}

void CDeepMOV::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepMOV::DeclareFirstBytes(FirstBytes& declaration) const {
  for (const char* type : kFirstAtomTypes) declaration.Add(4, reinterpret_cast<const uint8_t*>(type), 4);
}

bool CDeepMOV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 24) return false;
  bool first = false;
  for (const char* type : kFirstAtomTypes) first = first || Is(bytes + 4, type);
  if (!first) return false;

  const uint8_t* brand = bytes + 8;
  bool CDeepMOV::*type = nullptr;
  bool allowed = false;
  if (Is(bytes + 20, "heic")) {
    type = &CDeepMOV::isHeic, allowed = allowHeic;
  } else if (Is(bytes + 4, "skip") || Is(bytes + 4, "moov") || Is(bytes + 4, "pnot") ||
             Is(bytes + 4, "mdat")) {
    type = &CDeepMOV::isMov, allowed = allowMov;
  } else if (Is(brand, "qt  ") || Is(brand, "mjp2")) {
    type = &CDeepMOV::isMov, allowed = allowMov;
  } else if (Is(brand, "3gp")) {
    type = &CDeepMOV::is3gp, allowed = allow3gp;
  } else if (Is(brand, "isom") || Is(brand, "mmp4") || Is(brand, "MSNV") || Is(brand, "mp4") ||
             Is(brand, "avc") || Is(brand, "M4B")) {
    type = &CDeepMOV::isMp4, allowed = allowMp4;
  } else if (Is(brand, "3g2")) {
    type = &CDeepMOV::is3g2, allowed = allow3g2;
  } else if (Is(brand, "m4a") || Is(brand, "M4A")) {
    type = &CDeepMOV::isM4a, allowed = allowM4a;
  } else if (Is(brand, "m4v") || Is(brand, "M4V")) {
    type = &CDeepMOV::isM4v, allowed = allowM4v;
  } else if (Is(brand, "m4p") || Is(brand, "M4P")) {
    type = &CDeepMOV::isM4p, allowed = allowM4p;
  } else if (Is(bytes + 20, "jp2 ")) {
    type = &CDeepMOV::isJp2, allowed = allowJp2;
  }
  if (type == nullptr || !allowed) return false;
  // An atom of a file being carved that begins at this block is that file's.
  if (owner != nullptr && !owner->ForEachCarveOf<CDeepMOV>([&](const CDeepMOV& mov) {
        return !(mov.lastFedBlock_ == block && mov.atomAtLastBlockStart_);
      }))
    return false;

  auto carve = std::make_unique<CDeepMOV>(owner, block);
  carve.get()->*type = true;
  kPermissions.CopyInto(*this, *carve, {u"trec"});  // the only kind decided after the start
  CDeepAbstract* started = StartCarve(std::move(carve));
  if (started == nullptr) return false;
  started->FeedBlock(bytes, length, block);  // may finish the carve
  return true;
}

uint64_t CDeepMOV::AtomSize() {
  const uint64_t atomSize = AtomSizeOf(atomHeader, isJp2, jp2CodestreamScan);
  if (atomSize == 0) return 0;
  if (std::memcmp(atomHeader + 4, "TSCR", 4) == 0 && HoldsCamtasia(ReadBytes(size, 128))) isTrec = true;
  if (isTrec && !allowTrec) return 0;
  return atomSize;
}

void CDeepMOV::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const int64_t n = std::max<int32_t>(length, 0);
  lastFedBlock_ = block;
  atomAtLastBlockStart_ = false;
  // The carve offset of this block's first byte (the walk measures each atom
  // with `size` at its header).
  const uint64_t blockOffset = block > startBlock ? (block - startBlock) * OwnerBlockSize() : UINT64_MAX;
  if (!jp2CodestreamScan) {
    const WalkState state =
        WalkElements(atomHeader, sizeof atomHeader, nextAtomOffset, bytes, n, size, LargestFileSize(),
                     [&](const uint8_t*) {
                       if (!IsKnownAtomType(atomHeader + 4)) return ElementStep{ElementStep::kEnd};
                       if (size == blockOffset) atomAtLastBlockStart_ = true;
                       ++atomCount;
                       const uint64_t atomSize = AtomSize();
                       if (atomSize == 0) return ElementStep{ElementStep::kDrop};
                       // A codestream box is scanned for its end after its header.
                       return ElementStep{jp2CodestreamScan ? ElementStep::kLeave : ElementStep::kNext,
                                          static_cast<int64_t>(atomSize)};
                     });
    if (state == WalkState::kWaiting) return;
    if (state == WalkState::kEnded) return EndFile();
    if (state == WalkState::kDropped) {
      FinishCarve();
      return;
    }
  }
  // Header bytes of the codestream box still to pass before the scan.
  const int64_t skip = std::clamp<int64_t>(nextAtomOffset, 0, n);
  nextAtomOffset -= skip;
  ScanCodestream(bytes + skip, n - skip);
}

void CDeepMOV::ScanCodestream(const uint8_t* bytes, int64_t length) {
  if (length <= 0) return;
  if (const std::optional<int64_t> end = FindJpegEndMarker(bytes, length, codestreamLastByte_)) {
    size += static_cast<uint64_t>(*end);
    EndFile();
    return;
  }
  size += static_cast<uint64_t>(length);
  if (GrewPastLargestFile()) FinishCarve();
}

void CDeepMOV::EndFile() {
  if (atomCount < 2 && !isJp2) {
    FinishCarve();
    return;
  }
  const char16_t* extension = nullptr;
  int32_t group = kGroupVideo;
  if (isJp2 || isHeic) {
    extension = isJp2 ? u"jp2" : u"heic";
    group = kGroupPictures;
  } else if (isM4a || isM4p) {
    extension = isM4a ? u"m4a" : u"m4p";
    group = kGroupAudio;
  } else {
    if (isM4v && size < kSmallestM4v) {
      FinishCarve();
      return;
    }
    extension = isM4v ? u"m4v" : isMov ? u"mov" : is3gp ? u"3gp" : is3g2 ? u"3g2" : u"mp4";
    if (isTrec) extension = u"trec";
  }
  ReportFile(extension, group, MakePlace());
  FinishCarve();
}

void CDeepMOV::RebuildAfterLoad() {
  // The atoms before `size` are all known ones (the walk would have ended at
  // any other); the last of them may be a codestream box now being scanned.
  atomCount = 0;
  jp2CodestreamScan = false;
  bool codestream = false;
  const RewalkResult walked = RewalkHeaders(*this, size, 16, [&](const uint8_t* header) {
    if (!IsKnownAtomType(header + 4)) return RewalkStep{false, 0};
    const uint64_t atomSize = AtomSizeOf(header, isJp2, codestream);
    return RewalkStep{true, codestream ? 0 : atomSize};
  });
  atomCount = static_cast<int32_t>(std::min<uint64_t>(walked.counted, INT32_MAX));
  jp2CodestreamScan = codestream;
  if (jp2CodestreamScan && size > 0) codestreamLastByte_ = ReadBytes(size - 1, 1)[0];
}

void CDeepMOV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  fields.Block(atomHeader, sizeof atomHeader).I64(nextAtomOffset);
  for (size_t i = 0; i < std::size(kForms); ++i) {
    if (i == kTrecEntry) fields.FromSchema(6);
    if (i == kJp2Entry) fields.FromSchema(7);
    kPermissions.Archive(fields, *this, i, 1).Bool8(this->*kForms[i]);
  }
}

}  // namespace qx
