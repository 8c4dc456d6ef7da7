// The text-signature carver on hand-made texts: where a text ends, which
// probes the exclusion list turns off, one text carve at a time, names taken
// from a file's text, and the saved form's five groups.
#include <gtest/gtest.h>

#include "deepscan/carvers/carve_text.h"
#include "deepscan/carvers/text_end.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

Bytes ImageWithTexts(const std::vector<std::pair<uint64_t, std::string>>& texts) {
  Bytes image = Filler(64 * 1024, 5);
  for (const auto& [block, text] : texts) {
    Plant(image, block * kBlock, text);
    Plant(image, block * kBlock + text.size(), Bytes{0});
  }
  return image;
}

std::string Fill(size_t size, char c = 'x') { return std::string(size, c); }

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A DOS EPS file: the binary header, the PostScript right after it, then a
// preview section of `preview` bytes (zero bytes, a "%%EOF" line and all)
// as the TIFF (or, with `metafile`, the metafile) section.
std::string DosEps(const std::string& postScript, const std::string& preview, bool metafile = false) {
  const uint32_t psOffset = 30;
  const uint32_t previewOffset = psOffset + static_cast<uint32_t>(postScript.size());
  const uint32_t previewLength = static_cast<uint32_t>(preview.size());
  std::string header = "\xC5\xD0\xD3\xC6" + Le32(psOffset) + Le32(static_cast<uint32_t>(postScript.size()));
  header += metafile ? Le32(previewOffset) + Le32(previewLength) + Le32(0) + Le32(0)
                     : Le32(0) + Le32(0) + Le32(previewOffset) + Le32(previewLength);
  header += "\xFF\xFF";
  return header + postScript + preview;
}

const std::string kPreview = std::string("II*\0\x08\0\0\0\n%%EOF\n\0\0\x01", 17);

// Where TextEnd says a file ends when `text` is followed by random-looking
// bytes ("#junk\x01"), fed in pieces of `piece` bytes; 0 when it never ends.
size_t EndOf(TextEnd::Format format, const std::string& text, size_t piece) {
  const std::string all = text + "#junk\x01" + std::string(3, '\0');
  TextEnd end(format);
  for (size_t at = 0; at < all.size(); at += piece) {
    const size_t n = std::min(piece, all.size() - at);
    if (auto found = end.Feed(reinterpret_cast<const uint8_t*>(all.data()) + at, n)) return at + *found;
  }
  return 0;
}

TEST(TextCarver, TextsEndAtTheMarkTheirFormatGivesThemAndOneLineEnd) {
  using F = TextEnd::Format;
  const std::string binary = std::string("%%BeginData: 6 Binary Bytes\r\n") + std::string("\0\n%%EOF", 8).substr(0, 6);
  struct Case {
    const char* what;
    F format;
    std::string file;
  };
  const Case cases[] = {
      {"XML: nested elements of the root's name", F::kXml, "<?xml version=\"1.0\"?>\n<a><a>x</a><b/></a>\n"},
      {"XML: a close tag in a comment, CDATA and an attribute", F::kXml,
       "<?xml v?><!-- </r> --><r t=\"</r> >\"><![CDATA[</r>]]></r>\r\n"},
      {"XML: a doctype with an internal subset", F::kXml,
       "<?xml v?><!DOCTYPE r [<!ENTITY e \"]>\">]><r>&e;</r>"},
      {"XML: an empty root", F::kXml, "<?xml v?>\n<plist/>\n"},
      {"HTML in capitals", F::kHtml, "<!DOCTYPE html><HTML><BODY>x</BODY></HTML>\n"},
      {"RTF: escaped braces and backslashes", F::kRtf, "{\\rtf1 {\\b a\\}\\{\\\\}}\n"},
      {"PostScript: an embedded document's %%EOF", F::kPostScript,
       "%!PS-Adobe-3.0\n%%BeginDocument: x\n%%EOF\n%%EndDocument\nshowpage\n%%EOF\n"},
      {"PostScript: binary data holding zero bytes", F::kPostScript, "%!PS-Adobe-3.0 EPSF\n" + binary + "\n%%EOF\r\n"},
      {"PostScript declaring binary data: zero bytes up to its %%EOF", F::kPostScript,
       "%!PS-Adobe-3.0\n%%DocumentData: Binary\n%%EndComments\nimage\n" + std::string("x\0\0\n\0y", 6) +
           "\n%%Trailer\n%%EOF\n"},
      {"DOS EPS with a TIFF preview: the header's sections", F::kPostScript,
       DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n", kPreview)},
      {"DOS EPS with a metafile preview", F::kPostScript, DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n", kPreview, true)},
      {"DOS EPS without a preview", F::kPostScript, DosEps("%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n", "")},
      {"DXF with CR LF", F::kDxf, "  0\r\nSECTION\r\n  2\r\nEOF\r\n  0\r\nEOF\r\n"},
      {"RSA key: its END line", F::kRsaKey,
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nMIIB\n-----END RSA PRIVATE KEY-----\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}})
      EXPECT_EQ(EndOf(c.format, c.file, piece), c.file.size()) << c.what << ", pieces of " << piece;
  }
  // Without its mark a text ends at its first zero byte, as every kind does.
  EXPECT_EQ(EndOf(F::kXml, "<?xml v?><r>", 3), std::string("<?xml v?><r>#junk\x01").size());
  EXPECT_EQ(EndOf(F::kPostScript, "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n", 5),
            std::string("%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n#junk\x01").size());
}

