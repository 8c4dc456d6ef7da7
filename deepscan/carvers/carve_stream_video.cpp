/*
 * Recognises six kinds of video at the start of a block and measures each by stepping from one
 * element to the next until one fails its format's test. TestBlock checks the first bytes and
 * passes a new object to StartCarveAndFeed, and FeedBlock then continues it block by block; MXF is
 * instead measured entirely inside TestBlock. DV, MPEG, MLV and RED give WalkElements a lambda
 * that turns a gathered header into a step, while transport packets, whose size is fixed, have
 * their own loop. Where Serialize sets offsetFromSize_, FeedBlock must call TakeOffsetFromSize
 * before it uses the loaded offset.
 */
#include "deepscan/carvers/carve_stream_video.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepDV, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepM2TS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMPG, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMXF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMLV, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepR3D, CDeepAbstract)

namespace {

// A DIF sequence is 150 blocks of 80 bytes, or 12000 bytes, so 10 of them make 120000 and 12 make
// 144000.
constexpr int64_t kDvFrameBytes = 120000;       // 525/60: 10 DIF sequences
constexpr int64_t kDvFrame625Bytes = 144000;    // 625/50: 12 DIF sequences
constexpr uint32_t kDvShortestFrames = 3;       // reported with more than three frames
// Stops before byte 3, which carries the DSF bit and so differs between the two frame sizes.
constexpr uint8_t kDvHeader[] = {0x1F, 0x07, 0x00};
constexpr uint8_t kSync = 0x47;
constexpr uint32_t kPacketBytes = 188;
// Four extra bytes come before each 188-byte packet, which is why the sync byte of these streams
// is looked for at offset 4.
constexpr uint32_t kTimecodedPacketBytes = 192;
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x01};
constexpr uint8_t kEndCode[] = {0x00, 0x00, 0x01, 0xB9};
constexpr int32_t kMpegResyncBytes = 34;
constexpr uint64_t kMpegShortestReported = 0x8000;
constexpr uint8_t kMxfHeaderPartition[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
constexpr uint8_t kMxfRandomIndexPack[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
// The walk uses at most 25 bytes of each read: a 16-byte key and a length field of up to 9 bytes.
constexpr int32_t kMxfReadBytes = 512;
// Far more KLVs than any footer holds, and than the essence of hours of
// video when the footer offset is 0; a crafted chain ends here.
constexpr uint32_t kMxfMaxKlvs = 1u << 20;
constexpr uint8_t kMlvSignature[] = {'M', 'L', 'V', 'I'};
// The first four bytes are also the first atom's big-endian size: 0x144, so the first step of the
// walk is 324 bytes.
constexpr uint8_t kR3dSignature[] = {0x00, 0x00, 0x01, 0x44, 'R', 'E', 'D', '1'};

// Packets looked at again after a load for the table counters.
constexpr uint64_t kTableWindowPackets = 4096;

// 22 packets of 188 bytes: the shortest 188-byte stream reported.
constexpr uint64_t kShortestUnmarkedStream = 4096;

// A transport packet's first bytes: the sync byte and a clear
// transport-error bit.
bool IsPacketStart(const uint8_t* p) { return p[0] == kSync && (p[1] & 0x80) == 0; }

// Needs 8 readable bytes. Bytes 5 to 7 must hold the same value, which makes a chance match of the
// three fixed bytes less likely.
bool IsDvFrameHeader(const uint8_t* header) {
  return std::memcmp(header, kDvHeader, sizeof kDvHeader) == 0 && header[5] == header[6] &&
         header[6] == header[7] && (header[5] == 0x78 || header[5] == 0x79);
}

// The DSF bit of the header block's byte 3 is set in 625/50 video.
int64_t DvFrameBytes(const uint8_t* header) { return (header[3] & 0x80) != 0 ? kDvFrame625Bytes : kDvFrameBytes; }

// Clamps instead of letting a large offset wrap to an unrelated value. A clamped offset is not
// exact, which is tolerable because a loaded carve works its offset out again from the size.
int32_t AsSavedOffset(int64_t offset) {
  return static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
}

// For the bytes 83 00 10 00 the field takes 4 bytes and the value is 4096; the element's data
// starts `bytes` after the start of the field.
struct BerLength {
  uint32_t bytes = 0;  // of the length field itself
  uint64_t value = 0;
};

// A BER length at `p`, `available` bytes there; nothing past 8 value bytes.
std::optional<BerLength> ReadBerLength(const uint8_t* p, size_t available) {
  if (available < 1) return std::nullopt;
  // Below 0x80 the first byte is the length itself; from 0x80 up, its low bits tell how many value
  // bytes follow.
  if (p[0] < 0x80) return BerLength{1, p[0]};
  const uint32_t n = p[0] - 0x80u;
  // More than 8 value bytes would not fit in 64 bits. A first byte of 0x80 passes with n = 0 and
  // gives a length of 0.
  if (n > 8 || n + 1 > available) return std::nullopt;
  uint64_t value = 0;
  for (uint32_t i = 1; i <= n; ++i) value = (value << 8) | p[i];
  return BerLength{n + 1, value};
}

}  // namespace

// ---- DV -------------------------------------------------------------------

void CDeepDV::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kDvHeader, sizeof kDvHeader);
}

