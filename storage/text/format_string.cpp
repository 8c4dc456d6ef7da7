/*
 * Formats typed arguments into UTF-16 text under a printf-style format. The ToArg overloads turn
 * each argument into a FormatArg; FormatStringArgs then walks the format once, rebuilds each
 * directive in ASCII and picks the output by the conversion letter and the type the argument
 * really has. Numbers go through the C library in FormatNumber, texts through PadText, which
 * applies width and precision itself. The type stored in the argument, not the format, decides
 * what is passed to snprintf.
 */
#include "storage/text/format_string.h"

#include <cstdio>

#include "platform/text/text_codec.h"

namespace qx {
namespace format_detail {
// The argument owns a copy of the text, so it does not depend on the caller's buffer.
FormatArg ToArg(std::u16string_view text) { return std::u16string(text); }
FormatArg ToArg(std::string_view utf8) { return Utf8ToUtf16(utf8); }
}  // namespace format_detail

namespace {

// Formats one number with the C library; the directive holds only printf flags,
// digits, '.', and the conversion letter, all ASCII.
template <class T>
std::u16string FormatNumber(const std::string& directive, T value) {
  // Most numbers fit here, but a width may reach 4096 and "%f" of 1e308 alone has 309 digits
  // before the point. The value's C type must match the directive's length letters, which is why
  // callers cast to long long or unsigned long long.
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer)
    return AsciiToUtf16(std::string_view(buffer, static_cast<size_t>(n)));
  // snprintf returned the full length without the terminating NUL, so the second pass needs one
  // unit more, which the resize then removes.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return AsciiToUtf16(big);
}

// Cuts before it pads, as printf does: "%-6.3s" with "abcdef" gives "abc" and three blanks.
// Lengths count UTF-16 units, and a negative precision means no cut.
std::u16string PadText(std::u16string text, bool leftAlign, long width, long precision) {
  if (precision >= 0 && text.size() > static_cast<size_t>(precision))
    text.resize(static_cast<size_t>(precision));
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    std::u16string pad(static_cast<size_t>(width) - text.size(), u' ');
    text = leftAlign ? text + pad : pad + text;
  }
  return text;
}

std::u16string ArgAsText(const FormatArg& arg) {
  if (auto* text = std::get_if<std::u16string>(&arg)) return *text;
  if (auto* i = std::get_if<int64_t>(&arg)) return AsciiToUtf16(std::to_string(*i));
  if (auto* u = std::get_if<uint64_t>(&arg)) return AsciiToUtf16(std::to_string(*u));
  return FormatNumber("%g", std::get<double>(arg));
}

}  // namespace

std::u16string FormatStringArgs(std::u16string_view format, const std::vector<FormatArg>& args) {
  std::u16string out;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char16_t c = format[i++];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // Flags, width, precision: kept as ASCII for the C library; widths are
    // capped so that a hostile format cannot ask for gigabytes of padding.
    std::string directive = "%";
    bool leftAlign = false;
    // A leading 0 is taken here as a flag, so "%05d" leaves 5 for the width.
    while (i < format.size() && std::u16string_view(u"-+ #0").find(format[i]) != std::u16string_view::npos) {
      if (format[i] == u'-') leftAlign = true;
      directive.push_back(static_cast<char>(format[i++]));
    }
    // Leaves -1 when there are no digits, which differs from a written 0. Capping after every
    // digit also prevents overflow: "99999" goes 9, 99, 999, 4096, 4096.
    auto readNumber = [&](long& value) {
      value = -1;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        value = (value < 0 ? 0 : value) * 10 + (format[i++] - u'0');
        if (value > 4096) value = 4096;
      }
    };
    long width, precision = -1;
    readNumber(width);
    if (width >= 0) directive += std::to_string(width);
    if (i < format.size() && format[i] == u'.') {
      ++i;
      readNumber(precision);
      // A lone dot means precision 0, as in printf.
      if (precision < 0) precision = 0;
      directive += "." + std::to_string(precision);
    }
    // Length letters (l, ll, h, hh, z, j, t, L, I, I32, I64) carry nothing here.
    while (i < format.size() &&
           std::u16string_view(u"lhzjtLI3264").find(format[i]) != std::u16string_view::npos)
      ++i;
    // A directive cut off by the end of the format prints nothing: "50%" gives "50".
    if (i >= format.size()) break;
    const char16_t conversion = format[i++];
    const FormatArg* arg = next < args.size() ? &args[next++] : nullptr;
    if (!arg) continue;

    switch (conversion) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const char letter = static_cast<char>(conversion);
        // Values are widened to 64 bits, so -1 under %x prints sixteen f's.
        if (auto* s = std::get_if<int64_t>(arg)) {
          out += letter == 'd' || letter == 'i'
                     ? FormatNumber(directive + "lld", static_cast<long long>(*s))
                     : FormatNumber(directive + "ll" + letter, static_cast<unsigned long long>(*s));
        } else if (auto* u = std::get_if<uint64_t>(arg)) {
          // An unsigned value under %d prints with 'u', so one above the int64_t range does not
          // turn negative.
          out += FormatNumber(directive + "ll" + (letter == 'i' || letter == 'd' ? 'u' : letter),
                              static_cast<unsigned long long>(*u));
        } else if (auto* d = std::get_if<double>(arg)) {
          out += FormatNumber(directive + ".0f", *d);
        } else {
          // Precision is withheld because for integers it means a digit count, not a cut of the
          // text.
          out += PadText(ArgAsText(*arg), leftAlign, width, -1);
        }
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G': {
        double value;
        if (auto* d = std::get_if<double>(arg))
          value = *d;
        else if (auto* s = std::get_if<int64_t>(arg))
          value = static_cast<double>(*s);
        else if (auto* u = std::get_if<uint64_t>(arg))
          value = static_cast<double>(*u);
        else {
          out += PadText(ArgAsText(*arg), leftAlign, width, -1);
          break;
        }
        out += FormatNumber(directive + static_cast<char>(conversion), value);
        break;
      }
      case u'c': {
        std::u16string one;
        // ToArg sorts by signedness, so a char16_t arrives as uint64_t and needs the second
        // branch.
        if (auto* s = std::get_if<int64_t>(arg))
          one.push_back(static_cast<char16_t>(*s));
        else if (auto* u = std::get_if<uint64_t>(arg))
          one.push_back(static_cast<char16_t>(*u));
        else
          one = ArgAsText(*arg).substr(0, 1);
        out += PadText(one, leftAlign, width, -1);
        break;
      }
      case u's':
      case u'S':
        out += PadText(ArgAsText(*arg), leftAlign, width, precision);
        break;
      default:
        // An unknown conversion consumes its argument and prints nothing.
        break;
    }
  }
  return out;
}

}  // namespace qx