// A document that declares binary data but lost its %%EOF: its zero bytes
// count as data only within reach of its last comment line, so the carve
// ends within that reach of the file rather than at the disk's end.
TEST(TextCarver, BinaryPostScriptWithoutItsEndStopsAtAZeroPastTheReach) {
  const std::string head = "%!PS-Adobe-3.0\n%%DocumentData: Binary\n";
  std::string data(TextEnd::kBinaryDocumentReach + 100, 'x');
  data[10] = '\0';  // within reach: data
  data[TextEnd::kBinaryDocumentReach - 10] = '\0';
  data[TextEnd::kBinaryDocumentReach + 50] = '\0';  // past it: the end
  const std::string all = head + data;
  const size_t piece = 65536;
  TextEnd end(TextEnd::Format::kPostScript);
  std::optional<size_t> found;
  size_t at = 0;
  for (; at < all.size() && !found; at += piece)
    found = end.Feed(reinterpret_cast<const uint8_t*>(all.data()) + at, std::min(piece, all.size() - at));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(at - piece + *found, head.size() + TextEnd::kBinaryDocumentReach + 50);
}

// The binary header of DOS EPS files starts an "eps" carve that takes the
// file whole (the preview's zero bytes too); a header whose sections do not
// hold, or whose PostScript does not open as such, starts nothing.
TEST(TextCarver, DosEpsHeaderStartsAWholeEpsCarve) {
  const std::string postScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 9 9\n%%EOF\n";
  const std::string eps = DosEps(postScript, kPreview + Fill(700));
  {
    const auto found = ScanImage(ImageWithTexts({{2, eps}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "\\Pictures\\eps\\file000000.eps");
    EXPECT_EQ(found[0].content, eps);
  }
  ScanOptions noEps;
  noEps.exclusions = {u"eps"};
  EXPECT_TRUE(ScanImage(ImageWithTexts({{2, eps}}), noEps).empty());
  std::string notPostScript = eps;
  notPostScript[31] = 'X';  // "%XPS"
  std::string previewInHeader = eps;
  previewInHeader.replace(20, 4, Le32(8));
  std::string noPostScript = eps;
  noPostScript.replace(8, 4, Le32(0));
  for (const std::string& bad : {notPostScript, previewInHeader, noPostScript})
    EXPECT_TRUE(ScanImage(ImageWithTexts({{2, bad}})).empty());
}

TEST(TextCarver, EndsAtTheFirstZeroInItsBlockOrALaterOne) {
  {
    const std::string rtf = "{\\rtf1" + Fill(699 - 6);
    const auto found = ScanImage(ImageWithTexts({{3, rtf}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "\\Documents\\rtf\\file000000.rtf");
    EXPECT_EQ(found[0].size, 699u);
    EXPECT_EQ(found[0].content, rtf);
  }
  {
    const std::string rtf = "{\\rtf1" + Fill(kBlock + 9 - 6);
    const auto found = ScanImage(ImageWithTexts({{3, rtf}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, kBlock + 9);
  }
  {
    // A zero in the look-behind (the byte before the block) ends nothing.
    Bytes image = ImageWithTexts({{4, "{\\rtf1" + Fill(100)}});
    image[4 * kBlock - 1] = 0;
    const auto found = ScanImage(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 106u);
  }
}

struct ExclusionCase {
  const char* what;
  std::vector<std::u16string> exclusions;
  std::string text;
  std::string path;  // empty: nothing found
};

TEST(TextCarver, ExclusionListTurnsOffKindsOneByOne) {
  const std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  const std::string webloc =
      "<?xml version=\"1.0\"?><!DOCTYPE plist><plist><dict><key>URL</key><string>u</string></dict></plist>";
  const std::string epb = "\xEF\xBB\xBF<?xml version=\"1.0\"?><EpubBook/>";
  const std::string sesx = "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE sesx><sesx/>";
  const std::vector<ExclusionCase> cases = {
      {"plain xml, nothing excluded", {}, "<?xml version=\"1.0\"?><a/>", "\\Documents\\xml\\file000000.xml"},
      {"plain xml, default list", {u"xml", u"html"}, "<?xml version=\"1.0\"?><a/>", ""},
      {"html, default list", {u"xml", u"html"}, "<!DOCTYPE html><html></html>", ""},
      {"html comment opening", {}, "<!-- page --><html></html>", "\\Documents\\html\\file000000.html"},
      {"svg, default list", {u"xml", u"html"}, svg, "\\Pictures\\svg\\file000000.svg"},
      {"eps excluded, ps on", {u"eps"}, "%!PS-Adobe-3.0 EPSF-3.0\n", ""},
      {"ps with eps excluded", {u"eps"}, "%!PS-Adobe-3.0\n%%Pages: 1\n", "\\Pictures\\ps\\file000000.ps"},
      {"webloc", {}, webloc, "\\Documents\\webloc\\file000000.webloc"},
      {"webloc excluded", {u"webloc"}, webloc, "\\Documents\\plist\\file000000.plist"},
      {"plist excluded, webloc on", {u"plist"}, webloc, "\\Documents\\webloc\\file000000.webloc"},
      {"epb excluded, sesx on", {u"epb"}, epb, ""},
      {"sesx with epb excluded", {u"epb"}, sesx, "\\Documents\\sesx\\file000000.sesx"},
      {"emlx", {}, "1234\nReturn-path: <a@b>\n", "\\Documents\\emlx\\file000000.emlx"},
      {"emlx excluded", {u"emlx"}, "1234\nReturn-path: <a@b>\n", ""},
      {"rsa key", {}, "-----BEGIN RSA PRIVATE KEY-----\nMII\n", "\\Documents\\rsa.pem\\file000000.rsa.pem"},
      {"rsa key, rsa excluded", {u"rsa"}, "-----BEGIN RSA PRIVATE KEY-----\nMII\n", ""},
      {"PKCS#8 key", {}, "-----BEGIN PRIVATE KEY-----\nMII\n", ""},
  };
  for (const ExclusionCase& c : cases) {
    ScanOptions options;
    options.exclusions = c.exclusions;
    const auto found = ScanImage(ImageWithTexts({{2, c.text}}), options);
    if (c.path.empty()) {
      EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found[0].path);
    } else {
      ASSERT_EQ(found.size(), 1u) << c.what;
      EXPECT_EQ(found[0].path, c.path) << c.what;
      EXPECT_EQ(found[0].content, c.text) << c.what;
    }
  }
}

TEST(TextCarver, OneTextCarveAtATimeButMailSourcesBesideIt) {
  const std::string first = "{\\rtf1 " + Fill(3 * kBlock);  // blocks 2 to 5
  Bytes image = ImageWithTexts({{2, first}});
  Plant(image, 3 * kBlock, std::string("{\\rtf1 inside"));
  Plant(image, 4 * kBlock, "MSrc" + Fill(16) + "From: a@b\n" + Fill(50));
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "\\Documents\\olk14msgsource\\file000000.olk14msgsource");
  EXPECT_EQ(found[0].startBlock, 4u);
  EXPECT_EQ(found[1].path, "\\Documents\\rtf\\file000001.rtf");
  EXPECT_EQ(found[1].size, first.size());
}

TEST(TextCarver, NamesFromTheSecondLineStayOneComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"//\n//  ..\\..\\..\\x.h\n//\n#include <a.h>\n", "\\Documents\\h\\x.h"},
      {"//\n//  /../../etc/passwd.h\n//\n#define A 1\n", "\\Documents\\h\\passwd.h"},
      {"//\n//  Foo.h\n//\n#import <Cocoa/Cocoa.h>\n", "\\Documents\\h\\Foo.h"},
      {"//\n//  \n//\n#import <Cocoa/Cocoa.h>\n", "\\Documents\\m\\file000000.m"},
  };
  for (const auto& [text, path] : cases) {
    const auto found = ScanImage(ImageWithTexts({{2, text}}));
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].path, path) << text;
  }
  // The kind the second line chooses must be on: "m" excluded drops it.
  ScanOptions options;
  options.exclusions = {u"m"};
  EXPECT_TRUE(ScanImage(ImageWithTexts({{2, "//\n//  Foo.m\n//\n#include <a.h>\n"}}), options).empty());
}