// Later frames can also begin on a block boundary: with 512-byte blocks, eight frames of 120000
// bytes are exactly 1875 blocks. Without the test for a running carve, such a frame would start a
// second file inside the first.
bool CDeepDV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8 || !IsDvFrameHeader(bytes) || HasCarveOfSameType()) return false;
  StartCarveAndFeed(std::make_unique<CDeepDV>(owner, block), bytes, length, block);
  return true;
}

void CDeepDV::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // Only a loaded carve needs its offset worked out again. When that fails the carve ends without
  // a report.
  if (!TakeOffsetFromSize(offsetFromSize_, next_, size, startBlock, block, OwnerBlockSize(),
                          sizeof frameHeader)) {
    FinishCarve();
    return;
  }
  // frameHeader and next_ are members because a header can be split between two blocks; the walk
  // resumes from them at the next call.
  const WalkState state = WalkElements(frameHeader, sizeof frameHeader, next_, bytes, length, size,
                                       LargestFileSize(), [](const uint8_t* header) {
                                         return IsDvFrameHeader(header)
                                                    ? ElementStep{ElementStep::kNext, DvFrameBytes(header)}
                                                    : ElementStep{ElementStep::kEnd, 0};
                                       });
  // Copied before the early return, since a waiting carve may be saved and Serialize writes this
  // field, not next_.
  nextFrameOffset = AsSavedOffset(next_);
  if (state == WalkState::kWaiting) return;
  // The first frame's header is the first bytes of the file; its kind
  // measures the shortest stream reported.
  const std::vector<uint8_t> first = ReadBytes(0, sizeof frameHeader);
  const uint64_t frameBytes = static_cast<uint64_t>(DvFrameBytes(first.data()));
  // The size counts whole frames, so the shortest file reported has four: 480000 bytes in 525/60
  // video or 576000 in 625/50. A walk that stopped for another reason than an unrecognised header
  // reports nothing.
  if (state == WalkState::kEnded && size > kDvShortestFrames * frameBytes)
    ReportFile(u"dv", kGroupVideo, MakePlace());
  FinishCarve();
}

// The order and widths of these fields are the saved form, so changing them makes earlier saved
// scans unreadable.
void CDeepDV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(frameHeader, sizeof frameHeader).I32(nextFrameOffset);
  if (ar.IsLoading()) {
    next_ = nextFrameOffset;
    offsetFromSize_ = true;
  }
}

// ---- MPEG transport streams -------------------------------------------------

void CDeepM2TS::DeclareFirstBytes(FirstBytes& declaration) const {
  // These are alternatives, one for each packet layout; TestBlock then asks for three sync bytes
  // in a row.
  declaration.Add(0, {kSync});
  declaration.Add(4, {kSync});
}

