/*
 * Carves pictures whose end has to be found by pattern, because the header doesn't give a size
 * that settles it. TestBlock runs on a carver that only recognises the start; it creates a second
 * object of the same class, which is fed that block and the ones after it. FeedBlock searches each
 * block for the end pattern, using `size`, the bytes fed so far, to turn a match into an offset in
 * the file. It reports on a match and otherwise counts the block, up to a limit.
 */
#include "deepscan/carvers/picture_end_pattern.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeep3DM, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepBLEND, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepC4D, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepX3F, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFH, CDeepAbstract)

namespace {

constexpr uint64_t kTwoGiB = 0x80000000;
constexpr uint64_t kOneGiB = 0x40000000;

constexpr uint8_t k3dmHeader[28] = {'3', 'D', ' ', 'G', 'e', 'o', 'm', 'e', 't', 'r', 'y', ' ', 'F', 'i',
                                    'l', 'e', ' ', 'F', 'o', 'r', 'm', 'a', 't', ' ', ' ', ' ', ' ', ' '};
constexpr uint8_t k3dmEnd[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0x04, 0, 0, 0};
constexpr uint8_t k3dmEnd64[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0xFF, 0x7F, 0,    0,    8, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kBlendEnd[20] = {'E', 'N', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kC4dEnd[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x02};
constexpr uint8_t kX3fDirectory[8] = {'S', 'E', 'C', 'd', 0x00, 0x00, 0x02, 0x00};
constexpr uint8_t kFh3End[6] = {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kFh8End[4] = {'A', 'G', 'D', '2'};
constexpr uint8_t kFh10End[16] = {'F', 'l', 'a', 't', 'e', 'D', 'e', 'c', 'o', 'd', 'e', 0, 0xFF, 0xFF, 0xFF, 0xFF};

template <size_t N>
bool StartsWith(const uint8_t* bytes, int32_t length, const uint8_t (&pattern)[N]) {
  return static_cast<size_t>(length) >= N && std::memcmp(bytes, pattern, N) == 0;
}

bool StartsWith(const uint8_t* bytes, int32_t length, uint32_t offset, const char* text) {
  const size_t n = std::strlen(text);
  return static_cast<uint64_t>(length) >= offset + n && std::memcmp(bytes + offset, text, n) == 0;
}

// Starts the one carve of `carver`'s type at `block` and feeds it the block.
template <class Carver>
bool StartSingleCarve(Carver& carver, const uint8_t* bytes, int32_t length, uint64_t block) {
  carver.CancelCarvesOfSameType();
  carver.StartCarveAndFeed(std::make_unique<Carver>(carver.owner, block), bytes, length, block);
  return true;
}

}  // namespace

// ---- 3DM ----------------------------------------------------------------------

void CDeep3DM::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, k3dmHeader, sizeof k3dmHeader);
}

bool CDeep3DM::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!StartsWith(bytes, length, k3dmHeader)) return false;
  return StartSingleCarve(*this, bytes, length, block);
}

void CDeep3DM::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  // The end record holds the file's size just after it: a record that does
  // not is file data that happens to look like one.
  const std::vector<uint64_t> records =
      FindEndPatterns(bytes, length, size, k3dmEnd, sizeof k3dmEnd, LookBehindLimit());
  for (uint64_t o : records) {
    // A record at 1000 has its size field at 1016, which must read 1020, the end of that field. On
    // a mismatch the next match is tried.
    const std::vector<uint8_t> field = ReadBytes(o + 16, 4);
    if (LoadLe32(field.data()) == o + 20) return ReportCarve(*this, o + 20, u"3dm", kGroupPictures);
  }
  if (records.empty()) {
    // The longer record has an 8-byte size: one at 1000 must hold 1032 at offset 1024. It is
    // looked for when the block shows no match for the shorter one.
    for (uint64_t o : FindEndPatterns(bytes, length, size, k3dmEnd64, sizeof k3dmEnd64, LookBehindLimit())) {
      const std::vector<uint8_t> field = ReadBytes(o + 24, 8);
      if (LoadLe64(field.data()) == o + 32) return ReportCarve(*this, o + 32, u"3dm", kGroupPictures);
    }
  }
  CountFedBytes(*this, length, kTwoGiB);
}

