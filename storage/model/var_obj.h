// CVarObj: one typed value: an 8/16/32/64-bit unsigned integer, a time, or a
// string. It is the value type of found-file attribute maps, of the scan
// result's lost-partition offsets and of progress counters.
//
// Archive form: u8 type, then by type: 0 u8, 1 u16, 2 u32, 3 and 4 u64,
// 5 wide string, any other type nothing (such types are legal and keep value 0).
//
// A plain value type; not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "storage/archive/serializable.h"

namespace qx {

enum class VarObjType : uint8_t {
  U8 = 0,
  U16 = 1,
  U32 = 2,
  U64 = 3,     // counters, byte offsets
  Time = 4,    // seconds since 1970-01-01 UTC
  String = 5,  // the text is in `text`
};

class CVarObj : public CAbstract {
  QX_DECLARE_SERIAL(CVarObj)
 public:
  CVarObj() = default;
  CVarObj(const CVarObj&) = default;
  CVarObj& operator=(const CVarObj&) = default;
  ~CVarObj() override;

  static CVarObj MakeU8(uint8_t v) { return Make(VarObjType::U8, v); }
  static CVarObj MakeU16(uint16_t v) { return Make(VarObjType::U16, v); }
  static CVarObj MakeU32(uint32_t v) { return Make(VarObjType::U32, v); }
  static CVarObj MakeU64(uint64_t v) { return Make(VarObjType::U64, v); }
  static CVarObj MakeTime(uint64_t secondsSince1970) { return Make(VarObjType::Time, secondsSince1970); }
  static CVarObj MakeString(std::u16string text);

  VarObjType Type() const { return static_cast<VarObjType>(type); }
  bool operator==(const CVarObj& other) const {
    return type == other.type && value == other.value && text == other.text;
  }

  void Serialize(Archive& ar) override;

  // Fields as archived. `text` is empty for every type but String; `value` is 0
  // for String. `type` is the raw byte: any value is legal.
  std::u16string text;
  uint64_t value = 0;
  uint8_t type = 0;

 private:
  static CVarObj Make(VarObjType t, uint64_t v) {
    CVarObj obj;
    obj.type = static_cast<uint8_t>(t);
    obj.value = v;
    return obj;
  }
};

}  // namespace qx
