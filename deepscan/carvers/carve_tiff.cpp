/*
 * Recognises files built on TIFF directories, camera raw formats among them, by fixed bytes at a
 * block start, and works out their kind, size and name. TestBlock clears the state of the previous
 * file, then walks the directory tree from the header; the entries met on the way set the found
 * flags, the pixel sizes and the furthest offsets. Only after the walk do FileSize and
 * ChooseExtension turn that state into a size and an extension, which the user's permissions may
 * still refuse. RAF files take a shorter path: two header fields give their size and no directory
 * is walked.
 */
#include "deepscan/carvers/carve_tiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "deepscan/carvers/tiff_entry.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/embedded_text.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepTIFF, CDeepAbstract)

namespace {

constexpr uint32_t kOneGiB = 0x40000000;
constexpr int32_t kMaxChainDepth = 25;
constexpr uint32_t kMaxTextBytes = 256;
// Room for 1024 directory pointers or 2048 sample depths; EntryData gives nothing for a longer
// array, so its values are left out.
constexpr uint32_t kMaxArrayBytes = 4096;
constexpr uint32_t kMaxImageArrayBytes = 1u << 20;
constexpr uint8_t kRafMagic[16] = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '};

// Whether the 32-bit value read whole is `code`, or `code` as a 16-bit value
// of a big-endian file (shifted into the upper half).
bool IsCode(uint32_t raw, uint32_t code) { return raw == code || raw == (code << 16); }

bool Contains(const std::u16string& text, const char16_t* word) { return text.find(word) != std::u16string::npos; }

// The values of a strip or tile array of type short or long.
std::vector<uint64_t> ArrayValues(const std::vector<uint8_t>& data, uint16_t type, uint32_t count, bool bigEndian) {
  std::vector<uint64_t> values;
  const uint32_t width = TiffTypeWidth(type);
  // An empty result means an unusable array: another type, or fewer bytes read than the count
  // promises. Three shorts need 6 bytes. The product is taken in 64 bits so that a huge count
  // cannot wrap and pass the test.
  if ((type != 3 && type != 4) || data.size() < static_cast<uint64_t>(count) * width) return values;
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    values.push_back(width == 2 ? Load16(data.data() + 2ull * i, bigEndian) : Load32(data.data() + 4ull * i, bigEndian));
  return values;
}

}  // namespace

// These are the signatures TestBlock compares again; a change to one list has to be made in the
// other.
void CDeepTIFF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0x4D, 0x4D, 0x00, 0x2A});
  declaration.Add(0, {0x49, 0x49, 0x2A, 0x00});
  declaration.Add(0, {0x49, 0x49, 0x55, 0x00});
  declaration.Add(0, {0x49, 0x49, 0x52, 0x4F});
  declaration.Add(0, kRafMagic, sizeof kRafMagic);
}

namespace {

// In the order of the saved form, which holds them among other fields (and
// not the 3FR flag: see Serialize).
const PermissionSet<CDeepTIFF> kPermissions = {
    {u"tiff", &CDeepTIFF::allowTiff}, {u"nef", &CDeepTIFF::allowNef}, {u"pef", &CDeepTIFF::allowPef},
    {u"cr2", &CDeepTIFF::allowCr2},   {u"dng", &CDeepTIFF::allowDng}, {u"rw2", &CDeepTIFF::allowRw2},
    {u"arw", &CDeepTIFF::allowArw},   {u"srw", &CDeepTIFF::allowSrw}, {u"kdc", &CDeepTIFF::allowKdc},
    {u"orf", &CDeepTIFF::allowOrf},   {u"fff", &CDeepTIFF::allowFff}, {u"raf", &CDeepTIFF::allowRaf},
    {u"nrw", &CDeepTIFF::allowNrw},   {u"3fr", &CDeepTIFF::allow3fr},
};

}  // namespace

void CDeepTIFF::ExtensionFlagsSet() { kPermissions.Set(*this); }

