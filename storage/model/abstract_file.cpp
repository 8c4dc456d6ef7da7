#include "storage/model/abstract_file.h"

#include "platform/text/text_codec.h"
#include "storage/archive/archive.h"
#include "storage/text/path_helpers.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CAbstractFile, CAbstract)

namespace {

// The 18-byte memory image of a CVarObj in archives of schema 2 and older.
constexpr size_t kOldVarObjImageSize = 18;
constexpr size_t kOldValueOffset = 8;
constexpr size_t kOldTypeOffset = 16;
constexpr size_t kKeptScratchCapacity = 64 * 1024;

}  // namespace

CAbstractFile::CAbstractFile(const CAbstractFile& other)
    : CAbstract(),
      recoveredPath(other.recoveredPath),
      errorText(other.errorText),
      attributes(other.attributes ? std::make_unique<AttributeMap>(*other.attributes) : nullptr),
      recovered(other.recovered),
      checked(other.checked),
      condition(other.condition),
      group(other.group),
      deleted(other.deleted),
      contentCheckTaken(other.contentCheckTaken),
      firstBlockBytes(other.firstBlockBytes),
      treeItem(nullptr),
      size(other.size),
      time(other.time),
      place(other.place ? std::make_unique<CAbstractFilePlace>(*other.place) : nullptr),
      firstBlockHash(other.firstBlockHash),
      contentCheck(other.contentCheck),
      path_(other.path_) {}

CAbstractFile::~CAbstractFile() = default;

void CAbstractFile::SetPlace(std::unique_ptr<CAbstractFilePlace> newPlace) {
  if (newPlace.get() == place.get()) {
    (void)newPlace.release();  // the same object: keep the one we hold
    return;
  }
  place = std::move(newPlace);
}

void CAbstractFile::SetAttributes(std::unique_ptr<AttributeMap> map) { attributes = std::move(map); }

void CAbstractFile::SetPath(std::u16string_view text) { path_ = CleanFoundPath(text); }

void CAbstractFile::AdoptPath(std::u16string&& text) { path_ = CleanFoundPathMoved(std::move(text)); }

void CAbstractFile::SerializeAttributes(Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteU8(attributes ? 0 : 1);
    if (!attributes) return;
    if (attributes->size() > 0xFFFFFFFFu) throw ArchiveError("attribute map too large");
    ar.WriteCount(static_cast<uint32_t>(attributes->size()));
    for (const auto& [key, value] : *attributes) {
      ar.WriteI16(key);
      CVarObj copy = value;
      copy.Serialize(ar);
    }
    return;
  }
  if (ar.ReadU8() != 0) {
    attributes.reset();
    return;
  }
  if (attributes)
    attributes->Clear();
  else
    attributes = std::make_unique<AttributeMap>();
  uint32_t count = ar.ReadCount();
  if (ar.GetObjectSchema() > 2) {
    ar.RequireItems(count, 3, "attribute");  // i16 key + u8 type at least
    for (uint32_t i = 0; i < count; ++i) {
      int16_t key = ar.ReadI16();
      CVarObj value;
      value.Serialize(ar);
      attributes->Set(key, std::move(value));
    }
    return;
  }
  ar.RequireItems(count, 2 + kOldVarObjImageSize, "attribute");
  for (uint32_t i = 0; i < count; ++i) {
    int16_t key = ar.ReadI16();
    uint8_t image[kOldVarObjImageSize];
    ar.ReadBlock(image, sizeof image);
    CVarObj value;
    for (size_t b = 0; b < 8; ++b)
      value.value |= static_cast<uint64_t>(image[kOldValueOffset + b]) << (8 * b);
    value.type = image[kOldTypeOffset];
    // The image's text pointer means nothing outside the old process: a string
    // value loads with an empty text and a number with no text at all.
    if (value.type == static_cast<uint8_t>(VarObjType::String)) value.value = 0;
    attributes->Set(key, std::move(value));
  }
}

void CAbstractFile::Serialize(Archive& ar) {
  SerializeAttributes(ar);
  if (ar.IsStoring()) {
    ar.WriteU8(place ? 0 : 1);
    if (place) place->Serialize(ar);
    ar.WriteNarrowString(Utf16ToUtf8(path_));
    ar.WriteNarrowString(Utf16ToUtf8(recoveredPath));
    ar.WriteWideString(errorText);
    ar.WriteBool8(recovered != 0);
    ar.WriteBool8(checked != 0);
    ar.WriteU8(condition);
    ar.WriteU8(group);
    ar.WriteBool8(deleted != 0);
    ar.WriteU64(size);
    ar.WriteTime(time);
    return;
  }
  if (ar.ReadU8() != 0) {
    place.reset();
  } else {
    if (!place) place = std::make_unique<CAbstractFilePlace>();
    place->Serialize(ar);
  }
  // A saved path was cleaned when it was set, so cleaning it again changes
  // nothing for a file this program wrote; a hostile file cannot smuggle a
  // ".." component or a control character into the results.
  thread_local std::string scratch;  // one buffer for every path of a load
  ar.ReadNarrowString(scratch);
  path_ = CleanFoundPathMoved(Utf8ToUtf16(scratch));
  ar.ReadNarrowString(scratch);
  recoveredPath = Utf8ToUtf16(scratch);
  if (scratch.capacity() > kKeptScratchCapacity) std::string().swap(scratch);  // a freak path keeps no memory
  errorText = ar.ReadWideString();
  recovered = ar.ReadBool8() ? 1 : 0;
  checked = ar.ReadBool8() ? 1 : 0;
  condition = ar.ReadU8();
  const uint8_t storedGroup = ar.ReadU8();
  // The group picks one of five top folders; any other value is damage, and
  // the file never holds it.
  if (storedGroup >= kFoundFileGroupCount)
    throw ArchiveError("found file with result group " + std::to_string(storedGroup));
  group = storedGroup;
  deleted = ar.ReadBool8() ? 1 : 0;
  size = ar.ReadU64();
  time = ar.ReadTime();
}

}  // namespace qx