namespace {

// This one table sets the flags, copies them into a new carve and archives them, so adding or
// moving an entry can also change the saved form.
const PermissionSet<CDeepM2TS> kM2tsPermissions = {
    {u"m2t", &CDeepM2TS::allowM2t},
    {u"ts", &CDeepM2TS::allowTs},
    {u"m2ts", &CDeepM2TS::allowM2ts},
    {u"tod", &CDeepM2TS::allowTod},
};

}  // namespace

// The flags are saved with the registered carver and restored from there on a
// resume (the extension table is not saved): they are set once, here.
void CDeepM2TS::ExtensionFlagsSet() { kM2tsPermissions.Set(*this); }

bool CDeepM2TS::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // Covers the fixed offsets read below, the furthest being the four bytes at 395.
  if (length < 512) return false;
  // A single 0x47 is common in other data, so three are required, one packet apart. The mark
  // compared at 395 lies 19 bytes into the third packet.
  if (bytes[0] == kSync && bytes[188] == kSync && bytes[376] == kSync) {
    // The kind the stream is decides, as for every carver of several
    // extensions: an excluded kind starts no carve.
    const bool m2t = std::memcmp(bytes + 395, "TSHV", 4) == 0;
    if (!(m2t ? allowM2t : allowTs) || HasCarveOfSameType()) return false;
    return Start(bytes, length, block, m2t, false, false, !m2t);
  }
  if (bytes[4] == kSync && bytes[196] == kSync && bytes[388] == kSync) {
    bool m2ts = false;
    bool tod = false;
    // The range begins 11 bytes after the second packet's sync byte at 196. "HDMV" is searched for
    // first and wins when both marks are present, so m2ts and tod are never both true.
    for (int at = 207; at <= 255 && !m2ts; ++at) m2ts = std::memcmp(bytes + at, "HDMV", 4) == 0;
    for (int at = 207; at <= 255 && !m2ts && !tod; ++at) tod = std::memcmp(bytes + at, "SDVS", 4) == 0;
    // Neither mark: a Blu-ray stream as most writers make it, when every
    // packet of the block is one; it is measured as an "m2ts".
    if (!m2ts && !tod) {
      // In a 512-byte block this tests the packets at 4, 196 and 388. The bound leaves room for
      // the two bytes IsPacketStart reads.
      for (int32_t at = 4; at + 1 < length; at += kTimecodedPacketBytes) {
        if (!IsPacketStart(bytes + at)) return false;
      }
      if (!allowM2ts || HasCarveOfSameType()) return false;
      return Start(bytes, length, block, false, true, false, false, true);
    }
    if (!(m2ts && allowM2ts) && !(tod && allowTod)) return false;
    if (HasCarveOfSameType()) return false;
    return Start(bytes, length, block, false, m2ts, tod, false);
  }
  return false;
}

// Callers set exactly one of the four kind flags, and FeedBlock takes the packet size from them.
bool CDeepM2TS::Start(const uint8_t* bytes, int32_t length, uint64_t block, bool m2t, bool m2ts, bool tod,
                      bool ts, bool unmarked) {
  auto carve = std::make_unique<CDeepM2TS>(owner, block);
  carve->unmarked_ = unmarked;
  // The new carve has its own flags, all false at first. They and the kind must be filled in
  // before StartCarveAndFeed, which feeds the first block at once.
  kM2tsPermissions.CopyInto(*this, *carve);
  carve->isM2t = m2t;
  carve->isM2ts = m2ts;
  carve->isTod = tod;
  carve->isTs = ts;
  StartCarveAndFeed(std::move(carve), bytes, length, block);
  return true;
}

