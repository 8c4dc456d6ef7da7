// Reading and writing scalar values, and UTF-16 to UTF-8 conversion.
#include <cmath>
#include <cstring>

#include "common/value/value.h"

namespace qx {

namespace {

// The integer payload of type 1 or 5 widened to 64 bits: 1- and 2-byte
// payloads zero-extended, 4 bytes as the low half with a zero high half.
uint64_t integerPayload(const Value* value) {
  const auto* bytes = static_cast<const uint8_t*>(value->payload);
  switch (value->payloadSize) {
    case 1: return bytes[0];
    case 2: {
      uint16_t number;
      std::memcpy(&number, bytes, 2);
      return number;
    }
    case 4: {
      uint32_t number;
      std::memcpy(&number, bytes, 4);
      return number;
    }
    case 8: {
      uint64_t number;
      std::memcpy(&number, bytes, 8);
      return number;
    }
    // A payload of any other size reads as 0.
    default: return 0;
  }
}

// Truncation toward zero without undefined behaviour: NaN is 0 and values
// beyond the 64-bit range saturate (reals arrive from other processes).
int64_t truncateReal(double real) {
  // Must come first: comparisons with NaN are false, so it would pass both range checks and reach
  // the cast.
  if (std::isnan(real)) return 0;
  // The bounds differ on purpose. 2^63 is exact as a double but one too large for int64_t, hence
  // >=; -2^63 is itself a valid result, hence < below.
  if (real >= 9223372036854775808.0) return INT64_MAX;
  if (real < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(real);
}

// A 4-byte payload is a float and is widened, 8 bytes or more are read as a double, and other
// sizes give 0.
double realPayload(const Value* value) {
  if (value->payloadSize == 4) {
    float real;
    std::memcpy(&real, value->payload, 4);
    return real;
  }
  double real = 0;
  if (value->payloadSize >= 8) std::memcpy(&real, value->payload, 8);
  return real;
}

}  // namespace

// Widths 1, 2 and 4 all end in a 4-byte payload, zero-extended: the byte 0xFF is passed on as 255,
// not -1. Width 8 makes an Int64.
Value* createInt__value(ValueDocument* document, const void* source, int width, ErrorState* state) {
  uint32_t narrow = 0;
  switch (width) {
    case 1: narrow = *static_cast<const uint8_t*>(source); break;
    case 2: {
      // Copied with memcpy because source may not be aligned for the wider type.
      uint16_t number;
      std::memcpy(&number, source, 2);
      narrow = number;
      break;
    }
    case 4: std::memcpy(&narrow, source, 4); break;
    case 8: {
      // Allocated without an initializer, so the type and the payload have to be set here.
      Value* value = allocValue__value(document, 8, nullptr, nullptr, state);
      if (value == nullptr) return nullptr;
      value->type = ValueType::Int64;
      std::memcpy(value->payload, source, 8);
      return value;
    }
    default: setCode__cause(state, kErrorMisuse); return nullptr;
  }
  return allocValue__value(document, 4, initInt__value, &narrow, state);
}

// Widens the value to 64 bits, then stores its low bytes in the width asked for. Integers are
// zero-extended, so a 4-byte -1 read with width 8 gives 4294967295. For null and unsupported types
// out is left untouched.
bool readInt__value(const Value* value, void* out, int width) {
  if (value == nullptr) return false;
  uint64_t number;
  switch (value->type) {
    case ValueType::Int:
    case ValueType::Int64: number = integerPayload(value); break;
    case ValueType::Bool: {
      uint32_t truth = 0;
      if (value->payloadSize >= 4) std::memcpy(&truth, value->payload, 4);
      number = truth;
      break;
    }
    // The signed result is kept as its bit pattern: -1.5 becomes -1, all bits set, and reads as -1
    // again in a signed variable of any supported width.
    case ValueType::Real: number = static_cast<uint64_t>(truncateReal(realPayload(value))); break;
    default: return false;
  }
  // Narrowing keeps the low bytes (little-endian machine).
  switch (width) {
    case 1: {
      uint8_t low = static_cast<uint8_t>(number);
      std::memcpy(out, &low, 1);
      break;
    }
    case 2: {
      uint16_t low = static_cast<uint16_t>(number);
      std::memcpy(out, &low, 2);
      break;
    }
    case 4: {
      // Higher bits are dropped without an error: 4294967301 (2^32 + 5) gives 5.
      uint32_t low = static_cast<uint32_t>(number);
      std::memcpy(out, &low, 4);
      break;
    }
    case 8: std::memcpy(out, &number, 8); break;
    default: break;
  }
  return true;
}

// Accepts Bool, Int and Real. Other types, Int64 among them, give false and leave out untouched,
// so the result must be checked before out is used.
bool readBool__value(const Value* value, bool* out) {
  if (value == nullptr) return false;
  switch (value->type) {
    case ValueType::Bool: {
      uint32_t truth = 0;
      if (value->payloadSize >= 4) std::memcpy(&truth, value->payload, 4);
      *out = truth != 0;
      return true;
    }
    case ValueType::Int: *out = integerPayload(value) != 0; return true;
    // NaN differs from 0.0 and therefore reads as true.
    case ValueType::Real: *out = realPayload(value) != 0.0; return true;
    default: return false;
  }
}

// Stores the truth in the form the value already has; its type and payload size do not change.
bool writeBool__value(Value* value, bool truth) {
  if (value == nullptr) return false;
  switch (value->type) {
    case ValueType::Bool:
    case ValueType::Int: {
      uint8_t bytes[4] = {static_cast<uint8_t>(truth ? 1 : 0), 0, 0, 0};
      // The low byte comes first, so a shorter payload still gets the whole number: 2 bytes become
      // 01 00, and nothing is written past them.
      std::memcpy(value->payload, bytes, value->payloadSize < 4 ? value->payloadSize : 4);
      return true;
    }
    case ValueType::Real: {
      if (value->payloadSize == 4) {
        float real = truth ? 1.0f : 0.0f;
        std::memcpy(value->payload, &real, 4);
      } else {
        double real = truth ? 1.0 : 0.0;
        std::memcpy(value->payload, &real, 8);
      }
      return true;
    }
    default: return false;
  }
}

// Gives a pointer into the value's own payload, not a copy. The length leaves out the terminator:
// "abc" has size 4 and length 3. Size 0 is refused, as the subtraction would wrap.
bool readString__value(const Value* value, const char** outText, size_t* outLength) {
  if (value == nullptr || value->type != ValueType::String || value->payloadSize == 0) return false;
  *outText = static_cast<const char*>(value->payload);
  *outLength = value->payloadSize - 1;
  return true;
}

// byteCount is in bytes, and an odd last byte is ignored. No terminator is written and the output
// size is not checked: the caller must provide up to 3 bytes for each unit.
void encodeUtf8__text(const char16_t* units, size_t byteCount, char* output, size_t* outLength) {
  size_t count = byteCount / 2;
  auto* out = reinterpret_cast<unsigned char*>(output);
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = units[i];
    // The test on i + 1 comes before the next unit is read, so a high surrogate at the very end
    // does not read past the input.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      uint32_t point = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      // The low surrogate is used up with its partner and must not be encoded again.
      ++i;
      out[written++] = static_cast<unsigned char>(0xF0 | (point >> 18));
      out[written++] = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3F));
      out[written++] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
      out[written++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    } else if (unit < 0x80) {
      out[written++] = static_cast<unsigned char>(unit);
    } else if (unit < 0x800) {
      // Two bytes: 0xE9 becomes C3 A9.
      out[written++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
      out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    } else {
      // Three bytes: 0x20AC becomes E2 82 AC. A surrogate without a partner also takes this
      // branch, as an ordinary unit.
      out[written++] = static_cast<unsigned char>(0xE0 | (unit >> 12));
      out[written++] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
      out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    }
  }
  *outLength = written;
}

}  // namespace qx
