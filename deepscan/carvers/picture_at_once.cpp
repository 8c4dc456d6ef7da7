/*
 * Recognises picture and design files whose opening bytes tell their size, and reports them from
 * the block they start in. Each carver declares the bytes it wants to see at offset 0, and
 * TestBlock then checks more of the header before it reports. Formats with one size field pass its
 * place and byte order to ReportBySizeField; ICO and BPN work out the furthest end in a table and
 * use ReportAtOnce. TestBlock can return true without a report, for a file that is recognised but
 * too large or not allowed.
 */
#include "deepscan/carvers/picture_at_once.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "platform/text/text_codec.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepBMP, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDPX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepICNS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepICO, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMB, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepVWX, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepBPN, CDeepAbstract)

namespace {

constexpr uint8_t kBmpStarts[6][2] = {{'B', 'M'}, {'B', 'A'}, {'C', 'I'}, {'C', 'P'}, {'I', 'C'}, {'P', 'T'}};
constexpr uint8_t kVwxMagic[15] = {0x00, 0x00, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x94, 0x00, 0x20, 0x56};
constexpr uint8_t kBpnMagic[8] = {0x6D, 0x6D, 0x40, 0x01, 0xB0, 0x36, 0x00, 0x00};  // LE 0x01406D6D, LE 14000

bool Starts(const uint8_t* bytes, int32_t length, uint32_t offset, const char* text) {
  const size_t n = std::strlen(text);
  return static_cast<uint64_t>(length) >= offset + n && std::memcmp(bytes + offset, text, n) == 0;
}

}  // namespace

// ---- BMP ----------------------------------------------------------------------

void CDeepBMP::DeclareFirstBytes(FirstBytes& declaration) const {
  // TestBlock checks the same list, so a start added to kBmpStarts serves both.
  for (const auto& start : kBmpStarts) declaration.Add(0, start, 2);
}

bool CDeepBMP::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 10) return false;
  bool known = false;
  for (const auto& start : kBmpStarts) known = known || (bytes[0] == start[0] && bytes[1] == start[1]);
  // Two letters match random data often, so the four reserved bytes at 6 must be zero as well.
  if (!known || LoadLe32(bytes + 6) != 0) return false;
  return ReportBySizeField(*this, bytes, length, block, {2, 4, false, 0, 1, 0x3FFFFFFF}, u"bmp",
                           kGroupPictures);
}

// ---- DPX ----------------------------------------------------------------------

void CDeepDPX::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'S', 'D', 'P', 'X'});
  declaration.Add(0, {'X', 'P', 'D', 'S'});
}

bool CDeepDPX::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // The magic is one 32-bit number written in the file's own byte order, so its spelling also
  // settles how the size at 16 is read.
  const bool bigEndian = Starts(bytes, length, 0, "SDPX");
  if (!bigEndian && !Starts(bytes, length, 0, "XPDS")) return false;
  if (!Starts(bytes, length, 8, "V1.0")) return false;
  return ReportBySizeField(*this, bytes, length, block, {16, 4, bigEndian}, u"dpx", kGroupPictures);
}

// ---- ICNS ---------------------------------------------------------------------

void CDeepICNS::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'i', 'c', 'n', 's', 0}); }

bool CDeepICNS::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // A zero in the top byte of the big-endian size limits it to 0x00FFFFFF, just under 16 MiB, and
  // makes the match five bytes long.
  if (!Starts(bytes, length, 0, "icns") || length < 8 || bytes[4] != 0) return false;
  return ReportBySizeField(*this, bytes, length, block, {4, 4, true}, u"icns", kGroupPictures);
}

// ---- ICO ----------------------------------------------------------------------

void CDeepICO::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {0, 0, 1, 0}); }

