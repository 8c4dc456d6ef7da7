// TextEnd: where a text file ends by its own format, read as a stream of
// blocks. A text carve otherwise runs to the first zero byte, which on a disk
// is rarely right after the file: the bytes of whatever lay there before run
// on, and a parser refuses the file ("junk after document element"). Kinds
// whose format marks its end:
// - XML documents (every XML kind): the end tag that closes the root element,
//   found by following tags, comments, processing instructions, CDATA
//   sections, declarations and quoted attribute values;
// - web pages: "</html>", in any letter case;
// - rich text: the brace that closes the outer group (escaped braces and
//   backslashes do not count);
// - PostScript: a "%%EOF" line outside embedded documents
//   (%%BeginDocument ... %%EndDocument); the binary data that a
//   %%BeginData or %%BeginBinary line counts may hold zero bytes;
// - DXF drawings: the "EOF" line after a group code 0;
// - RSA private keys in PEM form: the "-----END RSA PRIVATE KEY-----" line.
// The file ends after the mark and the one line end (CR LF, LF or CR) that
// follows it. A kind without a mark keeps the zero-byte end.
//
// The state is a few bytes and is not saved with a scan: a loaded carve
// feeds its bytes so far through a new tracker (the same bytes give the same
// state). Not thread-safe: carving thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

class TextEnd {
 public:
  enum class Format : uint8_t { kNone, kXml, kHtml, kRtf, kPostScript, kDxf, kRsaKey };

  explicit TextEnd(Format format = Format::kNone) : format_(format) {}

  Format format() const { return format_; }

  // Takes the next `length` bytes of the file. Returns how many of them
  // belong to the file when it ends within them (at its mark, or before a
  // zero byte outside declared binary data), else nothing and waits for more.
  std::optional<size_t> Feed(const uint8_t* bytes, size_t length);

 private:
  // Whether the mark ends with byte `c`; a false leaves the state ready for
  // the next byte.
  bool StepXml(uint8_t c);
  void EnterDeclaration(uint8_t c);
  bool StepHtml(uint8_t c);
  bool StepRtf(uint8_t c);
  // The line formats look at each line's first bytes.
  bool StepLines(uint8_t c);
  bool LineMark() const;

  enum class Xml : uint8_t {
    kText,
    kLt,          // after '<'
    kStartTag,    // in a start tag, outside attribute values
    kAttribute,   // in a quoted attribute value
    kEndTag,      // in an end tag
    kPi,          // in a processing instruction
    kBang,        // after "<!"
    kBangDash,    // after "<!-"
    kComment,
    kCdataOpen,   // after "<![", matching "CDATA["
    kCdata,
    kDeclaration  // <!DOCTYPE ...>, <!ENTITY ...> with an internal subset
  };

  Format format_;
  // After the mark: 1 while a line end may follow, 2 after its CR.
  uint8_t afterMark_ = 0;

  // XML and rich text.
  Xml xml_ = Xml::kText;
  uint8_t quote_ = 0;
  uint8_t matched_ = 0;  // bytes of the closing sequence (or "CDATA[") seen
  bool slash_ = false;   // '/' right before '>' in a start tag
  uint32_t bracketDepth_ = 0;
  uint64_t depth_ = 0;
  bool escaped_ = false;

  // Web pages: bytes of "</html>" matched.
  uint8_t htmlMatched_ = 0;

  // Line formats: the current line's first bytes.
  static constexpr size_t kLineKept = 64;
  uint8_t line_[kLineKept] = {};
  size_t lineLength_ = 0;
  bool lastWasCr_ = false;
  bool previousLineIsZeroCode_ = false;
  uint32_t embeddedDocuments_ = 0;
  // PostScript data whose byte count a %%BeginData or %%BeginBinary line
  // gave: skipped, zero bytes and all.
  uint64_t binaryLeft_ = 0;
  bool binaryAfterCr_ = false;
  static uint64_t BinaryBytesDeclared(std::string_view line);
};

}  // namespace qx
