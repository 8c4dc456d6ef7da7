// FlatDictWriter: the binary property list of a one-level dictionary of
// strings, integers, booleans and arrays of 8-byte integers, written straight from the
// caller's data.
//
// Its bytes equal those of writeDocument__bplist for the same dictionary
// built in a new document with the keys placed in the same order: strings as
// placeString__value, 4-byte integers as placeInt__value, 8-byte integers as
// placeInt64__value, booleans as placeBool__value and each array as a
// dictionary marked as an array whose
// elements are placed with placeInt64At__value. Building that dictionary costs
// an allocation per value and a key table per document, the main cost of a
// stream of small messages (a walk's notifications); this writer allocates
// nothing once its buffers have grown.
//
// Keys must be distinct. Keys and texts are referenced, not copied: they must
// stay valid until finish(). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error/error_state.h"

namespace qx {

class FlatDictWriter {
 public:
  // Starts a new dictionary (the bytes of the last one go).
  void clear();
  void addString(std::string_view key, std::string_view text);
  void addInt32(std::string_view key, int32_t value);
  void addInt64(std::string_view key, int64_t value);
  void addBool(std::string_view key, bool value);
  // An array of `count` 8-byte integers; the caller fills the answered room
  // before the next call of the writer.
  int64_t* addInt64Array(std::string_view key, size_t count);

  // Lays the dictionary out; false with code 29 when memory runs out.
  bool finish(ErrorState* state);
  // The list written by the last finish().
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  enum class Kind : uint8_t { String, Int32, Int64, Bool, Int64Array };
  struct Entry {
    Kind kind;
    std::string_view key;
    std::string_view text;  // strings
    int64_t number;         // integers
    size_t first;           // arrays: where their elements start in numbers_
    size_t count;
  };

  std::vector<Entry> entries_;
  std::vector<int64_t> numbers_;
  std::vector<uint8_t> out_;
  std::vector<uint32_t> offsets_;
  std::vector<uint16_t> units_;
};

}  // namespace qx
