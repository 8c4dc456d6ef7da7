/*
 * Stores and loads a little-endian binary format of integers, counts, strings, times and
 * byte-array references. An archive works in one direction: it has a sink or a source, and using
 * it the other way throws ArchiveError. Stored values gather in a buffer that goes to the sink
 * when it would overflow or when Flush is called, while loading reads straight from the source.
 * Small lengths take few bytes, and reserved values announce wider forms. Classes and objects
 * share one numbering, which both sides must advance in the same steps for later references to
 * resolve.
 */
#include "storage/archive/archive.h"

#include <bit>
#include <cstring>

#include "platform/text/text_codec.h"

namespace qx {
namespace {

constexpr size_t kBufferSize = 4096;
constexpr uint32_t kTimeFormTag = 0x8000000A;
// Lengths above this end a read, as the class library has always refused them.
constexpr uint64_t kMaxStringLength = 0x7FFFFFFF;

// Object-reference tags of the class library.
constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000;
constexpr size_t kMaxClassNameLength = 64;  // names must be shorter than this

constexpr char kByteArrayClass[] = "CByteArray";
constexpr uint16_t kByteArraySchema = 0;

}  // namespace

Archive::Archive(ByteSink* sink, ByteSource* source) : sink_(sink), source_(source) {
  // Only storing uses the buffer, so a loading archive reserves nothing.
  if (sink_) buffer_.reserve(kBufferSize);
  loaded_.emplace_back();  // number 0: the null reference
}

Archive::Archive(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::ForStoring(ByteSink& sink) { return Archive(&sink, nullptr); }
Archive Archive::ForLoading(ByteSource& source) { return Archive(nullptr, &source); }

// ---- storing -----------------------------------------------------------------

void Archive::Put(const void* data, size_t size) {
  if (!sink_) throw ArchiveError("archive is not open for writing");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A block that does not fit first pushes out what is buffered, which keeps the bytes in order.
  // With 4000 bytes waiting, 200 more flush the 4000 and are then buffered themselves; a block of
  // 5000 goes directly to the sink.
  if (buffer_.size() + size > kBufferSize) {
    Flush();
    if (size >= kBufferSize) {
      if (!sink_->Write(bytes, size)) throw ArchiveError("cannot write: " + sink_->Error());
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

// The defaulted destructor does not flush, so storing must end with this call or the last bytes
// never reach the sink. The buffer is cleared only after a successful write.
void Archive::Flush() {
  if (!sink_ || buffer_.empty()) return;
  if (!sink_->Write(buffer_.data(), buffer_.size())) throw ArchiveError("cannot write: " + sink_->Error());
  buffer_.clear();
}

void Archive::WriteDouble(double v) { PutLE(std::bit_cast<uint64_t>(v)); }

// 0xFFFF marks the long form, so it cannot be a short count itself: 65534 takes two bytes, 65535
// takes six.
void Archive::WriteCount(uint32_t count) {
  if (count < 0xFFFF) {
    WriteU16(static_cast<uint16_t>(count));
  } else {
    WriteU16(0xFFFF);
    WriteU32(count);
  }
}

// Each width reserves its highest value to announce the next one. The 16-bit form also gives up
// 0xFFFE, which marks wide text, so 65534 already needs the 32-bit form. A length of 300 becomes
// FF 2C 01.
void Archive::WriteLengthPrefix(uint64_t length) {
  if (length < 0xFF) {
    WriteU8(static_cast<uint8_t>(length));
    return;
  }
  WriteU8(0xFF);
  if (length < 0xFFFE) {
    WriteU16(static_cast<uint16_t>(length));
    return;
  }
  WriteU16(0xFFFF);
  if (length < 0xFFFFFFFF) {
    WriteU32(static_cast<uint32_t>(length));
    return;
  }
  WriteU32(0xFFFFFFFF);
  WriteU64(length);
}

// The marker FF FE FF comes first, then the length in UTF-16 units, not bytes. "Hi" is stored as
// FF FE FF 02 48 00 69 00, and an empty string ends after its zero length.
void Archive::WriteWideString(std::u16string_view text) {
  WriteU8(0xFF);
  WriteU16(0xFFFE);
  WriteLengthPrefix(text.size());
  if (text.empty()) return;
  if constexpr (std::endian::native == std::endian::little) {
    Put(text.data(), text.size() * 2);
  } else {
    for (char16_t unit : text) WriteU16(unit);
  }
}

void Archive::WriteNarrowString(std::string_view bytes) {
  WriteLengthPrefix(bytes.size());
  Put(bytes.data(), bytes.size());
}

void Archive::WriteTime(int64_t secondsSince1970) {
  WriteU32(kTimeFormTag);
  WriteI64(secondsSince1970);
}

// ---- loading -----------------------------------------------------------------

void Archive::Get(void* data, size_t size) {
  if (!source_) throw ArchiveError("archive is not open for reading");
  // An empty read succeeds without asking the source, even at the end of the data.
  if (size == 0) return;
  if (!source_->Read(data, size)) throw ArchiveError("unexpected end of data");
}

uint8_t Archive::ReadU8() {
  uint8_t v;
  Get(&v, 1);
  return v;
}

double Archive::ReadDouble() { return std::bit_cast<double>(GetLE<uint64_t>()); }

uint32_t Archive::ReadCount() {
  uint16_t shortCount = ReadU16();
  if (shortCount != 0xFFFF) return shortCount;
  return ReadU32();
}

// Reads what WriteLengthPrefix wrote and sets `wide` when the 0xFFFE marker precedes the length.
// After the marker the length starts again from its one-byte form. A second 0xFFFE is not taken as
// a marker but returned as the length 65534.
uint64_t Archive::ReadLengthPrefix(bool& wide) {
  wide = false;
  uint8_t byteLength = ReadU8();
  if (byteLength < 0xFF) return byteLength;
  uint16_t wordLength = ReadU16();
  if (wordLength == 0xFFFE) {
    wide = true;
    byteLength = ReadU8();
    if (byteLength < 0xFF) return byteLength;
    wordLength = ReadU16();
  }
  if (wordLength < 0xFFFF) return wordLength;
  uint32_t dwordLength = ReadU32();
  if (dwordLength < 0xFFFFFFFF) return dwordLength;
  return ReadU64();
}

// Accepts both stored forms: narrow text is converted from Windows-1252. The length is checked
// against the data left before the string is allocated, so a damaged length cannot ask for a huge
// block.
std::u16string Archive::ReadWideString() {
  bool wide;
  uint64_t length = ReadLengthPrefix(wide);
  if (length > kMaxStringLength) throw ArchiveError("damaged string length");
  if (!wide) {
    RequireBytes(length, "string");
    std::string bytes(length, '\0');
    Get(bytes.data(), length);
    return Windows1252ToUtf16(bytes);
  }
  RequireItems(length, 2, "string");
  std::u16string text(length, u'\0');
  if (length == 0) return text;
  if constexpr (std::endian::native == std::endian::little) {
    Get(text.data(), length * 2);
  } else {
    for (auto& unit : text) unit = ReadU16();
  }
  return text;
}

std::string Archive::ReadNarrowString() {
  std::string bytes;
  ReadNarrowString(bytes);
  return bytes;
}

// The length counts bytes for narrow text but 16-bit units for wide text, hence the two different
// checks. Wide text is converted to Windows-1252.
void Archive::ReadNarrowString(std::string& bytes) {
  bool wide;
  uint64_t length = ReadLengthPrefix(wide);
  if (length > kMaxStringLength) throw ArchiveError("damaged string length");
  if (wide) {
    RequireItems(length, 2, "string");
    std::u16string text(length, u'\0');
    for (auto& unit : text) unit = ReadU16();
    bytes = Utf16ToWindows1252(text);
    return;
  }
  RequireBytes(length, "string");
  bytes.resize(length);
  Get(bytes.data(), length);
}

// The first 32 bits are either the tag that announces a 64-bit time or the time itself. The cast
// to a signed type keeps older times before 1970 negative.
int64_t Archive::ReadTime() {
  uint32_t first = ReadU32();
  if (first != kTimeFormTag) return static_cast<int32_t>(first);  // the older 32-bit form
  return ReadI64();
}

void Archive::ReadBlock(void* data, size_t size) {
  RequireBytes(size, "data block");
  Get(data, size);
}

uint64_t Archive::BytesLeft() const { return source_ ? source_->Remaining() : 0; }

void Archive::RequireBytes(uint64_t bytes, const char* what) const {
  if (bytes > BytesLeft()) throw ArchiveError(std::string("") + what + " is longer than the data left");
}

void Archive::RequireItems(uint64_t count, uint64_t itemSize, const char* what) const {
  // Dividing the bytes left avoids the overflow that count * itemSize could cause. With 7 bytes
  // left and items of 2, up to 3 items pass.
  if (itemSize != 0 && count > BytesLeft() / itemSize)
    throw ArchiveError(std::string("") + what + " count is larger than the data left");
}

// ---- object references -------------------------------------------------------

void Archive::WriteByteArrayRef(const std::vector<uint8_t>* bytes) {
  if (!bytes) {
    WriteU16(kNullTag);
    return;
  }
  // The class name is written only with the first array; later arrays refer to the class by
  // number. A null reference takes no number on either side.
  auto known = storedClasses_.find(kByteArrayClass);
  if (known == storedClasses_.end()) {
    WriteU16(kNewClassTag);
    WriteU16(kByteArraySchema);
    const uint16_t nameLength = sizeof(kByteArrayClass) - 1;
    WriteU16(nameLength);
    Put(kByteArrayClass, nameLength);
    storedClasses_.emplace(kByteArrayClass, storeMapCount_++);
  } else if (known->second < kBigObjectTag) {
    // Only numbers below 0x7FFF fit here: 0x8000 | 0x7FFF would be 0xFFFF, the tag of a new class.
    WriteU16(static_cast<uint16_t>(kClassTag | known->second));
  } else {
    WriteU16(kBigObjectTag);
    WriteU32(kBigClassTag | known->second);
  }
  ++storeMapCount_;  // the object's own number; nothing refers back to it
  if (bytes->size() > 0xFFFFFFFFu) throw ArchiveError("byte array too large for the archive");
  WriteCount(static_cast<uint32_t>(bytes->size()));
  Put(bytes->data(), bytes->size());
}

std::vector<uint8_t> Archive::ReadByteArrayBody() {
  uint32_t count = ReadCount();
  RequireBytes(count, "byte array");
  std::vector<uint8_t> bytes(count);
  Get(bytes.data(), count);
  return bytes;
}

// Resolves a tag to null, an array read earlier, or a new array whose body follows. In a fresh
// archive the first array makes its class number 1 and itself number 2. The tag 0x8001 then widens
// to 0x80000001, meaning another object of class 1, and that array becomes number 3.
std::optional<std::vector<uint8_t>> Archive::ReadByteArrayRef() {
  uint16_t tag = ReadU16();
  uint32_t objectTag;
  if (tag == kBigObjectTag)
    objectTag = ReadU32();
  else
    objectTag = (static_cast<uint32_t>(tag & kClassTag) << 16) | (tag & ~kClassTag);

  if (tag != kNewClassTag && !(objectTag & kBigClassTag)) {
    // A reference to an object read before, or the null reference.
    if (objectTag == 0) return std::nullopt;
    // Classes and objects share `loaded_`, so a number in range may still name a class, which has
    // no bytes to return.
    if (objectTag >= loaded_.size() || loaded_[objectTag].isClass)
      throw ArchiveError("damaged object reference: no object number " + std::to_string(objectTag));
    return *loaded_[objectTag].bytes;
  }

  std::string className;
  uint16_t schema;
  if (tag == kNewClassTag) {
    schema = ReadU16();
    uint16_t nameLength = ReadU16();
    if (nameLength >= kMaxClassNameLength)
      throw ArchiveError("damaged object reference: class name too long");
    className.resize(nameLength);
    Get(className.data(), nameLength);
    if (className != kByteArrayClass)
      throw ArchiveError("object reference to class '" + className + "', which this form does not allow");
    if (schema != kByteArraySchema)
      throw ArchiveError("object reference to CByteArray with schema " + std::to_string(schema));
    LoadedEntry entry;
    entry.isClass = true;
    entry.className = className;
    // The class takes its number before the object does, in the order the storing side counts
    // them.
    loaded_.push_back(std::move(entry));
  } else {
    uint32_t classNumber = objectTag & ~kBigClassTag;
    if (classNumber == 0 || classNumber >= loaded_.size() || !loaded_[classNumber].isClass)
      throw ArchiveError("damaged object reference: no class number " + std::to_string(classNumber));
    className = loaded_[classNumber].className;
    schema = kByteArraySchema;
  }

  // While the referenced object loads, the archive carries its class's schema.
  const uint32_t fileSchema = objectSchema_;
  objectSchema_ = schema;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(ReadByteArrayBody());
  objectSchema_ = fileSchema;

  // The entry shares the array for later references to this number, while the caller gets a copy
  // of its own.
  LoadedEntry entry;
  entry.bytes = bytes;
  loaded_.push_back(std::move(entry));
  return *bytes;
}

}  // namespace qx