void CDeepM2TS::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // Relative to this block's first byte. It is negative when the packet began in the last bytes of
  // the block before.
  int64_t position = nextPacketOffset;
  // The 4 is how far before a block a packet may start: the loop below stops once fewer than 5
  // bytes are left.
  if (!TakeOffsetFromSize(offsetFromSize_, position, size, startBlock, block, OwnerBlockSize(), 4)) {
    FinishCarve();
    return;
  }
  const bool shortPackets = isM2t || isTs;
  const int64_t packet = shortPackets ? kPacketBytes : kTimecodedPacketBytes;
  const int64_t syncAt = shortPackets ? 0 : 4;
  const uint64_t maxSize = LargestFileSize();
  // A position up to 4 bytes before the block reads the end of the block
  // before, which holds this stream's bytes.
  while (position + 5 <= length) {
    // Continue comes last because it changes the counters, which must follow only packets that
    // passed the other tests.
    if (bytes[position + syncAt] != kSync || (unmarked_ && !IsPacketStart(bytes + position + syncAt)) ||
        !tables_.Continue(bytes + position + syncAt)) {
      EndStream();
      return;
    }
    size += static_cast<uint64_t>(packet);
    // A stream that outgrows the largest file is dropped, not cut to that size.
    if (size > maxSize) {
      FinishCarve();
      return;
    }
    position += packet;
  }
  // With 512 bytes and a packet at 508, the loop stops and stores -4. The next call then finds a
  // 192-byte packet's sync byte at its own byte 0.
  nextPacketOffset = AsSavedOffset(position - length);
}

void CDeepM2TS::EndStream() {
  if (isM2t || isTs) {
    // 21 packets make 3948 bytes and are dropped; 22 make 4136 and are reported.
    if (size > 4095) ReportFile(isM2t ? u"m2t" : u"ts", kGroupVideo, MakePlace());
  } else if (!unmarked_ || size >= kShortestUnmarkedStream) {
    ReportFile(isM2ts ? u"m2ts" : u"tod", kGroupVideo, MakePlace());
  }
  FinishCarve();
}

void CDeepM2TS::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kM2tsPermissions.Archive(fields, *this)
      .Bool8(isM2t)
      .Bool8(isM2ts)
      .Bool8(isTod)
      .Bool8(isTs)
      .I32(nextPacketOffset);
  if (ar.IsLoading()) offsetFromSize_ = true;
}

bool CDeepM2TS::TableCounters::Continue(const uint8_t* packet) {
  // The packet identifier has 13 bits: the low five of byte 1, then byte 2. The bytes 47 40 11
  // give 0x11, the service description table.
  const uint32_t pid = ((packet[1] & 0x1Fu) << 8) | packet[2];
  const bool payload = (packet[3] & 0x10) != 0;
  // Packets of other identifiers are not checked, and a packet without payload does not advance
  // its counter.
  if ((pid != 0 && pid != 0x11) || !payload) return true;
  int8_t& last = pid == 0 ? pat : sdt;
  const int8_t counter = static_cast<int8_t>(packet[3] & 0x0F);
  // Table packets are never sent twice, so the counter must step by one.
  if (last >= 0 && counter != ((last + 1) & 0x0F)) return false;
  last = counter;
  return true;
}

// The saved form holds neither the mark flag nor the table counters: a
// loaded carve looks at its first packets and at its last ones again (the
// tables repeat many times a second, far more often than the window).
void CDeepM2TS::RebuildAfterLoad() {
  // Only the m2ts kind can lack a mark. The search range must stay the one TestBlock uses, or a
  // loaded carve would follow other rules than before; 260 bytes cover the last comparison, at
  // 255.
  if (isM2ts) {
    const std::vector<uint8_t> first = ReadBytes(0, 260);
    bool marked = false;
    for (int at = 207; at <= 255 && !marked; ++at) marked = std::memcmp(first.data() + at, "HDMV", 4) == 0;
    unmarked_ = !marked;
  }
  const bool shortPackets = isM2t || isTs;
  const uint64_t packet = shortPackets ? kPacketBytes : kTimecodedPacketBytes;
  // Limits the read to 4096 packets, at most 786432 bytes. A stream with no packet yet gives a
  // count of 0 and leaves both counters at -1.
  const uint64_t count = std::min<uint64_t>(size / packet, kTableWindowPackets);
  const std::vector<uint8_t> last =
      ReadBytes(size - count * packet, static_cast<int32_t>(count * packet));
  tables_ = {};
  // The results are ignored because these packets were already accepted; only the counters they
  // leave behind matter.
  for (uint64_t at = shortPackets ? 0 : 4; at + 4 <= last.size(); at += packet) tables_.Continue(last.data() + at);
}

