// Texts that carvers take from file contents (Exif tags and the like) to name
// found files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

// Decodes UTF-8 up to the first zero byte or `length` bytes (invalid sequences
// become U+FFFD) and lower-cases the result with a fixed, locale-independent
// table (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic).
std::u16string LowerCaseUtf8Text(const uint8_t* bytes, size_t length);

}  // namespace qx
