// Text conversion between the encodings the engine meets on disk and in saved
// scans, and the UTF-16 text the model keeps (std::u16string).
//
// None of these depend on the process locale: the same bytes always give the
// same text. Windows-1252 is what the saved-scan format calls "the ANSI code
// page", CP866 is the OEM code page of old FAT short names.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// UTF-8 -> UTF-16. Lossless for valid UTF-8. Every ill-formed sequence
// (stray continuation byte, truncated sequence, overlong form, surrogate code
// point, value above U+10FFFF) becomes one U+FFFD per maximal invalid
// subpart, as the Unicode standard recommends.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 -> UTF-8. Lossless for valid UTF-16; an unpaired surrogate becomes
// U+FFFD (EF BF BD).
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252 -> UTF-16. Every byte maps to one code unit; the five bytes the
// code page leaves undefined (81 8D 8F 90 9D) map to the C1 control of the same
// value, as Windows itself does, so the conversion is a bijection.
std::u16string Windows1252ToUtf16(std::string_view bytes);

// UTF-16 -> Windows-1252. A code unit with no byte in the code page becomes
// `replacement` ('?' as Windows writes it).
std::string Utf16ToWindows1252(std::u16string_view text, char replacement = '?');

// CP866 (DOS Cyrillic) -> UTF-16; bytes below 0x80 are ASCII.
std::u16string Cp866ToUtf16(std::string_view bytes);

// UTF-16 -> CP866; a code unit with no byte in the code page becomes `replacement`.
std::string Utf16ToCp866(std::u16string_view text, char replacement = '?');

// ASCII-only convenience for literals and messages: widens each byte.
// Use only where the text is known to be ASCII (it treats bytes >= 0x80 as
// Latin-1).
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace qx
