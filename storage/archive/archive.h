// Archive: the reader and writer of the saved-scan byte format.
//
// One `Archive` either stores (writes to a ByteSink) or loads (reads from a
// ByteSource), like the class library archive the format comes from, so that a
// class has one `Serialize(Archive&)` that does both:
//
//   void CMyCarver::Serialize(Archive& ar) {
//     CDeepAbstract::Serialize(ar);
//     if (ar.IsStoring()) { ar.WriteU32(blockCount_); ar.WriteWideString(name_); }
//     else { blockCount_ = ar.ReadU32(); name_ = ar.ReadWideString(); }
//   }
//
// Primitive encodings (all little-endian, nothing aligned):
//   U8/U16/U32/U64/I16/I32/I64   the value in 1, 2, 4, 8 bytes
//   Double                       IEEE 754 binary64
//   Bool8                        one byte, written 0 or 1, read true when non-zero
//   Count                        u16 below 0xFFFF, else u16 0xFFFF + u32
//   WideString                   FF FE FF, length prefix (UTF-16 units), UTF-16LE
//   NarrowString                 length prefix (bytes), the bytes
//   Time                         u32 0x8000000A + i64 seconds since 1970 UTC
//                                (reads the older form: any other u32 is the
//                                seconds as a signed 32-bit number)
//   Presence byte                1 = object absent, 0 = present (optional objects)
//
// Every Read* throws ArchiveError at the end of the data. Counts and lengths are
// never trusted: a reader that is about to allocate for `n` items must call
// RequireBytes(n * smallest item size) first (the string readers and
// ReadBlock do it themselves).
//
// Writes go through a 4096-byte buffer; call Flush() (or let the saver do it)
// before the sink is closed. A failed write throws ArchiveError.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/archive/archive_error.h"
#include "storage/archive/byte_stream.h"

namespace qx {

// The object schema every save writes and the newest one a load accepts.
inline constexpr uint32_t kCurrentObjectSchema = 8;

class Archive {
 public:
  // A storing archive over `sink`; object schema 8.
  static Archive ForStoring(ByteSink& sink);
  // A loading archive over `source`; object schema 8 until SetObjectSchema.
  static Archive ForLoading(ByteSource& source);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) = delete;
  ~Archive();

  bool IsStoring() const { return sink_ != nullptr; }
  bool IsLoading() const { return source_ != nullptr; }

  // The schema of the file being read or written. Loaders test it to pick old
  // forms (e.g. `if (ar.GetObjectSchema() <= 2)`); it stays fixed for the whole
  // file except while a referenced byte array loads.
  uint32_t GetObjectSchema() const { return objectSchema_; }
  void SetObjectSchema(uint32_t schema) { objectSchema_ = schema; }

  // ---- storing -------------------------------------------------------------
  void WriteU8(uint8_t v) { Put(&v, 1); }
  void WriteU16(uint16_t v) { PutLE(v); }
  void WriteU32(uint32_t v) { PutLE(v); }
  void WriteU64(uint64_t v) { PutLE(v); }
  void WriteI16(int16_t v) { PutLE(static_cast<uint16_t>(v)); }
  void WriteI32(int32_t v) { PutLE(static_cast<uint32_t>(v)); }
  void WriteI64(int64_t v) { PutLE(static_cast<uint64_t>(v)); }
  void WriteDouble(double v);
  void WriteBool8(bool v) { WriteU8(v ? 1 : 0); }
  void WriteCount(uint32_t count);
  void WriteWideString(std::u16string_view text);
  void WriteNarrowString(std::string_view bytes);
  void WriteTime(int64_t secondsSince1970);
  // Raw bytes, no prefix (e.g. a place's extents as one block).
  void WriteBlock(const void* data, size_t size) { Put(data, size); }
  // Writes out the buffer. Throws ArchiveError when the sink fails.
  void Flush();

  // ---- loading -------------------------------------------------------------
  uint8_t ReadU8();
  uint16_t ReadU16() { return GetLE<uint16_t>(); }
  uint32_t ReadU32() { return GetLE<uint32_t>(); }
  uint64_t ReadU64() { return GetLE<uint64_t>(); }
  int16_t ReadI16() { return static_cast<int16_t>(GetLE<uint16_t>()); }
  int32_t ReadI32() { return static_cast<int32_t>(GetLE<uint32_t>()); }
  int64_t ReadI64() { return static_cast<int64_t>(GetLE<uint64_t>()); }
  double ReadDouble();
  bool ReadBool8() { return ReadU8() != 0; }
  uint32_t ReadCount();
  // Accepts either string form; a narrow string is taken as Windows-1252.
  std::u16string ReadWideString();
  // Accepts either string form; a wide string is converted to Windows-1252 bytes
  // (characters outside it become '?'), as the format has always done.
  std::string ReadNarrowString();
  // The same into `bytes`, reusing its storage (loops that read many strings).
  void ReadNarrowString(std::string& bytes);
  int64_t ReadTime();
  // Exactly `size` raw bytes; checks them against the data left first.
  void ReadBlock(void* data, size_t size);

  // Bytes left to read (loading only).
  uint64_t BytesLeft() const;
  // Throws ArchiveError unless at least `bytes` are left. Call before
  // allocating for a count read from the data; `what` names the item.
  void RequireBytes(uint64_t bytes, const char* what) const;
  // RequireBytes(count * itemSize) without overflow.
  void RequireItems(uint64_t count, uint64_t itemSize, const char* what) const;

  // ---- object references ---------------------------------------------------
  // The class library's object-reference form. In saved scans only byte arrays
  // (class "CByteArray", schema 0: a Count and the bytes) are referenced, by the
  // pattern carvers. Every call writes a new object: null writes 00 00, the
  // first array of the archive FF FF 00 00 0A 00 "CByteArray", later ones 01 80
  // (the class's number) before the count and bytes.
  void WriteByteArrayRef(const std::vector<uint8_t>* bytes);
  // nullopt for the null reference; a back reference yields a copy of the array
  // read earlier. Any other class, an unknown class number or object number, or
  // a class name of 64 characters or more throws ArchiveError.
  std::optional<std::vector<uint8_t>> ReadByteArrayRef();

 private:
  Archive(ByteSink* sink, ByteSource* source);

  void Put(const void* data, size_t size);
  template <class T>
  void PutLE(T v) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    Put(bytes, sizeof(T));
  }
  void Get(void* data, size_t size);
  template <class T>
  T GetLE() {
    uint8_t bytes[sizeof(T)];
    Get(bytes, sizeof(T));
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(bytes[i]) << (8 * i);
    return v;
  }
  void WriteLengthPrefix(uint64_t length);
  // Returns the length and whether the wide marker FF FE FF preceded it.
  uint64_t ReadLengthPrefix(bool& wide);
  std::vector<uint8_t> ReadByteArrayBody();

  ByteSink* sink_ = nullptr;
  ByteSource* source_ = nullptr;
  uint32_t objectSchema_ = kCurrentObjectSchema;
  std::vector<uint8_t> buffer_;  // pending writes

  // Object-reference numbering: one sequence from 1 over classes and objects.
  uint32_t storeMapCount_ = 1;
  std::map<std::string, uint32_t, std::less<>> storedClasses_;
  struct LoadedEntry {
    bool isClass = false;
    std::string className;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // objects only
  };
  std::vector<LoadedEntry> loaded_;  // index = number; [0] is the null reference
};

}  // namespace qx