// ---- MPEG program and elementary streams ------------------------------------

uint32_t MpegUnitLength(const uint8_t* h) {
  // Reads up to byte 13, so callers must supply 14 bytes. The single-bit tests below are mostly
  // marker bits the format fixes at 1; a unit that fails them gets length 0 and goes to
  // Resynchronise.
  if (std::memcmp(h, kStartCode, sizeof kStartCode) != 0) return 0;
  const uint8_t code = h[3];
  switch (code) {
    case 0xBA:
      // An MPEG-2 pack header: 14 bytes plus 0 to 7 stuffing bytes, counted by the low three bits
      // of byte 13.
      if ((h[4] & 0xC4) == 0x44 && (h[6] & 4) && (h[8] & 4) && (h[9] & 1) && (h[12] & 3) == 3)
        return 14 + (h[13] & 7);
      // An MPEG-1 pack header, which has a fixed 12 bytes and no stuffing count.
      if ((h[4] & 0xF1) == 0x21 && (h[6] & 1) && (h[8] & 1) && (h[9] & 0x80)) return (h[11] & 1) ? 12 : 0;
      return 0;
    case 0xB3:
      if (!(h[10] & 0x20)) return 0;
      // A quantiser matrix adds 64 bytes to the 12 of the plain header, giving 76.
      return (h[11] & 3) ? 76 : 12;
    case 0xB5:
      switch (h[4] & 0xF0) {
        case 0x10:
          return (h[7] & 1) ? 10 : 0;
        case 0x20:
          // The low bit of byte 4 announces a colour description of 3 bytes, which lengthens the
          // unit from 9 to 12.
          if (h[4] & 1) return (h[9] & 2) ? 12 : 0;
          return (h[6] & 2) ? 9 : 0;
        case 0x40:
          return (h[8] & 0x40) ? 11 : 9;
        default:
          return 0;
      }
    case 0xB8:
      return (h[5] & 0x40) ? 8 : 0;
    case 0xB9:
      return 4;
    default:
      // The 16-bit length counts what follows it, so the 4-byte start code and the field itself
      // are added: 07 DA is 2010 and the unit takes 2016 bytes.
      if (code == 0xBB || (code >= 0xBD && code <= 0xEF)) return LoadBe16(h + 4) + 6u;
      return 0;
  }
}

void CDeepMPG::DeclareFirstBytes(FirstBytes& declaration) const {
  for (uint8_t code : {0xBA, 0xBB, 0xB3, 0xB5}) declaration.Add(0, {0x00, 0x00, 0x01, code});
}

bool CDeepMPG::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 14 || std::memcmp(bytes, kStartCode, sizeof kStartCode) != 0) return false;
  const uint8_t* b = bytes;
  bool starts = false;
  switch (b[3]) {
    case 0xBA:
      // Only the leading bits that tell MPEG-1 from MPEG-2 are tested here; MpegUnitLength checks
      // the marker bits when the carve is fed.
      starts = (b[4] & 0xF1) == 0x21 || (b[4] & 0xC4) == 0x44;
      break;
    case 0xBB:
      starts = (b[6] & 0x80) && (b[8] & 1);
      break;
    case 0xB3: {
      // Width and height are 12 bits each and share byte 5: 2D 01 E0 is 720 by 480. Neither may be
      // zero, and the range of byte 7 excludes 0 and 15 as its upper four bits, the aspect ratio
      // code.
      const bool width = b[4] != 0 || (b[5] >> 4) != 0;
      const bool height = (b[5] & 0x0F) != 0 || b[6] != 0;
      starts = width && height && b[7] >= 16 && b[7] <= 239;
      break;
    }
    case 0xB5:
      starts = b[4] >= 0x80 && b[4] <= 0x8F;
      break;
    default:
      break;
  }
  if (!starts) return false;
  // A unit at a block start inside the running stream starts nothing but is still answered with
  // true, where DV and transport streams answer false.
  if (HasCarveOfSameType()) return true;
  StartCarveAndFeed(std::make_unique<CDeepMPG>(owner, block), bytes, length, block);
  return true;
}