// One carver object tests block after block, so whatever a walk adds to or takes a maximum of must
// start from zero here. The allow flags are the user's choice and stay. The new walk_ starts with
// fresh limits for each file.
void CDeepTIFF::ResetFile(uint64_t block) {
  maxIfdOffset = maxIfdSize = maxDataOffset = maxDataLength = 0;
  size = 0;
  chainDepth = 0;
  bitsPerSample = 0;
  pixelWidth = pixelHeight = 0;
  compression = 0;
  foundNef = foundCr2 = foundDng = foundRw2 = foundArw = foundSrw = foundKdc = foundKodak = foundPef = foundOrf =
      foundFff = found3fr = foundNrw = foundIiq = false;
  customName.clear();
  startBlock = block;
  fileTime = 0;
  image_ = {};
  walk_ = std::make_unique<BoundedWalk>(kMaxDirectories, kMaxNesting);
}

bool CDeepTIFF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // Sixteen bytes cover both the longest signature and the first directory's offset at bytes 4 to
  // 7.
  if (length < 16) return false;
  const bool motorola = bytes[0] == 0x4D && bytes[1] == 0x4D && bytes[2] == 0x00 && bytes[3] == 0x2A;
  const bool intel = bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x2A && bytes[3] == 0x00;
  const bool panasonic = bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x55 && bytes[3] == 0x00;
  const bool olympus = bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x52 && bytes[3] == 0x4F;
  if (!motorola && !intel && !panasonic && !olympus) {
    if (std::memcmp(bytes, kRafMagic, sizeof kRafMagic) == 0) return TestRaf(bytes, length, block);
    return false;
  }
  ResetFile(block);
  // Set after ResetFile, which would clear them, and before the walk, because TakeEntry reads tag
  // 0x0118 as a data offset only when foundRw2 is already set.
  foundRw2 = panasonic;
  foundOrf = olympus;
  bigEndian = motorola;
  WalkIfd(Load32(bytes + 4, bigEndian), true);
  walk_.reset();
  // A first directory that was read and accepted leaves its own non-zero offset in maxIfdOffset.
  // Both offsets at zero mean that it could not be read or that a raw type the user excluded was
  // rejected.
  if (maxIfdOffset == 0 && maxDataOffset == 0) return false;

  size = FileSize();
  const char16_t* extension = ChooseExtension();
  // Phase One files have no exclusion key and stay unreported.
  if (extension == nullptr || !ExtensionFlag(extension)) return false;
  // A name taken from the file's own text entries wins; otherwise the pixel size serves, as in
  // file_4000x3000_. Two ints of at most 11 characters each fit the 48 bytes with room to spare.
  if (customName.empty() && pixelWidth > 0 && pixelHeight > 0) {
    char text[48];
    std::snprintf(text, sizeof text, "file_%dx%d_", static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
    SetCustomName(AsciiToU16(text));
  }
  ReportFile(extension, kGroupPictures, MakePlace());
  return true;
}

bool CDeepTIFF::TestRaf(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The last field read occupies bytes 104 to 107, hence 108.
  if (length < 108) return false;
  ResetFile(block);
  walk_.reset();
  bigEndian = true;  // the RAF header is big-endian
  // The raw data's offset and length: the last part of the file.
  size = static_cast<uint64_t>(LoadBe32(bytes + 100)) + LoadBe32(bytes + 104);
  if (size == 0 || !allowRaf) return false;
  ReportFile(u"raf", kGroupPictures, MakePlace());
  return true;
}

uint64_t CDeepTIFF::FileSize() const {
  // The end is that of the structure starting furthest into the file, directory or data. An offset
  // of 5000 with length 200 gives 5200.
  uint64_t bytes = maxIfdOffset > maxDataOffset ? static_cast<uint64_t>(maxIfdOffset) + maxIfdSize
                                                : static_cast<uint64_t>(maxDataOffset) + maxDataLength;
  bytes = std::max(bytes, image_.furthestEnd);
  const uint64_t bits = bitsPerSample == 14 ? 18 : bitsPerSample;
  bool estimated = false;
  // Without usable byte counts, the image data may lie outside what the walk saw. If the known end
  // is small beside the uncompressed size, that size is added. For 4000 x 3000 pixels at 24 bits,
  // raw is 36,000,000; a known end of 100,000 scales to 20,000,000, which is less, so the result
  // is 36,100,000. A depth of zero makes raw zero and adds nothing.
  if (bits <= 32 && !image_.byteCountsGiven) {
    const uint64_t structures = bytes <= 204800 ? bytes * 200 : foundDng ? bytes : bytes * 25;
    const uint64_t raw = bits * pixelWidth * pixelHeight / 8;
    if (structures < raw) {
      bytes += raw;
      estimated = true;
    }
  }
  if (!estimated && foundRw2) bytes += 0x400000;
  return bytes;
}

