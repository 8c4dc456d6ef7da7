// The header-size and end-marker rows of the audio family.
#include "deepscan/carvers/carve_audio.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

// The second argument is CDeepAbstract throughout, although CDeepAIF and CDeepRFL derive from it
// through CDeepHeaderSize and CDeepEndMarker. Their Serialize methods likewise call CDeepAbstract
// directly.
QX_IMPLEMENT_SERIAL(CDeepAA, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepAIF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepCAF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDS2, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepENS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepFLP, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepRX2, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepDPDOC, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepMUS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepNGRR, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepRNS, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepRFL, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepSIB, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepZVR, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepGZ, CDeepAbstract)

namespace {

// Does no bounds check: callers compare the length first.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t count) { return std::memcmp(a, b, count) == 0; }

constexpr uint8_t kAaMagic[] = {0x57, 0x90, 0x75, 0x36};
constexpr uint8_t kZeros[6] = {};

}  // namespace

// ---- Header size ------------------------------------------------------------

void CDeepAA::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(4, kAaMagic, 4); }

std::optional<CDeepHeaderSize::Measured> CDeepAA::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 168 || !SameBytes(bytes + 4, kAaMagic, 4)) return std::nullopt;
  if (!SameBytes(bytes, bytes + 24, 4) || !SameBytes(bytes + 4, bytes + 164, 4)) return std::nullopt;
  const std::optional<uint64_t> size = SignedSize(LoadBe32(bytes));
  if (!size) return std::nullopt;
  return Measured{*size, u"aa", kGroupAudio};
}

void CDeepAIF::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'F', 'O', 'R', 'M'}); }

// The form type at offset 8 picks the extension, and a type whose flag is off is refused like an
// unknown one. AIFF and AIFC are matched on four bytes, LXO and LWO on three, so their fourth byte
// may be anything.
std::optional<CDeepHeaderSize::Measured> CDeepAIF::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 12 || !BeginsWith(bytes, length, "FORM")) return std::nullopt;
  Measured file;
  if (aifEnabled && (BeginsWith(bytes + 8, 4, "AIFF") || BeginsWith(bytes + 8, 4, "AIFC"))) {
    file.extension = u"aif";
    file.group = kGroupAudio;
  } else if (lxoEnabled && BeginsWith(bytes + 8, 3, "LXO")) {
    file.extension = u"lxo";
    file.group = kGroupDocuments;
  } else if (lwoEnabled && BeginsWith(bytes + 8, 3, "LWO")) {
    file.extension = u"lwo";
    file.group = kGroupDocuments;
  } else {
    return std::nullopt;
  }
  // The big-endian FORM size leaves out the 8 bytes of tag and size field, hence the added 8: a
  // field of 1,000 gives a file of 1,008 bytes.
  const std::optional<uint64_t> size = SizeFromField({4, 4, true, 8}, bytes + 4);
  if (!size) return std::nullopt;
  file.size = *size;
  return file;
}

namespace {

// Serialize picks rows of this table by index, so their order is part of the saved layout.
const PermissionSet<CDeepAIF> kAifPermissions = {
    {u"aif", &CDeepAIF::aifEnabled},
    {u"lxo", &CDeepAIF::lxoEnabled},
    {u"lwo", &CDeepAIF::lwoEnabled},
};

}  // namespace

void CDeepAIF::ExtensionFlagsSet() { kAifPermissions.Set(*this); }

void CDeepAIF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // Rows 0 and 1 (aif, lxo) come first; row 2 (lwo) follows behind the schema 5 mark. Saving all
  // three in one call would put lwo ahead of that mark.
  kAifPermissions.Archive(fields, *this, 0, 2).FromSchema(5);
  kAifPermissions.Archive(fields, *this, 2, 1);
}

void CDeepCAF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'c', 'a', 'f', 'f', 0});
}

std::optional<CDeepHeaderSize::Measured> CDeepCAF::Measure(const uint8_t* bytes, int32_t length,
                                                           uint64_t block) {
  // The explicit length of 5 keeps the zero byte in the comparison; a view made from the bare
  // literal would stop at four characters.
  if (length < 5 || !BeginsWith(bytes, length, std::string_view("caff\0", 5))) return std::nullopt;
  // Only a data chunk that starts at offset 4080 is accepted. Its 16 bytes hold the tag, the
  // 64-bit size and the first 4 bytes after them.
  const std::vector<uint8_t> chunk = FileBytes(bytes, length, block, 4080, 16);
  if (!BeginsWith(chunk.data(), 16, std::string_view("data\0", 5))) return std::nullopt;
  // The data chunk's size is 64 bits wide; its top byte is the zero above.
  const std::optional<uint64_t> size = CheckedAdd(LoadBe64(chunk.data() + 4), 4092);
  if (!size) return std::nullopt;
  return Measured{*size, u"caf", kGroupAudio};
}

