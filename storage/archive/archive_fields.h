// ArchiveFields: a Serialize that names each field once, for storing and for
// loading, so the two directions cannot drift apart.
//
//   void CDeepXYZ::Serialize(Archive& ar) {
//     CDeepAbstract::Serialize(ar);
//     ArchiveFields(ar)
//         .U64(blockCount)
//         .WideString(title)
//         .FromSchema(5)        // the fields below exist from schema 5 on
//         .Bool8(hasIndex);
//   }
//
// A schema gate applies to every field after it, up to the next gate. When
// loading, a gated field whose gate the file does not meet is not read and
// keeps the value the object already holds (a new carver's value). When
// storing, it is written only if the archive's object schema meets the gate:
// the program always stores schema 8, so everything is written; tests store
// at a lower schema to make the older forms.
//
// Every field is read and written with the Archive primitives of its name
// (see archive.h); U32 and I32 share one encoding, as do U64 and I64.
// Errors are the Archive's: ArchiveError at the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/archive/archive.h"

namespace qx {

class ArchiveFields {
 public:
  explicit ArchiveFields(Archive& archive) : ar_(archive) {}

  // Fields after this one exist from `schema` on.
  ArchiveFields& FromSchema(uint32_t schema) {
    gate_ = schema;
    return *this;
  }

  ArchiveFields& U8(uint8_t& v) { return Field(v, &Archive::WriteU8, &Archive::ReadU8); }
  ArchiveFields& U16(uint16_t& v) { return Field(v, &Archive::WriteU16, &Archive::ReadU16); }
  ArchiveFields& U32(uint32_t& v) { return Field(v, &Archive::WriteU32, &Archive::ReadU32); }
  ArchiveFields& U64(uint64_t& v) { return Field(v, &Archive::WriteU64, &Archive::ReadU64); }
  ArchiveFields& I16(int16_t& v) { return Field(v, &Archive::WriteI16, &Archive::ReadI16); }
  ArchiveFields& I32(int32_t& v) { return Field(v, &Archive::WriteI32, &Archive::ReadI32); }
  ArchiveFields& I64(int64_t& v) { return Field(v, &Archive::WriteI64, &Archive::ReadI64); }
  ArchiveFields& Bool8(bool& v) { return Field(v, &Archive::WriteBool8, &Archive::ReadBool8); }
  ArchiveFields& Double(double& v) { return Field(v, &Archive::WriteDouble, &Archive::ReadDouble); }
  // An unsigned value kept in the form of a signed 32-bit field.
  ArchiveFields& U32AsI32(uint32_t& v) {
    if (!Applies()) return *this;
    if (ar_.IsStoring()) {
      ar_.WriteI32(static_cast<int32_t>(v));
    } else {
      v = static_cast<uint32_t>(ar_.ReadI32());
    }
    return *this;
  }
  ArchiveFields& WideString(std::u16string& v) {
    if (!Applies()) return *this;
    if (ar_.IsStoring()) {
      ar_.WriteWideString(v);
    } else {
      v = ar_.ReadWideString();
    }
    return *this;
  }
  // `size` raw bytes.
  ArchiveFields& Block(uint8_t* bytes, size_t size) {
    if (!Applies()) return *this;
    if (ar_.IsStoring()) {
      ar_.WriteBlock(bytes, size);
    } else {
      ar_.ReadBlock(bytes, size);
    }
    return *this;
  }
  // An optional byte array in its object-reference form.
  ArchiveFields& ByteArrayRef(std::optional<std::vector<uint8_t>>& v) {
    if (!Applies()) return *this;
    if (ar_.IsStoring()) {
      ar_.WriteByteArrayRef(v ? &*v : nullptr);
    } else {
      v = ar_.ReadByteArrayRef();
    }
    return *this;
  }

  // Whether the fields at the current gate are present in this archive.
  bool Applies() const { return ar_.GetObjectSchema() >= gate_; }

 private:
  template <typename T, typename Stored>
  ArchiveFields& Field(T& v, void (Archive::*write)(Stored), Stored (Archive::*read)()) {
    if (!Applies()) return *this;
    if (ar_.IsStoring()) {
      (ar_.*write)(v);
    } else {
      v = (ar_.*read)();
    }
    return *this;
  }

  Archive& ar_;
  uint32_t gate_ = 0;
};

}  // namespace qx