// Several found flags can be set at once, so the order decides. A file whose make sets foundNrw
// and whose compression sets foundNef is reported as nef; a make that sets only foundKodak leaves
// tiff.
const char16_t* CDeepTIFF::ChooseExtension() const {
  if (foundIiq) return nullptr;
  if (found3fr) return u"3fr";
  if (foundDng) return u"dng";
  if (foundFff) return u"fff";
  if (foundOrf) return u"orf";
  if (foundPef) return u"pef";
  if (foundKdc) return u"kdc";
  if (foundSrw) return u"srw";
  if (foundArw) return u"arw";
  if (foundRw2) return u"rw2";
  if (foundNef) return u"nef";
  if (foundNrw) return u"nrw";
  if (foundCr2) return u"cr2";
  return u"tiff";
}

bool CDeepTIFF::ExtensionFlag(const char16_t* extension) const {
  const std::u16string_view e(extension);
  if (e == u"3fr") return allow3fr;
  if (e == u"dng") return allowDng;
  if (e == u"fff") return allowFff;
  if (e == u"orf") return allowOrf;
  if (e == u"pef") return allowPef;
  if (e == u"kdc") return allowKdc;
  if (e == u"srw") return allowSrw;
  if (e == u"arw") return allowArw;
  if (e == u"rw2") return allowRw2;
  if (e == u"nef") return allowNef;
  if (e == u"nrw") return allowNrw;
  if (e == u"cr2") return allowCr2;
  if (e == u"raf") return allowRaf;
  return allowTiff;
}

void CDeepTIFF::WalkIfd(uint32_t offset, bool chain) {
  // Only the main chain counts towards chainDepth; child directories keep the depth of the chain
  // directory they hang from. TakeEntry relies on this: depth 1 means the first directory and its
  // descendants.
  if (chain) {
    if (chainDepth >= kMaxChainDepth) return;
    ++chainDepth;
  }
  // Lowers the depth again on each of the returns below. The return at the depth limit comes
  // earlier, before the increment, so the two stay paired.
  struct ChainLevel {
    CDeepTIFF& carver;
    bool chain;
    ~ChainLevel() {
      if (chain) --carver.chainDepth;
    }
  } level{*this, chain};

  if (offset == 0 || walk_ == nullptr || !walk_->Visit(offset)) return;
  size_t got = 0;
  const std::vector<uint8_t> countBytes = ReadBytes(offset, 2, &got);
  if (got != 2) return;
  const uint32_t count = Load16(countBytes.data(), bigEndian);
  if (count > 255 || maxIfdOffset > kOneGiB || maxDataOffset > kOneGiB) return;
  // Two bytes of count, 12 per entry and 4 for the next directory's offset: 15 entries make 186
  // bytes, with that offset at byte 182.
  const uint32_t directorySize = 12 * count + 6;
  const std::vector<uint8_t> directory = ReadBytes(offset, static_cast<int32_t>(directorySize), &got);
  if (got != directorySize) return;

  uint32_t stripOffset = 0;
  uint32_t stripLength = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!TakeEntry(directory.data() + 2 + 12 * i, offset, stripOffset, stripLength)) {
      // A rejected raw type: this directory counts for nothing; the
      // directories that led here go on with their own entries.
      maxIfdOffset = 0;
      maxDataOffset = 0;
      return;
    }
  }
  // Runs once the entries have been accepted, so the strips and tiles of a rejected directory do
  // not extend the file.
  NoteImageArrays(directory.data() + 2, count);
  if (offset > maxIfdOffset) {
    maxIfdOffset = offset;
    maxIfdSize = directorySize;
  }
  if (stripOffset > maxDataOffset) {
    maxDataOffset = stripOffset;
    maxDataLength = stripLength;
  }
  if (chain) {
    const uint32_t next = Load32(directory.data() + 2 + 12 * count, bigEndian);
    // The chain is followed forwards only, so it cannot loop. If a later directory is rejected,
    // the earlier ones have already stored their offsets and add nothing more; both maxima stay
    // zero and TestBlock reports no file.
    if (next > offset && offset < kOneGiB) WalkIfd(next, true);
  }
}

