// Small helpers for golden-byte tests of archive forms.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/archive/archive.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

// "01 11 27" or "011127" -> bytes; anything but hex digits is ignored.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  // -1 means that no half byte is pending. Otherwise it holds a digit of 0 to 15 that waits for
  // its partner, so separators may stand even inside a pair: "0 1" gives the one byte 01.
  int high = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    // For 'B' the lower-case form gives 'b' - 'a' + 10 = 11.
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A digit without a partner means a typing slip in the expected bytes, so the helper throws
  // instead of dropping it.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Utf16Le(std::u16string_view text) {
  Bytes out;
  for (char16_t c : text) {
    // The low byte goes first by shifting, whatever the byte order of the machine. Neither a
    // length nor a terminator is added, so callers put the string's header in front themselves.
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Store(const std::function<void(Archive&)>& write, uint32_t schema = 8) {
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  // These bytes carry no schema of their own, so a test must load with the schema it stored with.
  ar.SetObjectSchema(schema);
  write(ar);
  // Flush has to come before Take, so that what the archive still holds reaches the sink.
  ar.Flush();
  return sink.Take();
}

// Loads with `read`; returns the bytes left over.
inline uint64_t Load(const Bytes& bytes, const std::function<void(Archive&)>& read, uint32_t schema = 8) {
  MemorySource source(bytes);
  Archive ar = Archive::ForLoading(source);
  ar.SetObjectSchema(schema);
  read(ar);
  // Zero means that `read` consumed the form exactly.
  return ar.BytesLeft();
}

template <class T>
Bytes StoreObject(T& object, uint32_t schema = 8) {
  return Store([&](Archive& ar) { object.Serialize(ar); }, schema);
}

}  // namespace qx::test

#include <fstream>
#include <sstream>

namespace qx::test {

// A hand-written golden file: hex bytes, '#' comments to the end of a line.
inline Bytes HexFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  // Comments must go before Hex sees the text, since letters such as 'a' or 'e' in them would
  // count as digits. A line without '#' is kept whole, because find then gives npos.
  std::string text, line;
  while (std::getline(in, line)) text += line.substr(0, line.find('#')) + "\n";
  return Hex(text);
}

inline std::string GoldenPath(const std::string& name) {
  return std::string(QX_SOURCE_DIR) + "/tests/storage/model/golden/" + name;
}

}  // namespace qx::test

namespace qx::test {
// Each char is widened as it is, which is right for ASCII only.
inline std::u16string AsciiU16(std::string_view text) { return std::u16string(text.begin(), text.end()); }
}  // namespace qx::test