// The step stays kEnd unless a usable start code is found; the header is filled in only for
// kRemeasure.
struct CDeepMPG::Resync {
  ElementStep step;
  uint8_t header[14] = {};
};

// Called at a unit whose length is 0, `size` bytes into the stream: the end
// code just before it ends the stream; otherwise the walk moves to the first
// start code of a video-layer header within 29 bytes either way.
CDeepMPG::Resync CDeepMPG::Resynchronise() const {
  Resync result;
  // Four bytes before the unit, then 34 from 2 bytes before it; bytes before
  // the stream's first byte read as zeros.
  const uint64_t behind = std::min<uint64_t>(size, 4);
  // Zeros in front keep the unit at index 4 however short the stream is: with size 1, three zeros
  // come before the one byte read.
  std::vector<uint8_t> window(4 - behind, 0);
  const std::vector<uint8_t> read =
      ReadBytes(size - behind, static_cast<int32_t>(behind) + kMpegResyncBytes - 2);
  window.insert(window.end(), read.begin(), read.end());
  // Checked before the search, so that a finished stream does not run on into a start code
  // belonging to whatever follows it.
  if (behind == 4 && std::memcmp(window.data(), kEndCode, sizeof kEndCode) == 0) return result;  // kEnd
  const uint8_t* around = window.data() + 2;  // position 2 is the unit itself
  for (int at = 0; at <= 31; ++at) {
    if (std::memcmp(around + at, kStartCode, sizeof kStartCode) != 0) continue;
    // Finding the unit itself means no header precedes it, and its length is already known to be
    // 0. Codes B0 to BF are the video-layer ones.
    if (at == 2 || around[at + 3] < 0xB0 || around[at + 3] > 0xBF) return result;  // only the first counts
    const int64_t distance = at - 2;
    // Moving forward is an ordinary step, after which the walk gathers the header itself. Moving
    // back, by 1 or 2 bytes, may reach into a block already fed, so the header is handed over from
    // the bytes just read.
    if (distance > 0) {
      result.step = {ElementStep::kNext, distance};
    } else {
      std::memcpy(result.header, around + at, sizeof result.header);
      result.step = {ElementStep::kRemeasure, distance};
    }
    return result;
  }
  return result;
}

void CDeepMPG::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!TakeOffsetFromSize(offsetFromSize_, next_, size, startBlock, block, OwnerBlockSize(),
                          sizeof unitHeader)) {
    FinishCarve();
    return;
  }
  // The lambda takes a writable header, because a remeasured unit replaces the bytes the walk had
  // gathered.
  const WalkState state = WalkElements(unitHeader, sizeof unitHeader, next_, bytes, length, size,
                                       LargestFileSize(), [this](uint8_t* header) {
                                         const uint32_t unit = MpegUnitLength(header);
                                         if (unit > 0) {
                                           ++unitCount;
                                           return ElementStep{ElementStep::kNext, unit};
                                         }
                                         // Relies on `size` being this unit's offset in the file,
                                         // which holds while WalkElements is calling the lambda.
                                         const Resync resync = Resynchronise();
                                         if (resync.step.kind == ElementStep::kEnd) return resync.step;
                                         ++unitCount;
                                         if (resync.step.kind == ElementStep::kRemeasure)
                                           std::memcpy(header, resync.header, sizeof resync.header);
                                         return resync.step;
                                       });
  nextUnitOffset = AsSavedOffset(next_);
  if (state == WalkState::kWaiting) return;
  // Resynchronised units count too. Three units and 32768 bytes are the least reported, since a
  // short run of start codes is weak evidence.
  if (state == WalkState::kEnded && unitCount > 2 && size >= kMpegShortestReported)
    ReportFile(u"mpg", kGroupVideo, MakePlace());
  FinishCarve();
}