// A failed Descend must not be matched by an Ascend, or the nesting count would drift. The child's
// own next offset is ignored, as it is not part of the chain.
void CDeepTIFF::WalkChild(uint32_t offset) {
  if (walk_ == nullptr || !walk_->Descend()) return;
  WalkIfd(offset, false);
  if (walk_ != nullptr) walk_->Ascend();
}

bool CDeepTIFF::TakeEntry(const uint8_t* entry, uint32_t offset, uint32_t& stripOffset, uint32_t& stripLength) {
  const TiffEntry e = DecodeTiffEntry(entry, bigEndian);
  const uint32_t value = e.raw;
  switch (e.tag) {
    case 0x0111:
      if (value != 0xFFFFFFFF) stripOffset = e.scalar;
      break;
    case 0x0117:
      if (value != 0xFFFFFFFF) stripLength = e.scalar;
      break;
    case 0x0201:
      stripOffset = e.scalar;
      break;
    case 0x0202:
      stripLength = e.scalar;
      break;
    case 0x0118:
      // The length of 0x1000000 bytes (16 MiB) is only a fallback for when no length entry came
      // before this one in the directory.
      if (foundRw2 && value != 0xFFFFFFFF) {
        stripOffset = e.scalar;
        if (stripLength == 0) stripLength = 0x1000000;
      }
      break;
    default:
      break;
  }
  // Data longer than 4 bytes does not fit in the entry, so the value is its offset in the file.
  // Offset and length are replaced together to describe the same piece of data.
  if (e.dataLength > 4 && value > maxDataOffset) {
    maxDataOffset = value;
    maxDataLength = e.dataLength;
  }

  // A 16-bit value read as a 32-bit one in a big-endian file sits in the upper half.
  const uint32_t v = value <= 0xFFFF ? value : value >> 16;
  switch (e.tag) {
    case 0x010D:
    case 0x010E:
    case 0x0816:
      TakeName(e.tag, value, e.dataLength, e.field);
      break;
    case 0x0100:
      if (chainDepth == 1) pixelWidth = std::max(pixelWidth, v);
      break;
    case 0x0101:
      if (chainDepth == 1) pixelHeight = std::max(pixelHeight, v);
      break;
    case 0xA002:
      pixelWidth = std::max(pixelWidth, v);
      break;
    case 0xA003:
      pixelHeight = std::max(pixelHeight, v);
      break;
    case 0x0102:
      if (chainDepth == 1) TakeBitsPerSample(value, value, e.dataLength);
      break;
    case 0x0103:
      // Kept for TakeMake, which tells 3FR from FFF by it. TIFF sorts entries by tag, so 0x0103
      // comes before the make at 0x010F.
      compression = v;
      // The found flag is set before the permission is tested and outlives a rejection. When a
      // child directory is rejected and its parent goes on, ChooseExtension can still pick this
      // kind, and ExtensionFlag then refuses the file.
      if (IsCode(value, 0x7FFF)) {
        foundArw = true;
        if (!allowArw) return false;
      } else if (IsCode(value, 0x8002)) {
        foundSrw = true;
        if (!allowSrw) return false;
      } else if (IsCode(value, 0x8063)) {
        foundKdc = true;
        if (!allowKdc) return false;
      } else if (IsCode(value, 0x8799)) {
        foundNef = true;
        if (!allowNef) return false;
      } else if (IsCode(value, 0xFFFF)) {
        foundPef = true;
        if (!allowPef) return false;
      }
      break;
    case 0xC612:
      foundDng = true;
      if (!allowDng) return false;
      break;
    case 0xFE00:
      foundKdc = true;
      if (!allowKdc) return false;
      FollowPointers(offset, value, e.dataLength);
      break;
    case 0x010F:
      if (!TakeMake(value, e.dataLength, e.field)) return false;
      break;
    case 0xC36E:
    case 0xC36F:
      // Depends on the make entry having set foundKodak earlier; 0x010F sorts before these tags.
      if (foundKodak) FollowPointers(offset, value, e.dataLength);
      break;
    default:
      if (IsTiffDirectoryPointer(e.tag)) FollowPointers(offset, value, e.dataLength);
      break;
  }
  return true;
}