void CDeepDS2::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {0x03, 'd', 's', '2', 0x02, 0x00});
}

std::optional<CDeepHeaderSize::Measured> CDeepDS2::Measure(const uint8_t* bytes, int32_t length,
                                                           uint64_t block) {
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows,
  // and the d of "ds2" is one.
  if (!BeginsWith(bytes, length,
                  std::string_view("\x03"
                                   "ds2\x02\x00",
                                   6)))
    return std::nullopt;
  const std::vector<uint8_t> field = FileBytes(bytes, length, block, 512, 4);
  // The field counts units of 4 bytes. It is widened before the multiplication, since 0x40000000
  // times 4 would wrap to 0 in 32 bits.
  return Measured{4 * uint64_t{LoadLe32(field.data())}, u"ds2", kGroupAudio};
}

void CDeepENS::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(8, {1, 0, 0, 0, 'h', 's', 'i', 'n'});
}

// The little-endian size comes first in the file, so the signature starts at 8. The size is taken
// as the whole file with nothing added, and the tag at 48..51 sets the minimum of 52 bytes.
std::optional<CDeepHeaderSize::Measured> CDeepENS::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 52 || LoadLe32(bytes + 8) != 1 || !BeginsWith(bytes + 12, 4, "hsin") ||
      !BeginsWith(bytes + 48, 4, "DSIN"))
    return std::nullopt;
  const std::optional<uint64_t> size = SignedSize(LoadLe32(bytes));
  if (!size) return std::nullopt;
  return Measured{*size, u"ens", kGroupAudio};
}

void CDeepFLP::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'F', 'L', 'h', 'd', 6, 0, 0, 0});
}

std::optional<CDeepHeaderSize::Measured> CDeepFLP::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 22 || !BeginsWith(bytes, length, std::string_view("FLhd\x06\0\0\0", 8))) return std::nullopt;
  // The field at 18 counts the bytes after itself, so the 22 bytes up to its end are added: 1,000
  // gives 1,022.
  const std::optional<uint64_t> size = SizeFromField({18, 4, false, 22}, bytes + 18);
  if (!size) return std::nullopt;
  return Measured{*size, u"flp", kGroupAudio};
}

void CDeepRX2::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'C', 'A', 'T', ' '}); }

// "CAT " opens other IFF files too, so REX2HEAD at 8..15 must follow. The size works as in a FORM
// file: big-endian, plus 8 bytes for tag and field.
std::optional<CDeepHeaderSize::Measured> CDeepRX2::Measure(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length < 16 || !BeginsWith(bytes, length, "CAT ") || !BeginsWith(bytes + 8, 8, "REX2HEAD"))
    return std::nullopt;
  const std::optional<uint64_t> size = SizeFromField({4, 4, true, 8}, bytes + 4);
  if (!size) return std::nullopt;
  return Measured{*size, u"rx2", kGroupAudio};
}

// ---- End marker -------------------------------------------------------------

