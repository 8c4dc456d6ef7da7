#include "deepscan/carvers/text_end.h"

#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include "common/byte_order.h"

namespace qx {

namespace {

bool IsXmlNameStart(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

constexpr std::string_view kCdataOpening = "CDATA[";
constexpr std::string_view kHtmlEnd = "</html>";
constexpr std::string_view kRsaKeyEnd = "-----END RSA PRIVATE KEY-----";

}  // namespace

std::optional<uint64_t> DosEpsLength(const uint8_t* header) {
  if (std::memcmp(header, kDosEpsMagic.data(), kDosEpsMagic.size()) != 0) return std::nullopt;
  const uint64_t psOffset = LoadLe32(header + 4);
  const uint64_t psLength = LoadLe32(header + 8);
  if (psOffset < kDosEpsHeaderSize || psLength < 4) return std::nullopt;
  uint64_t end = psOffset + psLength;
  for (size_t section : {size_t{12}, size_t{20}}) {  // the metafile, then the TIFF
    const uint64_t offset = LoadLe32(header + section);
    const uint64_t sectionLength = LoadLe32(header + section + 4);
    if (sectionLength == 0) continue;  // no such preview; its offset says nothing
    if (offset < kDosEpsHeaderSize) return std::nullopt;
    end = std::max(end, offset + sectionLength);
  }
  return end;
}

std::optional<size_t> TextEnd::FeedDosEps(const uint8_t* bytes, size_t length, size_t& i) {
  if (opening_ == Opening::kDosHeader) {
    const size_t copied = std::min(kDosEpsHeaderSize - dosHeaderHave_, length - i);
    std::memcpy(dosHeader_ + dosHeaderHave_, bytes + i, copied);
    dosHeaderHave_ += copied;
    i += copied;
    if (dosHeaderHave_ < kDosEpsHeaderSize) return std::nullopt;
    const std::optional<uint64_t> total = DosEpsLength(dosHeader_);
    // The probe starts no carve on such a header; a damaged saved scan may
    // still bring one: the file is the header alone.
    if (!total) return i;
    dosLeft_ = *total - kDosEpsHeaderSize;
    opening_ = Opening::kDosBody;
  }
  const size_t counted = static_cast<size_t>(std::min<uint64_t>(dosLeft_, length - i));
  dosLeft_ -= counted;
  i += counted;
  if (dosLeft_ == 0) return i;
  return std::nullopt;
}

std::optional<size_t> TextEnd::Feed(const uint8_t* bytes, size_t length) {
  if (format_ == Format::kNone) {
    const void* zero = std::memchr(bytes, 0, length);
    if (zero == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
  }
  size_t i = 0;
  if (format_ == Format::kPostScript && opening_ != Opening::kText) {
    if (length == 0) return std::nullopt;
    if (opening_ == Opening::kUnknown)
      opening_ = bytes[0] == static_cast<uint8_t>(kDosEpsMagic[0]) ? Opening::kDosHeader : Opening::kText;
    if (opening_ != Opening::kText) return FeedDosEps(bytes, length, i);
  }
  for (; i < length; ++i) {
    if (binaryLeft_ > 0 && !binaryAfterCr_) {
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(binaryLeft_, length - i));
      binaryLeft_ -= taken;
      i += taken - 1;
      continue;
    }
    const uint8_t c = bytes[i];
    if (binaryAfterCr_) {
      // After a CR line end the data begins with this byte unless it is the
      // LF of a CR LF.
      binaryAfterCr_ = false;
      if (c != '\n') --binaryLeft_;
      continue;
    }
    // Outside the reach of a binary document's last comment line its zero
    // bytes are no data it holds.
    if (c == 0 && (!binaryDocument_ || taken_ + i - lastCommentAt_ > kBinaryDocumentReach)) return i;
    if (afterMark_ == 1) {
      if (c == '\n') return i + 1;
      if (c == '\r') {
        afterMark_ = 2;
        continue;
      }
      return i;
    }
    if (afterMark_ == 2) return c == '\n' ? i + 1 : i;
    bool mark = false;
    switch (format_) {
      case Format::kXml:
        mark = StepXml(c);
        break;
      case Format::kHtml:
        mark = StepHtml(c);
        break;
      case Format::kRtf:
        mark = StepRtf(c);
        break;
      case Format::kPostScript:
        here_ = taken_ + i;
        mark = StepLines(c);
        break;
      case Format::kDxf:
      case Format::kRsaKey:
        mark = StepLines(c);
        break;
      case Format::kNone:
        break;
    }
    if (mark) afterMark_ = 1;
  }
  taken_ += length;
  return std::nullopt;
}

bool TextEnd::StepXml(uint8_t c) {
  switch (xml_) {
    case Xml::kText:
      if (c == '<') xml_ = Xml::kLt;
      return false;
    case Xml::kLt:
      if (c == '?') {
        xml_ = Xml::kPi;
        matched_ = 0;
      } else if (c == '!') {
        xml_ = Xml::kBang;
      } else if (c == '/') {
        xml_ = Xml::kEndTag;
      } else if (IsXmlNameStart(c)) {
        xml_ = Xml::kStartTag;
        slash_ = false;
      } else if (c != '<') {
        xml_ = Xml::kText;  // a stray '<' in text
      }
      return false;
    case Xml::kStartTag:
      if (c == '"' || c == '\'') {
        quote_ = c;
        xml_ = Xml::kAttribute;
        slash_ = false;
      } else if (c == '>') {
        xml_ = Xml::kText;
        if (slash_) {
          slash_ = false;
          return depth_ == 0;  // an empty root element is the whole document
        }
        ++depth_;
      } else {
        slash_ = c == '/';
      }
      return false;
    case Xml::kAttribute:
      if (c == quote_) xml_ = Xml::kStartTag;
      return false;
    case Xml::kEndTag:
      if (c != '>') return false;
      xml_ = Xml::kText;
      if (depth_ == 0) return false;  // a stray end tag before the root
      return --depth_ == 0;
    case Xml::kPi:
      if (c == '>' && matched_ == 1) xml_ = Xml::kText;
      matched_ = c == '?' ? 1 : 0;
      return false;
    case Xml::kBang:
      if (c == '-') {
        xml_ = Xml::kBangDash;
      } else if (c == '[') {
        xml_ = Xml::kCdataOpen;
        matched_ = 0;
      } else {
        EnterDeclaration(c);
      }
      return false;
    case Xml::kBangDash:
      if (c == '-') {
        xml_ = Xml::kComment;
        matched_ = 0;
      } else {
        EnterDeclaration(c);
      }
      return false;
    case Xml::kComment:
    case Xml::kCdata: {
      // "-->" ends a comment, "]]>" a CDATA section; longer runs of the dash
      // or bracket still end at the '>'.
      const uint8_t closing = xml_ == Xml::kComment ? '-' : ']';
      if (c == closing) {
        if (matched_ < 2) ++matched_;
      } else if (c == '>' && matched_ == 2) {
        xml_ = Xml::kText;
      } else {
        matched_ = 0;
      }
      return false;
    }
    case Xml::kCdataOpen:
      if (c == static_cast<uint8_t>(kCdataOpening[matched_])) {
        if (++matched_ == kCdataOpening.size()) {
          xml_ = Xml::kCdata;
          matched_ = 0;
        }
      } else {
        EnterDeclaration(c);
      }
      return false;
    case Xml::kDeclaration:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '[') {
        ++bracketDepth_;
      } else if (c == ']') {
        if (bracketDepth_ > 0) --bracketDepth_;
      } else if (c == '>' && bracketDepth_ == 0) {
        xml_ = Xml::kText;
      }
      return false;
  }
  return false;
}

// "<!" followed by what is no comment and no CDATA section: a declaration
// (DOCTYPE, ENTITY, a conditional section), whose byte `c` is read as the
// declaration's own, so that a quote or bracket there counts and a '>' ends it.
void TextEnd::EnterDeclaration(uint8_t c) {
  xml_ = Xml::kDeclaration;
  bracketDepth_ = 0;
  quote_ = 0;
  StepXml(c);
}

bool TextEnd::StepHtml(uint8_t c) {
  const uint8_t lower = Lower(c);
  if (lower == static_cast<uint8_t>(kHtmlEnd[htmlMatched_])) {
    if (++htmlMatched_ == kHtmlEnd.size()) return true;
  } else {
    htmlMatched_ = lower == '<' ? 1 : 0;
  }
  return false;
}

bool TextEnd::StepRtf(uint8_t c) {
  if (escaped_) {
    escaped_ = false;
    return false;
  }
  if (c == '\\') {
    escaped_ = true;
  } else if (c == '{') {
    ++depth_;
  } else if (c == '}' && depth_ > 0) {
    return --depth_ == 0;
  }
  return false;
}

bool TextEnd::StepLines(uint8_t c) {
  if (c == '\n' && lastWasCr_) {
    lastWasCr_ = false;  // the LF of a CR LF
    return false;
  }
  if (c == '\r' || c == '\n') {
    const std::string_view line(reinterpret_cast<const char*>(line_), lineLength_ < kLineKept ? lineLength_ : kLineKept);
    if (format_ == Format::kPostScript) {
      if (line.starts_with("%%BeginData:") || line.starts_with("%%BeginBinary:")) {
        binaryLeft_ = BinaryBytesDeclared(line);
        // A CR LF line end: the LF is the first byte counted.
        if (c == '\r' && binaryLeft_ > 0) binaryAfterCr_ = true;
      } else if (line.starts_with("%%BeginDocument")) {
        ++embeddedDocuments_;
      } else if (line.starts_with("%%EndDocument") && embeddedDocuments_ > 0) {
        --embeddedDocuments_;
      } else if (line.starts_with("%%DocumentData:") && line.find("Binary") != std::string_view::npos) {
        binaryDocument_ = true;
      }
      if (line.starts_with("%%")) lastCommentAt_ = here_;
    } else if (format_ == Format::kDxf) {
      // A group code line: the code right-aligned in three columns, or bare.
      const size_t first = line.find_first_not_of(' ');
      const size_t last = line.find_last_not_of(' ');
      previousLineIsZeroCode_ =
          lineLength_ <= kLineKept && first != std::string_view::npos && first == last && line[first] == '0';
    }
    lineLength_ = 0;
    lastWasCr_ = c == '\r' && binaryLeft_ == 0;
    return false;
  }
  lastWasCr_ = false;
  if (lineLength_ < kLineKept) line_[lineLength_] = c;
  ++lineLength_;
  return LineMark();
}

// "%%BeginData: count [type [Bytes|Lines]]" declares `count` bytes of
// data after its line unless the unit is Lines; "%%BeginBinary: count" as
// many bytes. Only byte counts are skipped: hex data in lines is text.
uint64_t TextEnd::BinaryBytesDeclared(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 0;
  std::string_view rest = line.substr(colon + 1);
  const size_t digits = rest.find_first_not_of(' ');
  if (digits == std::string_view::npos) return 0;
  rest = rest.substr(digits);
  uint64_t count = 0;
  size_t used = 0;
  while (used < rest.size() && rest[used] >= '0' && rest[used] <= '9' && count < (1ull << 40)) {
    count = count * 10 + static_cast<uint64_t>(rest[used] - '0');
    ++used;
  }
  if (used == 0) return 0;
  std::string lower;
  for (char c : rest.substr(used)) lower.push_back(static_cast<char>(Lower(static_cast<uint8_t>(c))));
  if (line.starts_with("%%BeginData:") && lower.find("lines") != std::string::npos) return 0;
  if (line.starts_with("%%BeginData:") && lower.find("binary") == std::string::npos) return 0;
  return count;
}

bool TextEnd::LineMark() const {
  if (format_ == Format::kPostScript)
    return lineLength_ == 5 && embeddedDocuments_ == 0 && std::memcmp(line_, "%%EOF", 5) == 0;
  if (format_ == Format::kRsaKey)
    return lineLength_ == kRsaKeyEnd.size() && std::memcmp(line_, kRsaKeyEnd.data(), kRsaKeyEnd.size()) == 0;
  return lineLength_ == 3 && previousLineIsZeroCode_ && std::memcmp(line_, "EOF", 3) == 0;
}

}  // namespace qx