void CDeepMPG::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // Forms before schema 4 kept only the first 6 header bytes.
  const size_t headerBytes = ar.GetObjectSchema() < 4 ? 6 : sizeof unitHeader;
  // unitCount is saved because the final report depends on it; a resumed carve would otherwise
  // have to find three more units.
  ArchiveFields(ar).Block(unitHeader, headerBytes).I32(nextUnitOffset).I32(unitCount);
  if (ar.IsLoading()) {
    next_ = nextUnitOffset;
    offsetFromSize_ = true;
  }
}

// ---- MXF --------------------------------------------------------------------

void CDeepMXF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kMxfHeaderPartition, sizeof kMxfHeaderPartition);
}

bool CDeepMXF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 64 || std::memcmp(bytes, kMxfHeaderPartition, sizeof kMxfHeaderPartition) != 0) return false;
  // Must be set before the walk, since ReadBytes counts its offsets from the start of the file.
  // The registered carver measures the file itself and starts no carve.
  startBlock = block;
  size = 0;
  const std::optional<BerLength> packLength = ReadBerLength(bytes + 16, static_cast<size_t>(length) - 16);
  if (!packLength) return false;
  // The footer partition's offset: 24 bytes into the pack's value.
  const size_t footerField = 16 + packLength->bytes + 24;
  // With the longest length field, 9 bytes, the offset ends at 16 + 9 + 24 + 8 = 57, within the 64
  // bytes required above.
  if (footerField + 8 > static_cast<size_t>(length)) return false;
  // Starting at the footer skips the whole essence. An offset of 0 means the header does not give
  // it, and the walk then begins at the file's first KLV.
  uint64_t fileSize = LoadBe64(bytes + footerField);

  const uint64_t maxSize = LargestFileSize();
  for (uint32_t klvs = 0;; ++klvs) {
    if (klvs == kMxfMaxKlvs) return false;
    const std::vector<uint8_t> klv = ReadBytes(fileSize, kMxfReadBytes);
    // Every key of the chain starts with these four bytes; other bytes mean that the file ended
    // where the last KLV did.
    if (std::memcmp(klv.data(), kMxfHeaderPartition, 4) != 0) break;
    const std::optional<BerLength> klvLength = ReadBerLength(klv.data() + 16, klv.size() - 16);
    if (!klvLength) break;  // a length of more than 8 bytes ends the walk
    // Checked additions stop a huge length from wrapping round to a small offset. A KLV at 1000
    // with a 4-byte length field of value 4096 ends at 1000 + 16 + 4 + 4096 = 5116.
    const std::optional<uint64_t> next = CheckedAdd(fileSize, 16 + klvLength->bytes);
    const std::optional<uint64_t> end = next ? CheckedAdd(*next, klvLength->value) : std::nullopt;
    if (!end || *end > maxSize) return false;
    fileSize = *end;
    // Tested after fileSize has moved on, so the random index pack, the last item of an MXF file,
    // is included in the size.
    if (std::memcmp(klv.data(), kMxfRandomIndexPack, sizeof kMxfRandomIndexPack) == 0) break;
  }
  if (fileSize == 0) return false;
  size = fileSize;
  ReportFile(u"mxf", kGroupVideo, MakePlace());
  return true;
}

// ---- Magic Lantern video ----------------------------------------------------

void CDeepMLV::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kMlvSignature, sizeof kMlvSignature);
}

bool CDeepMLV::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8 || std::memcmp(bytes, kMlvSignature, sizeof kMlvSignature) != 0) return false;
  StartCarveAndFeed(std::make_unique<CDeepMLV>(owner, block), bytes, length, block);
  return true;
}