namespace {

constexpr uint8_t kDpdocSignature[] = {0x08, 0xD5, 'R', 'o', 'y', 'G', 'r', 'o', 't', 'h'};
constexpr uint8_t kDpdocMarker[] = {0x00, 0x0C, 'E', 'n', 'd', ' ', 'o', 'f', ' ', 'f', 'i', 'l', 'e', '.'};
constexpr uint8_t kMusSignature[] = {'E', 'N', 'I', 'G', 'M', 'A', ' ', 'B', 'I', 'N',
                                     'A', 'R', 'Y', ' ', 'F', 'I', 'L', 'E', 0,   0};
constexpr uint8_t kMusMarker[] = {0x13, 0x00, 0x06, 0x00, 0x00, 0x00};
constexpr uint8_t kNgrrSignature[] = {'-', 'i', 'n', '-', 2, 0, 0, 0};
constexpr uint8_t kNgrrMarker[] = {0x03, 0x32, 0x19, 0x00, 0x11, 0xA5, 0x02, 0x27};
constexpr uint8_t kNgrrDnss[] = {'D', 'N', 'S', 'S'};
constexpr uint8_t kNgrrBilz[] = {'b', 'i', 'l', 'z'};
constexpr uint8_t kRnsSignature[] = {'R', 'N', 'S', '0', '1', '2'};
constexpr uint8_t kRnsMarker[] = {'>', '>', '>', ' ', ' ', 'C', 'h', 'u', 'n', 'k',
                                  ' ', 'E', 'n', 'd', ' ', ' ', '<', '<', '<', 0};
constexpr uint8_t kRnsContinuation[] = {'>', '>'};
constexpr uint8_t kSibSignature[] = {0x0F, 'S', 'I', 'B', 'E', 'L', 'I', 'U', 'S', 0x00};
constexpr uint8_t kZvrSignature[] = {0x5A, 0x56, 0x52, 0x40, 0x80, 0x3E, 0x04, 0x00,
                                     0xF0, 0x00, 0x5A, 0x00, 0x10, 0x00, 0x00, 0x00};
constexpr uint8_t kGzSignature[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
// Shared as the end marker of CDeepSIB, CDeepZVR and CDeepGZ; a change here moves the end of all
// three.
constexpr uint8_t kFourZeros[] = {0, 0, 0, 0};
constexpr uint8_t kReFillSignature[] = {'P', 'r', 'o', 'p', 'e', 'l', 'l', 'e', 'r', 'h', 'e', 'a', 'd', 's',
                                        ' ', 'R', 'e', 'F', 'i', 'l', 'l', ' ', 'F', 'i', 'l', 'e', 0x1A};
constexpr uint8_t kSongSignature[] = {'P', 'r', 'o', 'p', 'e', 'l', 'l', 'e', 'r', 'h', 'e',
                                      'a', 'd', 's', ' ', 'R', 'e', 'a', 's', 'o', 'n', ' ',
                                      'S', 'o', 'n', 'g', ' ', 'F', 'i', 'l', 'e', 0x1A};

// Fills the fields the rows have in common, with Audio as the group; the others keep their
// defaults unless the caller sets them. The look-behind must be at least the marker's length less
// one, or a marker split across two blocks is missed: 5 for a marker of 6 bytes.
EndMarkerRow MakeRow(RowBytes signature, bool dropsOthers, uint32_t feedOffset, RowBytes marker,
                     uint32_t lookBehind, bool endsAfter, uint64_t limit, std::u16string_view extension) {
  EndMarkerRow row;
  row.signature = signature;
  row.dropsOthers = dropsOthers;
  row.feedOffset = feedOffset;
  row.marker = marker;
  row.lookBehind = lookBehind;
  // With endsAfter the marker belongs to the file: a 14-byte marker at offset 1,000 gives 1,014
  // bytes. Otherwise the file stops at 1,000.
  row.endAfterMarker = endsAfter ? static_cast<int64_t>(marker.length) : 0;
  row.limit = limit;
  row.extension = extension;
  row.group = kGroupAudio;
  return row;
}

// Names for the two bool arguments of MakeRow. The compiler does not notice if one pair is used in
// the other's place.
constexpr bool kDrops = true, kKeeps = false, kAfter = true, kBefore = false;

}  // namespace

// The row is built at the first call and shared by every carve of the class, so it must stay
// constant. The same holds for the other Row methods below.
const EndMarkerRow& CDeepDPDOC::Row() const {
  static const EndMarkerRow row = MakeRow(RowBytesOf(kDpdocSignature), kDrops, 0, RowBytesOf(kDpdocMarker),
                                          13, kAfter, 0x20000000, u"dpdoc");
  return row;
}

const EndMarkerRow& CDeepMUS::Row() const {
  // The file ends where the marker begins, so the six marker bytes are not part of it.
  static const EndMarkerRow row =
      MakeRow(RowBytesOf(kMusSignature), kDrops, 500, RowBytesOf(kMusMarker), 5, kBefore, 0x20000000, u"mus");
  return row;
}

// The marker is searched from 7 bytes back, not 3: with 3, a marker that
// straddles two blocks with 4 to 7 of its bytes in the first is never found
// and the carve runs on to a later marker or its limit.
const EndMarkerRow& CDeepNGRR::Row() const {
  // The lambda sets the fields MakeRow does not take before the row becomes const.
  static const EndMarkerRow row = [] {
    // The one row here that passes kKeeps, leaving dropsOthers false.
    EndMarkerRow r = MakeRow(RowBytesOf(kNgrrSignature), kKeeps, 16, RowBytesOf(kNgrrMarker), 7, kAfter,
                             0x80000000, u"ngrr");
    r.firstOccurrenceOnly = true;
    r.guards[0] = {RowBytesOf(kNgrrDnss), 30};
    r.guards[1] = {RowBytesOf(kNgrrBilz), 26};
    return r;
  }();
  return row;
}

// The search looks back 23 bytes: its last position is 24 bytes before the
// end of the fed bytes (so the two continuation bytes are always there), and
// looking back less would never try the positions between.
const EndMarkerRow& CDeepRNS::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r =
        MakeRow(RowBytesOf(kRnsSignature), kDrops, 0, RowBytesOf(kRnsMarker), 23, kAfter, 0x80000000, u"rns");
    // In 512 fed bytes the last start tried is 488, where the 20-byte marker leaves 4 bytes for
    // the continuation. The next search starts 23 bytes back, at 489, so no position is skipped or
    // tried twice.
    r.lastPositionFromEnd = 24;
    r.continuation = RowBytesOf(kRnsContinuation);
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepSIB::Row() const {
  static const EndMarkerRow row = [] {
    // The four zeros are left out of the file. The look-behind of 3 finds a run of zeros that is
    // split between two blocks.
    EndMarkerRow r = MakeRow(RowBytesOf(kSibSignature), kDrops, 256, RowBytesOf(kFourZeros), 3, kBefore,
                             0x20000000, u"sib");
    r.suppressOnSignature = true;
    r.suppressBefore = 100;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepZVR::Row() const {
  // Ends before the four zeros like the SIB row, but with a limit of 2 GiB instead of 512 MiB.
  static const EndMarkerRow row =
      MakeRow(RowBytesOf(kZvrSignature), kDrops, 0, RowBytesOf(kFourZeros), 3, kBefore, 0x80000000, u"zvr");
  return row;
}

const EndMarkerRow& CDeepGZ::Row() const {
  static const EndMarkerRow row = [] {
    EndMarkerRow r =
        MakeRow(RowBytesOf(kGzSignature), kDrops, 16, RowBytesOf(kFourZeros), 3, kAfter, 0xC800000, u"alp");
    r.minimumSize = 256;
    return r;
  }();
  return row;
}

const EndMarkerRow& CDeepRFL::Row() const {
  // The row serves both kinds although it names only the song: TestBlock checks the two signatures
  // itself, and ReportedExtension and ReportedGroup take the place of the row's extension and
  // group.
  static const EndMarkerRow row =
      MakeRow(RowBytesOf(kSongSignature), kDrops, 144, {kZeros, 6}, 5, kBefore, 0, u"rns");
  return row;
}

void CDeepRFL::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, kReFillSignature, 15);  // "Propellerheads " opens both
}

// A signature counts only while its own kind is enabled. The kind is noted in startingReFill_
// before StartMarkerCarve, because NewCarve reads it from there.
bool CDeepRFL::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  const auto holds = [&](const uint8_t* signature, size_t size) {
    // The sign is tested before the cast, as a negative length would turn into a huge size_t and
    // pass.
    return length >= 0 && static_cast<size_t>(length) >= size && SameBytes(bytes, signature, size);
  };
  if (rflEnabled && holds(kReFillSignature, sizeof kReFillSignature)) {
    startingReFill_ = true;
  } else if (rnsEnabled && holds(kSongSignature, sizeof kSongSignature)) {
    startingReFill_ = false;
  } else {
    return false;
  }
  return StartMarkerCarve(bytes, length, block) != nullptr;
}