std::vector<uint8_t> CDeepTIFF::EntryData(uint32_t valueOffset, uint32_t dataLength, const uint8_t* field,
                                          uint32_t cap) const {
  // Up to 4 bytes stand in the entry itself, so field must be valid then; callers that have ruled
  // out short data pass nullptr.
  if (dataLength <= 4) return std::vector<uint8_t>(field, field + dataLength);
  if (dataLength > cap) return {};
  return ReadBytes(valueOffset, static_cast<int32_t>(dataLength));
}

void CDeepTIFF::TakeName(uint16_t tag, uint32_t valueOffset, uint32_t dataLength, const uint8_t* field) {
  // An image description only fills a gap, while the other two name tags replace a name already
  // set.
  if (tag == 0x010E && !customName.empty()) return;
  if (dataLength == 0 || dataLength >= 128) return;
  const std::vector<uint8_t> text = EntryData(valueOffset, dataLength, field, kMaxTextBytes);
  const std::u16string name = LowerCaseUtf8Text(text.data(), text.size() - 1);
  if (!name.empty()) SetCustomName(name);
}

bool CDeepTIFF::TakeMake(uint32_t valueOffset, uint32_t dataLength, const uint8_t* field) {
  if (dataLength == 0) return true;
  // A make is a short text; a longer field is read only up to the cap.
  const uint32_t wanted = std::min(dataLength, kMaxTextBytes);
  std::vector<uint8_t> text = EntryData(valueOffset, wanted, field, kMaxTextBytes);
  const size_t used = wanted == dataLength ? text.size() - 1 : text.size();
  const std::u16string make = LowerCaseUtf8Text(text.data(), used);
  if (Contains(make, u"hasselblad")) {
    // Compression 1 means uncompressed in TIFF and 5 means LZW; with 5 the make alone sets neither
    // flag.
    if (compression == 1) {
      found3fr = true;
      if (!allow3fr) return false;
    } else if (compression != 5) {
      foundFff = true;
      if (!allowFff) return false;
    }
  }
  if (Contains(make, u"phase one")) {
    foundIiq = true;
    if (!allowIiq) return false;
  }
  // Does not reject when NRW is excluded, because a NEF file can carry the same make.
  // ExtensionFlag decides after the walk, when foundNef is known.
  if (Contains(make, u"nikon")) foundNrw = true;
  if (Contains(make, u"samsung")) {
    foundSrw = true;
    if (!allowSrw) return false;
  }
  if (Contains(make, u"canon")) {
    foundCr2 = true;
    if (!allowCr2) return false;
  }
  if (Contains(make, u"pentax")) {
    foundPef = true;
    if (!allowPef) return false;
  }
  if (Contains(make, u"kodak")) foundKodak = true;
  return true;
}

void CDeepTIFF::TakeBitsPerSample(uint32_t raw, uint32_t valueOffset, uint32_t dataLength) {
  if (dataLength <= 4) {
    // Adds the two 16-bit halves, and the cast keeps the low 16 bits. One big-endian value of 8 is
    // 0x00080000 and gives 8; two values of 8 are 0x00080008 and give 16.
    bitsPerSample = static_cast<uint16_t>(raw + (raw >> 16));
    return;
  }
  if (dataLength % 2 != 0) return;
  const std::vector<uint8_t> values = EntryData(valueOffset, dataLength, nullptr, kMaxArrayBytes);
  // Longer lists hold one short per sample and are summed into bits per pixel: 8, 8 and 8 give 24
  // when nothing was noted before.
  uint32_t sum = bitsPerSample;
  for (size_t i = 0; i + 1 < values.size(); i += 2) sum += Load16(values.data() + i, bigEndian);
  bitsPerSample = static_cast<uint16_t>(sum);
}

