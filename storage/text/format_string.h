// FormatString: printf-style formatting into UTF-16 text, safe for formats
// that come from the string table at run time.
//
//   FormatString(LoadUiString(11353), diskName, FormatSizeText(size));
//   FormatString(u"%d items", count);
//
// Conversions: %d %i %u %x %X %o (integers, with l/ll/h/I/I64/z length
// letters accepted and ignored), %f %F %e %E %g %G (floating point), %s %S
// (any text: std::u16string, char16_t*, std::string or char* holding UTF-8),
// %c, %%; flags, width and precision as printf ("%.2f", "%-10s", "%1024s").
// Arguments are typed values, not a va_list: a conversion without an argument
// formats as nothing and extra arguments are ignored, so a format that does
// not match its arguments can never read the wrong memory. A number given to
// %s prints in decimal, a text given to a numeric conversion prints as text.
//
// Thread-safe: pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qx {

using FormatArg = std::variant<int64_t, uint64_t, double, std::u16string>;

std::u16string FormatStringArgs(std::u16string_view format, const std::vector<FormatArg>& args);

namespace format_detail {
FormatArg ToArg(std::u16string_view text);
FormatArg ToArg(std::string_view utf8);
inline FormatArg ToArg(const std::u16string& text) { return ToArg(std::u16string_view(text)); }
inline FormatArg ToArg(const char16_t* text) { return ToArg(std::u16string_view(text ? text : u"")); }
inline FormatArg ToArg(const std::string& text) { return ToArg(std::string_view(text)); }
inline FormatArg ToArg(const char* text) { return ToArg(std::string_view(text ? text : "")); }
template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> FormatArg ToArg(T value) {
  if constexpr (std::is_enum_v<T>)
    return ToArg(static_cast<std::underlying_type_t<T>>(value));
  else if constexpr (std::is_floating_point_v<T>)
    return static_cast<double>(value);
  else if constexpr (std::is_signed_v<T>)
    return static_cast<int64_t>(value);
  else
    return static_cast<uint64_t>(value);
}
}  // namespace format_detail

template <class... Args>
std::u16string FormatString(std::u16string_view format, const Args&... args) {
  return FormatStringArgs(format, std::vector<FormatArg>{format_detail::ToArg(args)...});
}

}  // namespace qx
