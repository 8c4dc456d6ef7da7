// The property-list reader. Every number it takes from the data is checked
// before use: offsets and references against the object area, counts against
// the bytes left, nesting against a depth limit and the path of open
// containers (so a reference back to an ancestor cannot loop), and the total
// decoded output against a budget proportional to the input (so shared
// references cannot blow up).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/bplist/bplist.h"

namespace qx {

namespace {

constexpr char kCorrupted[] = "Binary plist is corrupted.";

// Walks the objects by recursion from the top one and hands them to the builder as it meets them.
// readTrailer() must answer true before decodeTop(), because later lookups rely on the sizes and
// the table position it has checked; corrupt() then tells whether the walk met damage.
class Decoder {
 public:
  // Needs at least 32 bytes, or end_ would wrap; readDocument__bplist refuses shorter input first.
  Decoder(const uint8_t* data, size_t size, PlistBuilder& builder)
      : data_(data), size_(size), end_(size - 32), builder_(builder) {
    // A 100-byte list may yield 1824 objects and 66336 string bytes; the fixed allowance keeps
    // tiny lists usable, and from 32640 bytes of input on the absolute object limit applies.
    objectBudget_ = std::min(8 * uint64_t{size} + 1024, kPlistMaxDecodedObjects);
    byteBudget_ = std::min(8 * uint64_t{size} + 65536, kPlistMaxDecodedBytes);
  }

  bool readTrailer() {
    const uint8_t* trailer = data_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = bigEndian(trailer + 8, 8);
    topIndex_ = bigEndian(trailer + 16, 8);
    tableOffset_ = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (objectCount_ == 0 || topIndex_ >= objectCount_) return false;
    if (tableOffset_ < 8 || tableOffset_ >= end_) return false;
    // Divides rather than multiplies, since a huge count times the offset size could wrap. With 20
    // bytes between table and trailer and 2-byte offsets, at most 10 objects pass.
    if (objectCount_ > (end_ - tableOffset_) / offsetSize_) return false;
    return true;
  }

  void decodeTop() { decode(topIndex_, "", 0, false, 0); }
  bool corrupt() const { return corrupt_; }

 private:
  static uint64_t bigEndian(const uint8_t* p, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
  }

  // Bytes [position, position + count) lie inside the object area.
  bool has(uint64_t position, uint64_t count) const {
    // The order matters: once position <= end_ holds, the subtraction cannot wrap, whereas
    // position + count could.
    return position >= 8 && position <= end_ && count <= end_ - position;
  }

  // Turns an object number into its position. The table entry can be read unchecked because
  // readTrailer() fitted objectCount_ entries before the trailer; a true answer also means the
  // marker byte at that position is readable.
  bool objectOffset(uint64_t index, uint64_t* out) {
    if (index >= objectCount_) return false;
    uint64_t offset = bigEndian(data_ + tableOffset_ + index * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= end_) return false;
    *out = offset;
    return true;
  }

  bool reference(uint64_t position, uint64_t* out) {
    if (!has(position, refSize_)) return false;
    *out = bigEndian(data_ + position, refSize_);
    return true;
  }

  // The count of a marker: the low nibble, or after 0xF an integer object of
  // 1, 2 or 4 bytes. `position` moves past it.
  bool count(uint8_t marker, uint64_t* position, uint64_t* outCount) {
    uint8_t nibble = marker & 0x0F;
    if (nibble != 0x0F) {
      *outCount = nibble;
      return true;
    }
    // For example, a string marker 0x5F followed by 0x10 0x14 has count 20, and `position` moves
    // on by 2.
    if (!has(*position, 1)) return false;
    uint8_t intMarker = data_[*position];
    int width;
    switch (intMarker) {
      case 0x10: width = 1; break;
      case 0x11: width = 2; break;
      case 0x12: width = 4; break;
      default: return false;
    }
    if (!has(*position + 1, static_cast<uint64_t>(width))) return false;
    *outCount = bigEndian(data_ + *position + 1, width);
    *position += 1 + static_cast<uint64_t>(width);
    return true;
  }

  // Both budgets are compared before either is reduced, so a refused request takes nothing.
  bool spend(uint64_t objects, uint64_t bytes) {
    if (objects > objectBudget_ || bytes > byteBudget_) return false;
    objectBudget_ -= objects;
    byteBudget_ -= bytes;
    return true;
  }

  void markCorrupt() { corrupt_ = true; }