// ---- Blender ------------------------------------------------------------------

void CDeepBLEND::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'B', 'L', 'E', 'N', 'D', 'E', 'R', '_'});
}

bool CDeepBLEND::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!StartsWith(bytes, length, 0, "BLENDER_")) return false;
  return StartSingleCarve(*this, bytes, length, block);
}

void CDeepBLEND::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  const std::optional<uint64_t> end = FindEndPattern(bytes, static_cast<uint64_t>(length), size, kBlendEnd,
                                                     sizeof kBlendEnd, LookBehindLimit());
  // The pattern's 20 bytes belong to the file, so a match at 5000 gives a size of 5020.
  if (end) return ReportCarve(*this, *end + sizeof kBlendEnd, u"blend", kGroupPictures);
  CountFedBytes(*this, length, kTwoGiB);
}

// ---- Cinema 4D ----------------------------------------------------------------

void CDeepC4D::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'6', 'C', '4', 'D', 'C', '4', 'D', '6'});
}

bool CDeepC4D::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!StartsWith(bytes, length, 0, "6C4DC4D6")) return false;
  return StartSingleCarve(*this, bytes, length, block);
}

void CDeepC4D::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  uint64_t from = 0;
  // The file ends with the second occurrence, not the first. With matches at 900 and 1500 the
  // first sets endSeenOnce and the second gives 1507. They may lie in different blocks, which is
  // why the flag is a member.
  for (uint64_t o : FindEndPatterns(bytes, length, size, kC4dEnd, sizeof kC4dEnd, LookBehindLimit())) {
    if (o < from) continue;  // overlaps the first pattern
    if (endSeenOnce) return ReportCarve(*this, o + sizeof kC4dEnd, u"c4d", kGroupPictures);
    endSeenOnce = true;
    from = o + sizeof kC4dEnd;
  }
  CountFedBytes(*this, length, kTwoGiB);
}

void CDeepC4D::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  // Stored with the carve, so that one resumed between the two patterns still stops at the second.
  ArchiveFields(ar).Bool8(endSeenOnce);
}

// ---- Sigma X3F ----------------------------------------------------------------

void CDeepX3F::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'F', 'O', 'V', 'b'}); }

bool CDeepX3F::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (!StartsWith(bytes, length, 0, "FOVb") || length < 40) return false;
  // Four letters are a weak sign, so the rotation at 36 must also be a right angle; the length
  // test above covers this field.
  const uint32_t rotation = LoadLe32(bytes + 36);
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return false;
  return StartSingleCarve(*this, bytes, length, block);
}

void CDeepX3F::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  const std::optional<uint64_t> directory = FindEndPattern(
      bytes, static_cast<uint64_t>(length), size, kX3fDirectory, sizeof kX3fDirectory, LookBehindLimit());
  if (directory) {
    const std::vector<uint8_t> countField = ReadBytes(*directory + 8, 4);
    // The pattern's 8 bytes, the 4-byte count and 4 closing bytes make the 16, and each directory
    // entry takes 12. A directory at 1000000 with 3 entries gives 1000052. The 64-bit product
    // can't wrap for any count.
    const uint64_t fileSize = *directory + 16 + 12ull * LoadLe32(countField.data());
    // A count read from chance data can give an absurd size, so such a carve is dropped without a
    // report.
    if (fileSize > kOneGiB) {
      FinishCarve();
      return;
    }
    return ReportCarve(*this, fileSize, u"x3f", kGroupPictures);
  }
  CountFedBytes(*this, length, kOneGiB);
}

// ---- FreeHand -----------------------------------------------------------------

void CDeepFH::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'F', 'H', '3', '1'});
  declaration.Add(0, {'A', 'G', 'D', '3'});
  declaration.Add(0, {0x1C, 0x01});
}

const PermissionSet<CDeepFH> kFhPermissions = {
    {u"fh3", &CDeepFH::allowFh3},
    {u"fh8", &CDeepFH::allowFh8},
    {u"fh10", &CDeepFH::allowFh10},
    {u"fh11", &CDeepFH::allowFh11},
};

