// The property-list writer: flattens a dictionary into the object order and
// widths that the peer programs expect, then writes it through a memory
// stream over the caller's buffer.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/bplist/bplist.h"
#include "common/bplist/bplist_emit.h"
#include "common/error/library_flavour.h"
#include "common/stream/memory_stream.h"

namespace qx {

namespace {

using bplist_emit::Emitter;
using bplist_emit::sizeClass;

constexpr size_t kMaxContainers = 128;

enum class ObjectKind { Dict, Array, Number, Bool, String };

// An object's position in Flattener::objects is the number by which others refer to it. The
// pointers borrow from the source dictionary, which must stay unchanged until emitObject has run.
struct OutObject {
  ObjectKind kind;
  const Value* value;      // scalars and containers
  const char* text;        // strings (values and keys)
  uint32_t textLength;
  std::vector<uint32_t> keys;  // dictionaries: key references; arrays: elements
  std::vector<uint32_t> values;
};

// Values of other types are left out of the document without an error. This filter also lets
// addObject treat whatever is not a container, string or bool as a number.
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

// Numbers the tree depth first. A dictionary's value is added before its key, and the contents of
// a nested container follow that key. With {a: 1, b: {c: 2}} visited in that order, the top is
// object 0, the number 1 is object 1, "a" 2, the inner dictionary 3, "b" 4, the number 2 is object
// 5 and "c" 6.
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
        // Refuses a container met before, whether two parents share it or it contains itself; a
        // cycle would otherwise be followed until the count limit below.
        if (std::find(basket_.begin(), basket_.end(), value) != basket_.end()) {
          failWrite(state_, "Some frame is referenced more then one time.");
          return false;
        }
        // The top container counts too, so 128 are accepted and the 129th fails. This also bounds
        // the recursion of addContents.
        if (basket_.size() >= kMaxContainers) {
          failWrite(state_, "Too many basket frames.");
          return false;
        }
        basket_.push_back(value);
        // Arrays are values of type Dict as well, so both kinds pass the two checks above.
        object.kind = isArray__value(value) ? ObjectKind::Array : ObjectKind::Dict;
        break;
      case ValueType::String:
        object.kind = ObjectKind::String;
        object.text = static_cast<const char*>(value->payload);
        // Leaves out the last payload byte: 6 bytes give a text of 5. The payload must hold at
        // least one byte, as the length is unsigned.
        object.textLength = value->payloadSize - 1;
        break;
      case ValueType::Bool: object.kind = ObjectKind::Bool; break;
      default: object.kind = ObjectKind::Number; break;
    }
    *outIndex = static_cast<uint32_t>(objects.size());
    objects.push_back(std::move(object));
    return true;
  }

  // Gives each key an object of its own, even when another dictionary has a key with the same
  // text.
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
        // A skipped element leaves no gap: if the second of three cannot be written, the third
        // takes the second place.
        if (!isWritable(element)) continue;
        uint32_t elementIndex;
        if (!addObject(element, &elementIndex)) return false;
        // Looks the object up by index again, because addObject may have moved the vector's
        // storage and a reference kept across that call would dangle.
        objects[index].keys.push_back(elementIndex);
        if (element->type == ValueType::Dict && !addContents(elementIndex, element)) return false;
      }
      return true;
    }
    bool ok = true;
    forEachEntry(container, [&](DictEntry* entry) {
      if (entry->key == nullptr || !isWritable(entry->value)) return true;
      uint32_t valueIndex;
      // The callback's result goes to forEachEntry, so the failure is also kept in ok for the
      // return below.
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

void emitObject(Emitter& out, const OutObject& object, int refSize, std::vector<uint16_t>& units) {
  switch (object.kind) {
    case ObjectKind::Dict:
      out.marker(0xD0, object.keys.size());
      // All key references come before all value references. Pair i is keys[i] with values[i],
      // which holds because addContents extends both lists together.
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
      out.string(object.text, object.textLength, units);
      return;
    case ObjectKind::Number: {
      const Value* value = object.value;
      uint64_t raw = 0;
      // Copies at most 8 bytes into a zeroed word, so on a little-endian host a shorter payload
      // fills the low bytes and the rest stay zero.
      uint32_t size = std::min<uint32_t>(value->payloadSize, 8);
      std::memcpy(&raw, value->payload, size);
      if (value->type == ValueType::Real) {
        out.byte(size == 4 ? 0x22 : 0x23);
        out.bigEndian(raw, size == 4 ? 4 : 8);
        return;
      }
      // Any width other than 1, 2 or 4 is written as 8 bytes, so a 3-byte payload becomes an
      // 8-byte integer.
      out.integer(raw, size == 1 ? 1 : size == 2 ? 2 : size == 4 ? 4 : 8);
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
  // The stream holds the caller's buffer from here until takeBuffer puts it back, which also
  // happens after a failed flattening or a bad_alloc.
  MemoryStream stream(std::move(*buffer));
  bool ok = false;
  try {
    Flattener flattener(state);
    if (flattener.flattenTop(dict)) {
      const std::vector<OutObject>& objects = flattener.objects;
      // The width of a reference depends on the number of objects, so flattening must be finished
      // before the first object is emitted.
      int refSize = sizeClass(objects.size());
      std::vector<uint8_t> collected;
      collected.reserve(512);
      Emitter out(collected);
      out.header();
      std::vector<uint32_t> offsets;
      offsets.reserve(objects.size());
      std::vector<uint16_t> units;
      for (const OutObject& object : objects) {
        // Taken before the object is emitted, so that entry i is where object i starts.
        offsets.push_back(out.position());
        emitObject(out, object, refSize, units);
      }
      out.trailer(offsets, refSize);
      // The document is gathered in full and written in one call, so a failed emitter puts nothing
      // into the stream. If the stream reports no error of its own, the state gets kErrorNoMemory.
      ok = out.ok() && stream.write(collected.data(), static_cast<uint32_t>(collected.size()), nullptr);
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
