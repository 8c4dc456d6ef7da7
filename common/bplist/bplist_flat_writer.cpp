/*
 * Records a one-level dictionary as a row of entries and lays them out as a binary property list.
 * The add calls store views and numbers, with the elements of all arrays in one shared vector.
 * Because the dictionary's references come before the objects they name, finish() works out object
 * numbers by arithmetic, then notes every object's position while writing so that the offset table
 * can follow. The order of use is clear(), the adds, finish(), then bytes().
 */
#include "common/bplist/bplist_flat_writer.h"

#include <new>

#include "common/bplist/bplist_emit.h"

namespace qx {

// finish() keeps the entries, so without this call the next dictionary would repeat the earlier
// keys.
void FlatDictWriter::clear() {
  entries_.clear();
  numbers_.clear();
  out_.clear();
}

void FlatDictWriter::addString(std::string_view key, std::string_view text) {
  entries_.push_back({Kind::String, key, text, 0, 0, 0});
}

void FlatDictWriter::addInt32(std::string_view key, int32_t value) {
  entries_.push_back({Kind::Int32, key, {}, value, 0, 0});
}

void FlatDictWriter::addInt64(std::string_view key, int64_t value) {
  entries_.push_back({Kind::Int64, key, {}, value, 0, 0});
}

void FlatDictWriter::addBool(std::string_view key, bool value) {
  entries_.push_back({Kind::Bool, key, {}, value ? 1 : 0, 0, 0});
}

// Growing numbers_ may move it, which makes room answered earlier stale; the entry therefore keeps
// an index, not a pointer.
int64_t* FlatDictWriter::addInt64Array(std::string_view key, size_t count) {
  const size_t first = numbers_.size();
  numbers_.resize(first + count);
  entries_.push_back({Kind::Int64Array, key, {}, 0, first, count});
  return numbers_.data() + first;
}

// The object order of the dictionary writer: the top dictionary, then per
// entry its value, its key and, for an array, the array's elements.
bool FlatDictWriter::finish(ErrorState* state) {
  try {
    uint64_t objectCount = 1;
    for (const Entry& entry : entries_) objectCount += 2 + (entry.kind == Kind::Int64Array ? entry.count : 0);
    // Taken from the count, not the highest index: 255 objects get 1-byte references, 256 get
    // 2-byte ones.
    const int refSize = bplist_emit::sizeClass(objectCount);
    bplist_emit::Emitter out(out_);
    offsets_.clear();
    out.header();

    offsets_.push_back(out.position());
    out.marker(0xD0, entries_.size());
    uint64_t next = 1;
    // For a string, an array of two and a boolean, the values are objects 1, 3 and 7 and the keys
    // 2, 4 and 8; the array's elements are 5 and 6.
    for (const Entry& entry : entries_) {
      out.bigEndian(next + 1, refSize);  // the key, behind its value
      next += 2 + (entry.kind == Kind::Int64Array ? entry.count : 0);
    }
    next = 1;
    for (const Entry& entry : entries_) {
      out.bigEndian(next, refSize);
      next += 2 + (entry.kind == Kind::Int64Array ? entry.count : 0);
    }

    for (const Entry& entry : entries_) {
      offsets_.push_back(out.position());
      switch (entry.kind) {
        case Kind::String:
          out.string(entry.text.data(), static_cast<uint32_t>(entry.text.size()), units_);
          break;
        case Kind::Int32:
          out.integer(static_cast<uint32_t>(entry.number), 4);
          break;
        case Kind::Int64:
          out.integer(static_cast<uint64_t>(entry.number), 8);
          break;
        case Kind::Bool:
          out.byte(entry.number != 0 ? 0x09 : 0x08);
          break;
        case Kind::Int64Array: {
          out.marker(0xA0, entry.count);
          // In that example offsets_ holds four positions here, the array's own included, so the
          // elements start at 5.
          const uint64_t firstElement = offsets_.size() + 1;  // behind the array and its key
          for (size_t i = 0; i < entry.count; ++i) out.bigEndian(firstElement + i, refSize);
          break;
        }
      }
      offsets_.push_back(out.position());
      out.string(entry.key.data(), static_cast<uint32_t>(entry.key.size()), units_);
      if (entry.kind == Kind::Int64Array) {
        for (size_t i = 0; i < entry.count; ++i) {
          offsets_.push_back(out.position());
          out.integer(static_cast<uint64_t>(numbers_[entry.first + i]), 8);
        }
      }
    }
    out.trailer(offsets_, refSize);
    if (!out.ok()) {
      setCode__cause(state, kErrorNoMemory);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    setCode__cause(state, kErrorNoMemory);
    return false;
  }
}

}  // namespace qx