void CDeepFH::ExtensionFlagsSet() { kFhPermissions.Set(*this); }

bool CDeepFH::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  // 36 bytes reach the digit at 35, which separates versions 10 and 11.
  if (length < 36) return false;
  if (StartsWith(bytes, length, 0, "FH31")) {
    // A recognised file returns true even when its flag is clear; it just gets no carve.
    if (allowFh3) StartFreeHand(bytes, length, block, 3, LoadBe32(bytes + 8));
    return true;
  }
  if (StartsWith(bytes, length, 0, "AGD3")) {
    if (allowFh8) StartFreeHand(bytes, length, block, 8, LoadBe32(bytes + 8));
    return true;
  }
  if (LoadLe16(bytes) == 0x011C && StartsWith(bytes, length, 26, "FreeHand1")) {
    // Any character but '0' after "FreeHand1" counts as version 11. Neither version takes a size
    // from the header, so 0 is passed and FeedBlock doesn't consult it for them.
    const bool ten = bytes[35] == '0';
    if (ten ? allowFh10 : allowFh11) StartFreeHand(bytes, length, block, ten ? 10 : 11, 0);
    return true;
  }
  return false;
}

// Makes the carve and marks it with one of the four variants, which then choose the end pattern
// and the extension. Unlike StartSingleCarve, it doesn't cancel the type's other carves first.
void CDeepFH::StartFreeHand(const uint8_t* bytes, int32_t length, uint64_t block, int variant, uint32_t declared) {
  auto made = std::make_unique<CDeepFH>(owner, block);
  // The new object needs its own copy of the flags, since Serialize stores them with each carve.
  kFhPermissions.CopyInto(*this, *made);
  made->isFh3 = variant == 3;
  made->isFh8 = variant == 8;
  made->isFh10 = variant == 10;
  made->isFh11 = variant == 11;
  made->declaredSize = declared;
  StartCarveAndFeed(std::move(made), bytes, length, block);
}

void CDeepFH::End(uint64_t fileSize) {
  const char16_t* extension = isFh3 ? u"fh3" : isFh8 ? u"fh8" : isFh10 ? u"fh10" : u"fh11";
  ReportCarve(*this, fileSize, extension, kGroupPictures);
}

void CDeepFH::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  const uint64_t fed = static_cast<uint64_t>(length);
  if (isFh3 || isFh8) {
    // The declared size is a lower bound for the search, not the end. With 10000 declared and
    // blocks of 4096, two blocks are just counted and the third, reaching 12288, is searched.
    if (size + fed <= declaredSize) {
      size += fed;
      return;
    }
    const uint8_t* pattern = isFh3 ? kFh3End : kFh8End;
    const size_t patternLength = isFh3 ? sizeof kFh3End : sizeof kFh8End;
    const std::optional<uint64_t> end =
        FindEndPattern(bytes, fed, size, pattern, patternLength, LookBehindLimit());
    // FH3 ends with its pattern; for FH8 the four letters are followed by 4 more bytes, so a match
    // at 12000 gives 12008.
    if (end) return End(*end + (isFh3 ? sizeof kFh3End : 8));
    // With no pattern found more than 1 MiB past the declared size, what was fed before this block
    // is reported. The cast keeps the sum from wrapping at 32 bits.
    if (size > static_cast<uint64_t>(declaredSize) + 0x100000) return End(size);
  } else {
    const std::optional<uint64_t> end =
        FindEndPattern(bytes, fed, size, kFh10End, sizeof kFh10End, LookBehindLimit());
    // 16 bytes of pattern and 9 after it: a match at 3000 gives 3025.
    if (end) return End(*end + 25);
  }
  size += fed;
  // What a carve has at 2 GiB is reported rather than lost.
  if (size > kTwoGiB) End(kTwoGiB);
}

void CDeepFH::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // The variant and declared size are kept because a carve that is loaded again continues in
  // FeedBlock without passing through TestBlock. The order of the fields is the stored layout.
  kFhPermissions.Archive(fields, *this)
      .Bool8(isFh3)
      .Bool8(isFh8)
      .Bool8(isFh10)
      .Bool8(isFh11)
      .U32(declaredSize);
}

}  // namespace qx