// Exactly one kind flag is set on the new carve, which from then on no longer depends on
// startingReFill_. The permissions are not copied, since TestBlock has already applied them.
std::unique_ptr<CDeepEndMarker> CDeepRFL::NewCarve(uint64_t block) const {
  auto carve = std::make_unique<CDeepRFL>(owner, block);
  carve->kindReFill = startingReFill_;
  carve->kindSong = !startingReFill_;
  return carve;
}

// Only kindReFill decides here and in ReportedGroup, so a carve with neither flag set is reported
// as a song.
std::u16string_view CDeepRFL::ReportedExtension() const { return kindReFill ? u"rfl" : u"rns"; }

int32_t CDeepRFL::ReportedGroup() const { return kindReFill ? kGroupDocuments : kGroupAudio; }

namespace {

const PermissionSet<CDeepRFL> kRflPermissions = {
    {u"rfl", &CDeepRFL::rflEnabled},
    {u"rns", &CDeepRFL::rnsEnabled},
};

}  // namespace

void CDeepRFL::ExtensionFlagsSet() { kRflPermissions.Set(*this); }

// Not the field order: kinds first, then "rfl" before "rns".
void CDeepRFL::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  // The kinds are written while the argument is evaluated, so they come before the permissions
  // that Archive then adds in table order.
  kRflPermissions.Archive(fields.Bool8(kindSong).Bool8(kindReFill), *this);
}

}  // namespace qx