// An unknown type ends the file where that block would start, whereas a known type with an
// impossible size drops the carve unreported.
void CDeepMLV::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  static constexpr const char* kKnownBlocks[] = {"MLVI", "RAWI", "WAVI", "EXPO", "LENS", "RTCI",
                                                 "IDNT", "INFO", "VIDF", "AUDF", "XREF", "MARK",
                                                 "WBAL", "NULL", "ELVL", "STYL", "OFFS", "VERS"};
  const WalkState state = WalkElements(
      blockHeader, sizeof blockHeader, nextBlockOffset, bytes, length, size, LargestFileSize(),
      [](const uint8_t* header) {
        const bool known = std::any_of(std::begin(kKnownBlocks), std::end(kKnownBlocks),
                                       [&](const char* type) { return std::memcmp(header, type, 4) == 0; });
        if (!known) return ElementStep{ElementStep::kEnd, 0};
        // The size is little-endian and includes the 8 header bytes, so a smaller one could not
        // lead past its own header.
        const uint32_t blockSize = LoadLe32(header + 4);
        if (blockSize < 8) return ElementStep{ElementStep::kDrop, 0};
        return ElementStep{ElementStep::kNext, blockSize};
      });
  if (state == WalkState::kWaiting) return;
  // The size must exceed 1024 bytes, so a signature followed by only a few small blocks is not
  // reported.
  if (state == WalkState::kEnded && size > 1024) ReportFile(u"mlv", kGroupVideo, MakePlace());
  FinishCarve();
}

void CDeepMLV::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(blockHeader, sizeof blockHeader).I64(nextBlockOffset);
}

// ---- RED ----------------------------------------------------------------------

void CDeepR3D::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kR3dSignature, sizeof kR3dSignature);
}

bool CDeepR3D::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8 || std::memcmp(bytes, kR3dSignature, sizeof kR3dSignature) != 0) return false;
  StartCarveAndFeed(std::make_unique<CDeepR3D>(owner, block), bytes, length, block);
  return true;
}

// Works like the DV walk, with atoms that state their own big-endian size in front of their type.
void CDeepR3D::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!TakeOffsetFromSize(offsetFromSize_, next_, size, startBlock, block, OwnerBlockSize(),
                          sizeof atomHeader)) {
    FinishCarve();
    return;
  }
  const WalkState state = WalkElements(
      atomHeader, sizeof atomHeader, next_, bytes, length, size, LargestFileSize(),
      [](const uint8_t* header) {
        const uint8_t* type = header + 4;
        // Four of the types are compared by three letters only, so that any fourth character, as
        // in "RED1", is accepted.
        const bool known = std::memcmp(type, "RED", 3) == 0 || std::memcmp(type, "RDV", 3) == 0 ||
                           std::memcmp(type, "RDA", 3) == 0 || std::memcmp(type, "REO", 3) == 0 ||
                           std::memcmp(type, "RPAD", 4) == 0;
        if (!known) return ElementStep{ElementStep::kEnd, 0};
        // An atom shorter than its own header is no atom.
        const uint32_t atomSize = LoadBe32(header);
        if (atomSize < 8) return ElementStep{ElementStep::kDrop, 0};
        return ElementStep{ElementStep::kNext, atomSize};
      });
  nextAtomOffset = AsSavedOffset(next_);
  if (state == WalkState::kWaiting) return;
  // The end of the chain is also the end of the file, but 4096 bytes or fewer are discarded.
  if (state == WalkState::kEnded && size > 4096) ReportFile(u"r3d", kGroupVideo, MakePlace());
  FinishCarve();
}

void CDeepR3D::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Block(atomHeader, sizeof atomHeader).I32(nextAtomOffset);
  // Only the 32-bit copy is saved, so next_ is provisional until the first FeedBlock works it out
  // again from the size.
  if (ar.IsLoading()) {
    next_ = nextAtomOffset;
    offsetFromSize_ = true;
  }
}

}  // namespace qx