// The saved form, written from the list of the five groups: one distinct
// flag set per group so a shifted byte shows.
TEST(TextCarver, SavedFormHasSeventyFlagBytesInFiveGroups) {
  CDeepRTF carver;
  carver.kinds[kRtf] = true;       // group 1, byte 0
  carver.enabled[kCs] = true;      // group 1 enables, byte 21 + 1
  carver.kinds[kSwift] = true;     // group 2, byte 42 + 6
  carver.enabled[kRsaPub] = true;  // group 2 enables, byte 49 + 2
  carver.kinds[kEnex] = true;      // group 3, byte 56 + 3
  carver.enabled[kEnex] = true;    // group 3 enables, byte 60 + 0
  carver.kinds[kSesx] = true;      // group 5, byte 66 + 1
  carver.enabled[kEwd] = true;     // group 5 enables, byte 68 + 1
  carver.kinds[kLyx] = true;       // never saved
  carver.enabled[kVcf] = true;
  const Bytes form = StoreForm(carver);
  const size_t base = form.size() - 70;
  Bytes flags(form.begin() + static_cast<ptrdiff_t>(base), form.end());
  Bytes expected(70, 0);
  for (size_t at : {0u, 22u, 48u, 51u, 59u, 60u, 67u, 69u}) expected[at] = 1;
  EXPECT_EQ(flags, expected);

  // A schema-6 form has groups 1 to 3; loading it leaves the rest clear.
  const Bytes form6 = StoreForm(carver, 6);
  EXPECT_EQ(form6.size(), form.size() - 6);
  CDeepRTF loaded;
  loaded.kinds[kEwd] = true;
  ASSERT_TRUE(LoadForm(loaded, form6, 6));
  EXPECT_TRUE(loaded.kinds[kEnex] && loaded.enabled[kEnex] && loaded.kinds[kSwift]);
  EXPECT_FALSE(loaded.kinds[kSesx] || loaded.enabled[kEwd] || loaded.kinds[kEwd] || loaded.kinds[kLyx]);
  const Bytes form4 = StoreForm(carver, 4);
  EXPECT_EQ(form4.size(), base + 42);
}

}  // namespace
}  // namespace qx::test
