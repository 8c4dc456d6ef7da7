// The property-list writer: flattens a dictionary into the object order and
// widths that the peer programs expect, then writes it through a memory
// stream over the caller's buffer.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/bplist/bplist.h"
#include "common/error/library_flavour.h"
#include "common/stream/memory_stream.h"

namespace qx {

namespace {

constexpr size_t kMaxContainers = 128;

enum class ObjectKind { Dict, Array, Number, Bool, String };

struct OutObject {
  ObjectKind kind;
  const Value* value;      // scalars and containers
  const char* text;        // strings (values and keys)
  uint32_t textLength;
  std::vector<uint32_t> keys;  // dictionaries: key references; arrays: elements
  std::vector<uint32_t> values;
};

bool isWritable(const Value* value) {
  switch (value->type) {
    case ValueType::Int:
    case ValueType::Int64:
    case ValueType::Real:
    case ValueType::String:
    case ValueType::Bool:
    case ValueType::Dict: return true;
    default: return false;
  }
}

// Writer failures: in the desktop program code 25 when the state holds none,
// in vaultd code 28 replacing any earlier one.
void failWrite(ErrorState* state, const char* text) {
  if (state == nullptr) return;
  if (isServiceFlavour()) setText__cause(state, kErrorMisuse, text);
  else setText__cause(state, 0, text);
}

class Flattener {
 public:
  explicit Flattener(ErrorState* state) : state_(state) {}

  bool flattenTop(const Value* dict) {
    objects.reserve(32);
    uint32_t top;
    if (!addObject(dict, &top)) return false;
    return addContents(top, dict);
  }

  std::vector<OutObject> objects;

 private:
  bool addObject(const Value* value, uint32_t* outIndex) {
    OutObject object{};
    object.value = value;
    switch (value->type) {
      case ValueType::Dict:
        if (std::find(basket_.begin(), basket_.end(), value) != basket_.end()) {
          failWrite(state_, "Some frame is referenced more then one time.");
          return false;
        }
        if (basket_.size() >= kMaxContainers) {
          failWrite(state_, "Too many basket frames.");
          return false;
        }
        basket_.push_back(value);
        object.kind = isArray__value(value) ? ObjectKind::Array : ObjectKind::Dict;
        break;
      case ValueType::String:
        object.kind = ObjectKind::String;
        object.text = static_cast<const char*>(value->payload);
        object.textLength = value->payloadSize - 1;
        break;
      case ValueType::Bool: object.kind = ObjectKind::Bool; break;
      default: object.kind = ObjectKind::Number; break;
    }
    *outIndex = static_cast<uint32_t>(objects.size());
    objects.push_back(std::move(object));
    return true;
  }

  uint32_t addKey(const KeyEntry* key) {
    OutObject object{};
    object.kind = ObjectKind::String;
    object.text = key->text.data;
    object.textLength = key->text.length;
    objects.push_back(std::move(object));
    return static_cast<uint32_t>(objects.size() - 1);
  }

  bool addContents(uint32_t index, const Value* container) {
    if (objects[index].kind == ObjectKind::Array) {
      Value* element = nullptr;
      for (uint32_t i = 0; retrieveChildAt__value(container, i, &element); ++i) {
        if (!isWritable(element)) continue;
        uint32_t elementIndex;
        if (!addObject(element, &elementIndex)) return false;
        objects[index].keys.push_back(elementIndex);
        if (element->type == ValueType::Dict && !addContents(elementIndex, element)) return false;
      }
      return true;
    }
    bool ok = true;
    forEachEntry(container, [&](DictEntry* entry) {
      if (entry->key == nullptr || !isWritable(entry->value)) return true;
      uint32_t valueIndex;
      if (!addObject(entry->value, &valueIndex)) return ok = false;
      uint32_t keyIndex = addKey(entry->key);
      objects[index].keys.push_back(keyIndex);
      objects[index].values.push_back(valueIndex);
      if (entry->value->type == ValueType::Dict && !addContents(valueIndex, entry->value)) return ok = false;
      return true;
    });
    return ok;
  }