void CDeepTIFF::FollowPointers(uint32_t offset, uint32_t value, uint32_t dataLength) {
  if (offset >= kOneGiB) return;
  if (dataLength <= 4) {
    // Children must lie beyond the directory that points to them, so each step down moves forward
    // in the file and cannot return to a parent.
    if (value > offset) WalkChild(value);
    return;
  }
  const std::vector<uint8_t> pointers = EntryData(value, dataLength, nullptr, kMaxArrayBytes);
  for (size_t j = pointers.size() / 4; j-- > 0;) {
    const uint32_t child = Load32(pointers.data() + 4 * j, bigEndian);
    if (child > offset) WalkChild(child);
  }
}

void CDeepTIFF::NoteImageArrays(const uint8_t* entries, uint32_t count) {
  // Strips (0x0111 offsets, 0x0117 byte counts) and tiles (0x0144, 0x0145).
  const uint16_t pairs[2][2] = {{0x0111, 0x0117}, {0x0144, 0x0145}};
  for (const auto& pair : pairs) {
    const uint8_t* offsetsEntry = nullptr;
    const uint8_t* countsEntry = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t tag = Load16(entries + 12 * i, bigEndian);
      if (tag == pair[0]) offsetsEntry = entries + 12 * i;
      if (tag == pair[1]) countsEntry = entries + 12 * i;
    }
    // Offsets without byte counts give no end, so the pair is left out and FileSize may fall back
    // on its estimate.
    if (offsetsEntry == nullptr || countsEntry == nullptr) continue;
    const TiffEntry offsets = DecodeTiffEntry(offsetsEntry, bigEndian);
    const TiffEntry lengths = DecodeTiffEntry(countsEntry, bigEndian);
    const std::vector<uint64_t> starts =
        ArrayValues(EntryData(offsets.raw, offsets.dataLength, offsets.field, kMaxImageArrayBytes), offsets.type,
                    offsets.count, bigEndian);
    const std::vector<uint64_t> sizes =
        ArrayValues(EntryData(lengths.raw, lengths.dataLength, lengths.field, kMaxImageArrayBytes), lengths.type,
                    lengths.count, bigEndian);
    if (starts.empty() || sizes.empty()) continue;
    image_.byteCountsGiven = true;
    // Starts and sizes pair up by index, so a longer array's surplus is ignored. Starts 8 and 1000
    // with sizes 992 and 500 end at 1000 and 1500, and furthestEnd becomes 1500.
    const size_t n = std::min(starts.size(), sizes.size());
    for (size_t i = 0; i < n; ++i) {
      if (sizes[i] == 0) continue;
      image_.furthestEnd = std::max(image_.furthestEnd, starts[i] + sizes[i]);
    }
  }
}

void CDeepTIFF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // Loading and saving share this sequence, so its order is the saved form: moving or inserting a
  // field here would shift the ones after it in scans already saved. Later additions go behind a
  // schema number, as below.
  fields.U32(maxDataOffset).U32(maxDataLength).U32(maxIfdOffset).U32(maxIfdSize);
  for (bool* flag : {&bigEndian, &foundNef,  &foundPef, &foundCr2, &foundDng,  &foundRw2, &foundArw,
                     &foundSrw,   &foundKdc,  &foundKodak, &foundOrf, &foundFff, &allowTiff, &allowNef,
                     &allowPef,   &allowCr2,  &allowDng, &allowRw2, &allowArw,  &allowSrw, &allowKdc,
                     &allowReserved, &allowOrf, &allowFff, &allowRaf})
    fields.Bool8(*flag);
  // The schema matters only on loading. A form of schema 4 has no NRW fields, so allowNrw is set
  // below instead of being read.
  const bool nrwStored = !ar.IsLoading() || ar.GetObjectSchema() >= 5;
  fields.FromSchema(5).Bool8(foundNrw).Bool8(allowNrw);
  fields.FromSchema(7).Bool8(foundIiq).Bool8(allowIiq);
  if (ar.IsLoading()) {
    // Hasselblad files are 3FR or FFF by their compression; a form without
    // the 3FR flag takes the FFF one.
    allow3fr = allowFff;
    found3fr = false;
    // Forms older than the NRW flag come from scans that reported NRW files
    // whenever the carver was registered.
    if (!nrwStored) allowNrw = true;
  }
}

}  // namespace qx