namespace {

// Whether the only image of a one-entry icon is there: a PNG whose header
// gives the entry's width, or a BMP information header (40 bytes) of that
// width and of its height, or twice it (the picture and its mask). Six fixed
// bytes and a first entry pass in random data too often to report on them
// alone.
bool IconImageIsThere(const uint8_t* bytes, int32_t length, uint32_t width, uint32_t height) {
  // The first directory entry begins at 6 and keeps its image offset 12 bytes in, hence 18. The 24
  // bytes asked for cover the PNG signature and the IHDR chunk up to its height.
  const uint64_t at = LoadLe32(bytes + 18);
  if (at + 24 > static_cast<uint64_t>(length)) return false;
  const uint8_t* image = bytes + at;
  static constexpr uint8_t kPng[12] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  if (std::memcmp(image, kPng, sizeof kPng) == 0)
    return std::memcmp(image + 12, "IHDR", 4) == 0 && LoadBe32(image + 16) == width;
  // An icon's bitmap header usually counts the mask in its height, so a 32 x 32 image shows 64
  // here.
  const uint32_t bmpHeight = LoadLe32(image + 8);
  return LoadLe32(image) == 40 && LoadLe32(image + 4) == width && (bmpHeight == height || bmpHeight == 2 * height);
}

}  // namespace

bool CDeepICO::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // 22 bytes are the 6-byte directory header and one 16-byte entry, which the checks below read
  // without further tests.
  if (length < 22 || LoadLe16(bytes) != 0 || LoadLe16(bytes + 2) != 1) return false;
  const uint32_t count = LoadLe16(bytes + 4);
  if (count < 1) return false;
  // A width or height byte of 0 means 256 pixels (the largest icons, which
  // writers put first).
  const uint32_t width = bytes[6] == 0 ? 256 : bytes[6];
  const uint32_t height = bytes[7] == 0 ? 256 : bytes[7];
  const uint32_t bits = LoadLe16(bytes + 12);
  // The first entry has to be square and at least 16 pixels wide, which with the plane and bit
  // counts below weeds out chance matches.
  if (width != height || width < 16 || (bytes[9] != 0 && bytes[9] != 255)) return false;
  if (LoadLe16(bytes + 10) > 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 32)) return false;
  // Images can't start inside the directory, and the loop below reads each entry from the block,
  // so the directory must fit in it. Three entries end at 6 + 48 = 54.
  const uint64_t directoryEnd = 6 + 16ull * count;
  if (LoadLe32(bytes + 18) < directoryEnd || directoryEnd > static_cast<uint64_t>(length)) return false;
  if (count == 1 && !IconImageIsThere(bytes, length, width, height)) return false;
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + 6 + 16 * i;
    // With two entries, an image at 38 of 1128 bytes and one at 1166 of 4264 bytes give 1166 +
    // 4264 = 5430. The sum is taken in 64 bits so that it can't wrap below the limit.
    end = std::max(end, static_cast<uint64_t>(LoadLe32(entry + 12)) + LoadLe32(entry + 8));
  }
  // Recognised either way; too large to be an icon reports nothing.
  if (end > 0x20000000) return true;
  // This carver object serves block after block, so a name left in it would go out with the icon.
  customName.clear();
  return ReportAtOnce(*this, block, end, u"ico", kGroupPictures);
}

// ---- Maya ---------------------------------------------------------------------

void CDeepMB::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'F', 'O', 'R', '4'}); }

// One table ties each extension to its flag for both ExtensionFlagsSet and Serialize, so a change
// here can alter what is stored.
const PermissionSet<CDeepMB> kMbPermissions = {{u"mb", &CDeepMB::allowMb}, {u"mp", &CDeepMB::allowMp}};

void CDeepMB::ExtensionFlagsSet() { kMbPermissions.Set(*this); }

bool CDeepMB::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!Starts(bytes, length, 0, "FOR4") || !Starts(bytes, length, 12, "FOR4")) return false;
  const bool scene = Starts(bytes, length, 8, "Maya") || Starts(bytes, length, 8, "MAYA");
  const bool particles = Starts(bytes, length, 8, "MPLE");
  // A kind whose flag is clear returns false, as if it were not recognised; CDeepBPN returns true
  // in that case.
  if ((!scene || !allowMb) && (!particles || !allowMp)) return false;
  // The length in an IFF form leaves out the 8 bytes of tag and length before it ends, so a length
  // of 1000 means a file of 1008 bytes.
  return ReportBySizeField(*this, bytes, length, block, {4, 4, true, 8}, scene ? u"mb" : u"mp",
                           kGroupPictures);
}