  // UTF-16 big-endian units to UTF-8; valid surrogate pairs join into one
  // 4-byte sequence, lone halves keep their 3-byte form.
  static void utf16ToUtf8(const uint8_t* units, uint64_t count, std::string& out) {
    out.clear();
    // readString() has already charged these 3 bytes per unit to the budget, which bounds the
    // reservation.
    out.reserve(count * 3);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t unit = (uint32_t{units[2 * i]} << 8) | units[2 * i + 1];
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. A high half in
      // last place has no unit behind it to read and falls through to the 3-byte form.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
        uint32_t low = (uint32_t{units[2 * i + 2]} << 8) | units[2 * i + 3];
        if (low >= 0xDC00 && low <= 0xDFFF) {
          uint32_t point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          out.push_back(static_cast<char>(0xF0 | (point >> 18)));
          out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
          ++i;
          continue;
        }
      }
      if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
      } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      }
    }
  }

  // Reads the string object `index` into `text`; false when it is not a string.
  bool readString(uint64_t index, std::string& text, bool* isString) {
    *isString = false;
    uint64_t offset;
    if (!objectOffset(index, &offset)) return false;
    uint8_t marker = data_[offset];
    uint8_t kind = marker & 0xF0;
    // Another kind of object is no damage: the answer is true with *isString false. False means a
    // bad reference, a bad length or a spent budget.
    if (kind != 0x50 && kind != 0x60) return true;
    uint64_t position = offset + 1;
    uint64_t length;
    if (!count(marker, &position, &length)) return false;
    // No string can have more 2-byte units than half the area, so the products below stay small.
    if (kind == 0x60 && length > (end_ - 8) / 2) return false;
    uint64_t bytes = kind == 0x60 ? length * 2 : length;
    // UTF-16 units become at most 3 UTF-8 bytes each.
    uint64_t decoded = kind == 0x60 ? length * 3 : length;
    // Nothing is copied or converted until the bytes are known to be present and paid for. A
    // UTF-16 string of 100 units needs 200 bytes of input and is charged 300.
    if (!has(position, bytes) || !spend(1, decoded)) return false;
    if (kind == 0x50) text.assign(reinterpret_cast<const char*>(data_ + position), length);
    else utf16ToUtf8(data_ + position, length, text);
    *isString = true;
    return true;
  }

  // Decodes one object and, for a container, everything below it. `depth` is the number of
  // containers open around it, which equals the size of path_ on entry.
  void decode(uint64_t index, const char* name, size_t nameLength, bool inArray, int depth) {
    if (corrupt_) return;
    (void)inArray;
    uint64_t offset;
    // Charged per visit, not per object, so an array naming the same object a thousand times pays
    // a thousand times. Skipped kinds pay too.
    if (!objectOffset(index, &offset) || !spend(1, 0)) return markCorrupt();
    uint8_t marker = data_[offset];
    uint64_t position = offset + 1;
    switch (marker & 0xF0) {
      case 0x00:
        if (marker == 0x08 || marker == 0x09) builder_.addBool(name, nameLength, marker == 0x09);
        return;  // null, fill and the rest: skipped
      case 0x10: {
        int width = 1 << (marker & 0x0F);
        // Integers wider than 8 bytes are skipped, not treated as damage.
        if ((marker & 0x0F) > 3) return;
        if (!has(position, static_cast<uint64_t>(width))) return markCorrupt();
        uint64_t raw = bigEndian(data_ + position, width);
        uint8_t u8 = static_cast<uint8_t>(raw);
        uint16_t u16 = static_cast<uint16_t>(raw);
        uint32_t u32 = static_cast<uint32_t>(raw);
        // The builder reads the number in machine byte order, so it gets a variable of exactly
        // that width; pointing into `raw` would give the high bytes on a big-endian machine.
        const void* number = width == 1 ? static_cast<const void*>(&u8)
                             : width == 2 ? static_cast<const void*>(&u16)
                             : width == 4 ? static_cast<const void*>(&u32)
                                          : static_cast<const void*>(&raw);
        builder_.addNumber(name, nameLength, PlistBuilder::kInteger, number, width);
        return;
      }
      case 0x20: {
        if (marker != 0x22 && marker != 0x23) return;
        int width = marker == 0x22 ? 4 : 8;
        if (!has(position, static_cast<uint64_t>(width))) return markCorrupt();
        uint64_t raw = bigEndian(data_ + position, width);
        if (width == 4) {
          uint32_t bits = static_cast<uint32_t>(raw);
          // The bits are copied, not converted: the integer holds the IEEE pattern of the real.
          float real;
          std::memcpy(&real, &bits, 4);
          builder_.addNumber(name, nameLength, PlistBuilder::kReal, &real, 4);
        } else {
          double real;
          std::memcpy(&real, &raw, 8);
          builder_.addNumber(name, nameLength, PlistBuilder::kReal, &real, 8);
        }
        return;
      }
      case 0x50:
      case 0x60: {
        std::string text;
        bool isString;
        // Looks the object up again and charges a second object, so a string value costs two and a
        // key one.
        if (!readString(index, text, &isString)) return markCorrupt();
        builder_.addString(name, nameLength, text.data(), text.size());
        return;
      }
      case 0xA0:
      case 0xD0: {
        bool isDict = (marker & 0xF0) == 0xD0;
        uint64_t entries;
        if (!count(marker, &position, &entries)) return markCorrupt();
        uint64_t refs = isDict ? 2 : 1;
        // Bounds the entry count before it is multiplied, then checks that the whole reference
        // table is present.
        if (entries > (end_ - 8) / (refs * refSize_) || !has(position, entries * refs * refSize_))
          return markCorrupt();
        // Only open containers count, so two siblings may share one object. The depth limit keeps
        // this scan to 32 steps.
        for (uint64_t open : path_)
          if (open == index) return markCorrupt();  // a reference back to an ancestor
        // Depth starts at 0, so 32 nested containers pass and the 33rd is refused, which also
        // bounds the recursion.
        if (depth >= kPlistMaxDepth) return markCorrupt();
        path_.push_back(index);
        if (isDict) builder_.beginDict(name, nameLength);
        else builder_.beginArray(name, nameLength);
        // One string per level: the nested decode() passes this key on as a name while reading its
        // own keys into its own string.
        std::string key;
        for (uint64_t i = 0; i < entries && !corrupt_; ++i) {
          if (isDict) {
            uint64_t keyRef, valueRef;
            bool isString = false;
            // All key references come first, then all values. With 3 entries and 2-byte
            // references, the second value's reference lies 8 bytes in.
            if (!reference(position + i * refSize_, &keyRef) ||
                !reference(position + (entries + i) * refSize_, &valueRef) || !readString(keyRef, key, &isString)) {
              markCorrupt();
              break;
            }
            // The value is not visited, so it is neither checked nor charged.
            if (!isString) continue;  // an entry without a text key has no name: skipped
            decode(valueRef, key.data(), key.size(), false, depth + 1);
          } else {
            uint64_t elementRef;
            if (!reference(position + i * refSize_, &elementRef)) {
              markCorrupt();
              break;
            }
            decode(elementRef, "", 0, true, depth + 1);
          }
        }
        // Reached after damage inside the container as well, so the builder sees an end for the
        // begin above.
        if (isDict) builder_.endDict();
        else builder_.endArray();
        path_.pop_back();
        return;
      }
      default: return;  // dates, data, uids, sets and reserved markers: skipped
    }
  }

  const uint8_t* data_;
  size_t size_;
  uint64_t end_;  // the trailer starts here
  PlistBuilder& builder_;
  uint8_t offsetSize_ = 0, refSize_ = 0;
  uint64_t objectCount_ = 0, topIndex_ = 0, tableOffset_ = 0;
  uint64_t objectBudget_, byteBudget_;
  // Object numbers of the open containers, outermost first.
  std::vector<uint64_t> path_;
  // Once set it stays set, and the recursion unwinds without decoding more.
  bool corrupt_ = false;
};

