/*
 * Stores and loads one tagged value: the type byte goes first and alone decides which payload
 * follows, so the two switches must keep matching cases and widths.
 */
#include "storage/model/var_obj.h"

#include "storage/archive/archive.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CVarObj, CAbstract)

CVarObj::~CVarObj() = default;

CVarObj CVarObj::MakeString(std::u16string t) {
  CVarObj obj;
  obj.type = static_cast<uint8_t>(VarObjType::String);
  obj.text = std::move(t);
  return obj;
}

void CVarObj::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteU8(type);
    switch (type) {
      case 0:
        // The cast loses nothing for a value from MakeU8; a 300 put directly into the field would
        // be stored as 44.
        ar.WriteU8(static_cast<uint8_t>(value));
        break;
      case 1:
        ar.WriteU16(static_cast<uint16_t>(value));
        break;
      case 2:
        ar.WriteU32(static_cast<uint32_t>(value));
        break;
      case 3:
      case 4:
        ar.WriteU64(value);
        break;
      case 5:
        ar.WriteWideString(text);
        break;
      default:
        break;  // other types carry no payload
    }
    return;
  }
  // Both payload fields are reset first because the object may hold an older value, and operator==
  // compares text and value whatever the type.
  text.clear();
  value = 0;
  type = ar.ReadU8();
  switch (type) {
    case 0:
      value = ar.ReadU8();
      break;
    case 1:
      value = ar.ReadU16();
      break;
    case 2:
      value = ar.ReadU32();
      break;
    case 3:
    case 4:
      value = ar.ReadU64();
      break;
    case 5:
      text = ar.ReadWideString();
      break;
    default:
      break;
  }
}

}  // namespace qx