void CDeepMB::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kMbPermissions.Archive(fields, *this);
}

// ---- Vectorworks --------------------------------------------------------------

void CDeepVWX::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kVwxMagic, sizeof kVwxMagic);
}

bool CDeepVWX::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // 88 bytes take in the four-byte size field at 84.
  if (length < 88 || std::memcmp(bytes, kVwxMagic, sizeof kVwxMagic) != 0) return false;
  return ReportBySizeField(*this, bytes, length, block, {84, 4, true}, u"vwx", kGroupPictures);
}

// ---- ArchiCAD family ----------------------------------------------------------

void CDeepBPN::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kBpnMagic, sizeof kBpnMagic);
}

const PermissionSet<CDeepBPN> kBpnPermissions = {
    {u"pln", &CDeepBPN::allowPln},
    {u"pla", &CDeepBPN::allowPla},
    {u"bpn", &CDeepBPN::allowBpn},
    {u"tpl", &CDeepBPN::allowTpl},
};

void CDeepBPN::ExtensionFlagsSet() { kBpnPermissions.Set(*this); }

bool CDeepBPN::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 260 || std::memcmp(bytes, kBpnMagic, sizeof kBpnMagic) != 0 || !Starts(bytes, length, 256, "lTlM"))
    return false;
  // Set before the table is read, because ReadBytes(256, ...) has to count from this file's start.
  // The time is cleared so that an earlier file's isn't reported with this one.
  startBlock = block;
  fileTime = 0;
  const uint8_t* name = bytes + 16;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(name, 0, 240));
  // The name has the 240 bytes from 16 up to the table at 256; one that is empty or has no
  // terminator there refuses the block.
  if (zero == nullptr || zero == name) return false;
  const std::u16string embedded = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(name), zero - name));
  // The comparison below is exact, so "PLN" in capitals falls under tpl, while a name without a
  // dot or with nothing after it is refused.
  const size_t dot = embedded.rfind(u'.');
  const std::u16string extension = dot == std::u16string::npos ? std::u16string() : embedded.substr(dot + 1);
  if (extension.empty()) return false;

  std::u16string_view type;
  if (extension == u"pln" || extension == u"pla" || extension == u"bpn") {
    const bool allowed = extension == u"pln" ? allowPln : extension == u"pla" ? allowPla : allowBpn;
    if (!allowed) return true;
    type = extension;
  } else {
    if (!allowTpl) return true;
    type = u"tpl";
  }
  SetCustomName(embedded);

  // 72 records of 16 bytes at 256: each gives a part's offset (at 8) and length (at 12).
  constexpr uint32_t kTableBytes = 72 * 16;
  std::vector<uint8_t> table;
  // The table ends at 256 + 1152 = 1408, so a 512-byte block, for one, needs the extra read.
  if (static_cast<uint32_t>(length) >= 256 + kTableBytes) {
    table.assign(bytes + 256, bytes + 256 + kTableBytes);
  } else {
    table = ReadBytes(256, kTableBytes);
  }
  uint64_t end = 0;
  for (uint32_t r = 0; r < 72; ++r) {
    const uint8_t* record = table.data() + 16 * r;
    end = std::max(end, static_cast<uint64_t>(LoadLe32(record + 8)) + LoadLe32(record + 12));
  }
  // The limit is one byte under 200 MiB. The result is ignored, as the block is recognised either
  // way, and the name is cleared afterwards so that it stays with this report.
  ReportAtOnce(*this, block, end, type, kGroupPictures, 0xC800000 - 1);
  customName.clear();
  return true;
}

void CDeepBPN::Serialize(Archive& ar) {
  // Base fields, flags and reserved bytes go in this order for loading and storing alike; moving
  // one would misread archives already written.
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kBpnPermissions.Archive(fields, *this)
      .Bool8(reserved[0])
      .Bool8(reserved[1])
      .Bool8(reserved[2])
      .Bool8(reserved[3]);
}

}  // namespace qx