// Answers 0 so that a bool function can return the call as its false. With a null state the answer
// alone reports the damage.
int corrupted(ErrorState* state) {
  if (state == nullptr) return 0;
  // Code 28 whatever the state held before; the earlier cause stays wrapped.
  setText__cause(state, kErrorMisuse, kCorrupted);
  return 0;
}

}  // namespace

bool readDocument__bplist(const void* data, size_t size, PlistBuilder& builder, ErrorState* state) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // 41 bytes are the 8-byte header, the 32-byte trailer and one byte between; testing the size
  // first also keeps memcmp inside the data.
  if (bytes == nullptr || size < 41 || size > kPlistMaxInput || std::memcmp(bytes, "bplist00", 8) != 0)
    return corrupted(state);
  // The builder's calls return nothing, so its failure shows as a change of the state. The cause
  // is compared too, since a new error may carry the code already there; an error present on entry
  // does not count.
  ErrorCode before = state ? state->code : 0;
  Cause* causeBefore = state ? state->cause : nullptr;
  try {
    Decoder decoder(bytes, size, builder);
    if (!decoder.readTrailer()) return corrupted(state);
    decoder.decodeTop();
    // The builder has already received the objects before the damage, so after false its content
    // is partial.
    if (decoder.corrupt()) return corrupted(state);
  } catch (const std::bad_alloc&) {
    setCode__cause(state, kErrorNoMemory);
    return false;
  }
  // The builder reports its own failures into the state.
  if (state && (state->code != before || state->cause != causeBefore)) return false;
  return true;
}

}  // namespace qx