  ErrorState* state_;
  // The containers met so far; at most kMaxContainers, so a search is cheap.
  std::vector<const Value*> basket_;
};

bool isAscii(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// UTF-8 to UTF-16. A 4-byte sequence becomes a surrogate pair; a sequence cut
// short by the end of the text becomes "?"; a byte that cannot start or
// continue a sequence becomes U+FFFD and only that byte is consumed, so a bad
// byte never swallows the character after it.
void utf8ToUtf16(const char* text, uint32_t length, std::vector<uint16_t>& units) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t i = 0;
  auto continuation = [&](uint32_t at) { return (bytes[at] & 0xC0) == 0x80; };
  while (i < length) {
    unsigned char b0 = bytes[i];
    if (b0 < 0x80) {
      units.push_back(b0);
      ++i;
      continue;
    }
    uint32_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (b0 < 0xC0 || b0 >= 0xF8) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + need > length) {
      // Cut short by the end of the text, as long as what is there is valid.
      bool valid = true;
      for (uint32_t k = i + 1; k < length; ++k) valid = valid && continuation(k);
      if (valid) {
        units.push_back(u'?');
        break;
      }
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool valid = true;
    for (uint32_t k = 1; k < need; ++k) valid = valid && continuation(i + k);
    if (!valid) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (need == 2) {
      units.push_back(static_cast<uint16_t>(((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
    } else if (need == 3) {
      units.push_back(static_cast<uint16_t>((b0 << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
    } else {
      uint32_t point = (uint32_t{b0 & 0x07u} << 18) | (uint32_t{bytes[i + 1] & 0x3Fu} << 12) |
                       (uint32_t{bytes[i + 2] & 0x3Fu} << 6) | (bytes[i + 3] & 0x3Fu);
      if (point < 0x10000 || point > 0x10FFFF) {
        units.push_back(0xFFFD);
      } else {
        point -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (point >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (point & 0x3FF)));
      }
    }
    i += need;
  }
}

int sizeClass(uint64_t value) { return value < 256 ? 1 : value < 65536 ? 2 : 4; }

// Collects the list's bytes in memory and hands them to the stream at once:
// a stream write per byte made the writer the main cost of every message the
// service sends.
class Emitter {
 public:
  Emitter() { out_.reserve(512); }

  bool ok() const { return ok_; }
  uint32_t position() const { return static_cast<uint32_t>(out_.size()); }

  void bytes(const void* data, size_t count) {
    if (!ok_) return;
    if (count > UINT32_MAX - out_.size()) {
      ok_ = false;
      return;
    }
    const auto* first = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), first, first + count);
  }
  void byte(uint8_t value) {
    if (ok_) out_.push_back(value);
  }
  void bigEndian(uint64_t value, int width) {
    uint8_t out[8];
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    bytes(out, static_cast<size_t>(width));
  }
  // Writes what was collected; false when the stream refuses it.
  bool flushTo(MemoryStream& stream) {
    if (!ok_) return false;
    return stream.write(out_.data(), static_cast<uint32_t>(out_.size()), nullptr);
  }
  // A marker with its count in the low nibble, or 0xF and an integer object.
  void marker(uint8_t kind, uint64_t count) {
    if (count < 15) {
      byte(static_cast<uint8_t>(kind | count));
      return;
    }
    byte(static_cast<uint8_t>(kind | 0x0F));
    int width = sizeClass(count);
    byte(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : 2)));
    bigEndian(count, width);
  }

 private:
  std::vector<uint8_t> out_;
  bool ok_ = true;
};

void emitObject(Emitter& out, const OutObject& object, int refSize, std::vector<uint16_t>& units) {
  switch (object.kind) {
    case ObjectKind::Dict:
      out.marker(0xD0, object.keys.size());
      for (uint32_t ref : object.keys) out.bigEndian(ref, refSize);
      for (uint32_t ref : object.values) out.bigEndian(ref, refSize);
      return;
    case ObjectKind::Array:
      out.marker(0xA0, object.keys.size());
      for (uint32_t ref : object.keys) out.bigEndian(ref, refSize);
      return;
    case ObjectKind::Bool: {
      bool truth = false;
      readBool__value(object.value, &truth);
      out.byte(truth ? 0x09 : 0x08);
      return;
    }
    case ObjectKind::String:
      if (isAscii(object.text, object.textLength)) {
        out.marker(0x50, object.textLength);
        out.bytes(object.text, object.textLength);
      } else {
        units.clear();
        utf8ToUtf16(object.text, object.textLength, units);
        out.marker(0x60, units.size());
        for (uint16_t unit : units) out.bigEndian(unit, 2);
      }
      return;
    case ObjectKind::Number: {
      const Value* value = object.value;
      uint64_t raw = 0;
      uint32_t size = std::min<uint32_t>(value->payloadSize, 8);
      std::memcpy(&raw, value->payload, size);
      if (value->type == ValueType::Real) {
        out.byte(size == 4 ? 0x22 : 0x23);
        out.bigEndian(raw, size == 4 ? 4 : 8);
        return;
      }
      int width = size == 1 ? 1 : size == 2 ? 2 : size == 4 ? 4 : 8;
      out.byte(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
      out.bigEndian(raw, width);
      return;
    }
  }
}

}  // namespace

bool writeDocument__bplist(const Value* dict, ByteBuffer* buffer, ErrorState* state) {
  if (dict == nullptr || dict->type != ValueType::Dict) {
    setCode__cause(state, kErrorMisuse);
    return false;
  }
  buffer->length = 0;
  MemoryStream stream(std::move(*buffer));
  bool ok = false;
  try {
    Flattener flattener(state);
    if (flattener.flattenTop(dict)) {
      const std::vector<OutObject>& objects = flattener.objects;
      int refSize = sizeClass(objects.size());
      Emitter out;
      out.bytes("bplist00", 8);
      std::vector<uint32_t> offsets;
      offsets.reserve(objects.size());
      std::vector<uint16_t> units;
      for (const OutObject& object : objects) {
        offsets.push_back(out.position());
        emitObject(out, object, refSize, units);
      }
      uint32_t tableOffset = out.position();
      int offsetSize = sizeClass(tableOffset);
      for (uint32_t offset : offsets) out.bigEndian(offset, offsetSize);
      const uint8_t zeros[6] = {};
      out.bytes(zeros, sizeof zeros);
      out.byte(static_cast<uint8_t>(offsetSize));
      out.byte(static_cast<uint8_t>(refSize));
      out.bigEndian(objects.size(), 8);
      out.bigEndian(0, 8);
      out.bigEndian(tableOffset, 8);
      ok = out.flushTo(stream);
      if (!ok) {
        if (stream.error().failed())
          moveState__cause(state, &stream.error());
        else
          setCode__cause(state, kErrorNoMemory);
      }
    }
  } catch (const std::bad_alloc&) {
    setCode__cause(state, kErrorNoMemory);
    ok = false;
  }
  *buffer = stream.takeBuffer();
  return ok;
}

}  // namespace qx
