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
//   %%BeginData or %%BeginBinary line counts may hold zero bytes, and so may
//   a document whose comments declare "%%DocumentData: Binary" (raw image
//   data written straight after its operator) up to its %%EOF, as long as
//   a "%%" comment line comes at least every kBinaryDocumentReach bytes;
//   past that its zero bytes end it again, so that a damaged one does not
//   hold the one text carve of a scan for the rest of the disk;
// - encapsulated PostScript with the binary header of DOS EPS files (magic
//   C5 D0 D3 C6, then the offsets and lengths of its PostScript, metafile
//   and TIFF sections): the end of its last section, whatever bytes the
//   sections hold;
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

// The binary header that opens a DOS EPS file: the magic C5 D0 D3 C6, then
// little-endian 32-bit offsets and lengths of the PostScript, metafile and
// TIFF sections, then a 16-bit checksum.
constexpr size_t kDosEpsHeaderSize = 30;
constexpr std::string_view kDosEpsMagic = "\xC5\xD0\xD3\xC6";

// The length of the file a DOS EPS header opens (the end of its last
// section), or nothing when these 30 bytes are no such header: a PostScript
// section of at least "%!PS" after the header, and a preview section either
// absent (length 0) or after the header too.
std::optional<uint64_t> DosEpsLength(const uint8_t* header);

class TextEnd {
 public:
  enum class Format : uint8_t { kNone, kXml, kHtml, kRtf, kPostScript, kDxf, kRsaKey };

  // Bytes of raw data a document declaring binary data may hold between two
  // of its "%%" comment lines before a zero byte ends it again.
  static constexpr uint64_t kBinaryDocumentReach = uint64_t{64} << 20;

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
  // "%%DocumentData: Binary": zero bytes are data, within the reach of the
  // last "%%" line (which ended at byte lastCommentAt_ of the file).
  bool binaryDocument_ = false;
  uint64_t lastCommentAt_ = 0;
  // Bytes of the file taken before the current Feed; the current byte's
  // place while a line is looked at.
  uint64_t taken_ = 0;
  uint64_t here_ = 0;

  // How a PostScript file opens: not known before its first byte; as text;
  // with a DOS EPS header (being read, then counted down to its end).
  enum class Opening : uint8_t { kUnknown, kText, kDosHeader, kDosBody };
  Opening opening_ = Opening::kUnknown;
  uint8_t dosHeader_[kDosEpsHeaderSize] = {};
  size_t dosHeaderHave_ = 0;
  uint64_t dosLeft_ = 0;
  // Takes the bytes of a DOS EPS file; sets `i` past those taken.
  std::optional<size_t> FeedDosEps(const uint8_t* bytes, size_t length, size_t& i);
};

}  // namespace qx
