// The media carvers that report at once from their header: RIFF forms and
// their priority under exclusions, Matroska/WebM/EBML headers (vints, unknown
// sizes, 512-byte blocks that need the volume), Flash movies and Director
// files; their saved forms; and every tool-made sample being there.
#include <gtest/gtest.h>

#include <optional>

#include "deepscan/carvers/carve_mkv.h"
#include "deepscan/carvers/carve_riff.h"
#include "deepscan/carvers/carve_swf_cst.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

// Plants hand-built or tool-made media files in an image of zeros, scans it, and compares the path
// and size of what was carved with an exact list. FoundIn does the planting and scanning for these
// tests and turns each carve into a Found, so an expected list fixes the folder, type, running
// number, size and order at once, and an empty list means that nothing may be reported. The
// saved-form tests use no image: they set flags on a carver, store it and compare bytes, and two
// of them also load those bytes back and store them again.
struct Found {
  std::string path;
  uint64_t size = 0;
  // Comparing two vectors of Found goes element by element through this, so a test fails on a
  // wrong order or an extra find as well as on a wrong size.
  bool operator==(const Found&) const = default;
};
// gtest prints values through this when a comparison fails. It has to stay in the namespace of
// Found, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.path << " " << found.size;
}

// Everything a scan finds of the files planted at blocks 2, 12, 22, ... in
// zero fill.
std::vector<Found> FoundIn(const std::vector<Bytes>& files,
                           const std::vector<std::u16string>& exclusions = {}, uint32_t blockSize = 512) {
  Bytes image;
  uint64_t block = 2;
  for (const Bytes& file : files) {
    Plant(image, block * blockSize, file);
    // The step is the file's size rounded up to whole blocks, plus 10 blocks of zeros. A 1012-byte
    // file at block 2 takes 2 blocks of 512, so the next file starts at block 14.
    block += (file.size() + blockSize - 1) / blockSize + 10;
  }
  // The image has to end on a whole block. As `block` has already moved past the last file, this
  // also leaves 10 blocks of zeros after it, so a carve that runs too long shows up as a wrong
  // size.
  image.resize(block * blockSize, 0);
  ScanOptions options;
  options.blockSize = blockSize;
  options.exclusions = exclusions;
  std::vector<Found> found;
  for (const Carved& carved : ScanImage(image, options)) found.push_back({carved.path, carved.size});
  return found;
}

std::vector<Found> FoundIn(const Bytes& file, const std::vector<std::u16string>& exclusions = {}) {
  // Naming the vector type selects the overload above; passing `file` as it is would call this
  // function again without end.
  return FoundIn(std::vector<Bytes>{file}, exclusions);
}

TEST(MediaTools, EveryToolMadeSampleWasMade) {
  QX_REQUIRE_FIXTURE(MediaToolsStatus());
  for (const char* name :
       {"isom.mp4",    "faststart.mp4", "qt.mov",     "ipod.m4a",      "a.3gp",       "a.3g2",
        "brand.m4v",   "brand.m4p",     "a.avi",      "ffmpeg.wav",    "sox.wav",     "ffmpeg.webp",
        "magick.webp", "a.mkv",         "a.webm",     "mkvmerge.mkv",  "pipe.webm",   "vorbis.ogg",
        "opus.ogg",    "oggenc.ogg",    "theora.ogm", "a.flv",         "a.wmv",       "a.wma",
        "fws.swf",     "cws.swf",       "a.rm",       "heif-enc.heic", "magick.heic", "opj.jp2"})
    EXPECT_NE(ToolMade(name), nullptr) << name;
  // Both HEIF writers put "heic" at byte 20, where the carver looks for it.
  for (const char* name : {"heif-enc.heic", "magick.heic"}) {
    const Bytes& heic = *ToolMade(name);
    // In an "ftyp" box at the start of a file the compatible brands begin at byte 16, four bytes
    // each, so bytes 20 to 23 are the second of them, not the major brand at byte 8.
    EXPECT_EQ(AsString(Bytes(heic.begin() + 20, heic.begin() + 24)), "heic") << name;
  }
}

TEST(RiffCarver, FormTypesSizesAndPriorityUnderExclusions) {
  const Bytes body = Body(1000, 3);
  struct Case {
    Bytes file;
    std::vector<std::u16string> exclusions;
    // With nullopt the scan must report nothing at all, not the same bytes under another type.
    std::optional<Found> found;
  };
  // The size here is big-endian, 256, and counts just the bytes after the form type: 12 + 256
  // gives the 268 expected below. The other forms store a little-endian size that includes the
  // form type, so 8 is added: 36 + 8 = 44 in the first case.
  const Bytes cubase = Join({Text("RIFF"), {0, 0, 1, 0}, Text("NUND"), Body(256, 4)});
  const Case cases[] = {
      {Join({Text("RIFF"), Le32(36), Text("WAVE"), Bytes(32, 0)}),
       {},
       Found{"\\Audio\\wav\\file000000.wav", 44}},
      {RiffFile("RMP3", body), {}, Found{"\\Audio\\wav\\file000000.wav", 1012}},
      {RiffFile("AVI ", body), {}, Found{"\\Video\\avi\\file000000.avi", 1012}},
      {RiffFile("AVI ", body), {u"avi"}, std::nullopt},
      {RiffFile("WAVE", body), {u"avi"}, Found{"\\Audio\\wav\\file000000.wav", 1012}},
      {RiffFile("WEBP", body), {}, Found{"\\Pictures\\webp\\file000000.webp", 1012}},
      {RiffFile("ACON", body), {}, Found{"\\Pictures\\ani\\file000000.ani", 1012}},
      {RiffFile("RMID", body), {}, Found{"\\Audio\\mid\\file000000.mid", 1012}},
      {RiffFile("CDDA", body), {}, Found{"\\Audio\\cda\\file000000.cda", 1012}},
      {cubase, {}, Found{"\\Audio\\cpr\\file000000.cpr", 268}},
      {RiffFile("IDF ", Join({Text("LIST"), body})), {}, Found{"\\Audio\\idf\\file000000.idf", 1016}},
      {RiffFile("IDF ", body), {}, std::nullopt},
      {RiffFile("CDRX", body), {}, Found{"\\Pictures\\cdr\\file000000.cdr", 1012}},
      {RiffFile("cdr6", body), {}, Found{"\\Pictures\\cdr\\file000000.cdr", 1012}},
      {RiffFile("cdrX", body), {}, std::nullopt},
      {RiffFile("cdr6", body), {u"cdr"}, std::nullopt},
      {RiffFile("WAVE", body), {u"wav"}, std::nullopt},
      {RiffFile("XYZW", body), {}, std::nullopt},
      {Join({Text("RIFX"), Be32(1004), Text("WAVE"), body}), {}, std::nullopt},
      // 0xFFFFFFF8 + 8 in 64 bits: 4 GiB, past this volume's largest file,
      // not a wrapped 0.
      {Join({Text("RIFF"), Le32(0xFFFFFFF8), Text("WAVE"), body}), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<Found> found = FoundIn(c.file, c.exclusions);
    const std::vector<Found> expected = c.found ? std::vector<Found>{*c.found} : std::vector<Found>{};
    // Bytes 8 to 11 are the form type, which tells the cases apart when one fails.
    EXPECT_EQ(found, expected) << AsString(Bytes(c.file.begin() + 8, c.file.begin() + 12));
  }
}

// An OpenDML AVI (above 1 GiB, as ffmpeg writes them) goes on in "AVIX"
// RIFF chunks right after its first RIFF: the file takes them all in, an
// odd-sized chunk's pad byte too, and stops at the first chunk that is not
// one, wherever the chunks meet the block edges.
TEST(RiffCarver, OpenDmlAviTakesInItsAvixChunks) {
  // The sizes are 12 header bytes plus the body: 1512 for the AVI and 712 for the first AVIX. The
  // next chunk therefore starts at byte 1512, inside a 512-byte block and 24 bytes before its end.
  const Bytes first = RiffFile("AVI ", Body(1500, 1));
  const Bytes avix1 = RiffFile("AVIX", Body(700, 2));
  // The RIFF is 345 bytes long and its pad byte makes 346. The second case thus expects 1512 + 346
  // + 712 = 2570 bytes, without the 64 bytes of filler that follow.
  const Bytes odd = Join({RiffFile("AVIX", Body(333, 3)), Zeros(1)});  // its size is odd: a pad byte
  const Bytes wave = RiffFile("WAVE", Body(600, 4));
  struct Case {
    Bytes file;
    uint64_t size;
  } cases[] = {
      {Join({first, avix1}), first.size() + avix1.size()},
      {Join({first, odd, avix1, Body(64, 5)}), first.size() + odd.size() + avix1.size()},
      // A RIFF of another form after it is not the AVI's.
      {Join({first, Text("RIFF"), Le32(604), Text("WAVE"), Body(600, 6)}), first.size()},
      {Join({first, Body(64, 7)}), first.size()},
  };
  for (const Case& c : cases) {
    const std::vector<Found> found = FoundIn({c.file, wave});
    // The separate WAVE shows that scanning goes on properly after the AVI and that its number
    // follows on. The WAVE joined to the AVI in the third case starts off a block boundary and
    // must not appear as a file of its own.
    const std::vector<Found> expected = {{"\\Video\\avi\\file000000.avi", c.size},
                                         {"\\Audio\\wav\\file000001.wav", 612}};
    EXPECT_EQ(found, expected) << c.size;
  }
}

// The form flags are members of the carver and outlive a header. A WAVE comes after an AVI and
// again after an IDF, so a flag left set by either could give the WAVE the wrong type.
TEST(RiffCarver, AnEarlierFormNeverDecidesALaterOnesType) {
  const std::vector<Found> found =
      FoundIn({RiffFile("AVI ", Body(600, 1)), RiffFile("WAVE", Body(600, 2)),
               RiffFile("IDF ", Join({Text("LIST"), Body(600, 3)})), RiffFile("WAVE", Body(600, 4))});
  // One counter numbers every file of the carver, whatever its type.
  const std::vector<Found> expected = {{"\\Video\\avi\\file000000.avi", 612},
                                       {"\\Audio\\wav\\file000001.wav", 612},
                                       {"\\Audio\\idf\\file000002.idf", 616},
                                       {"\\Audio\\wav\\file000003.wav", 612}};
  EXPECT_EQ(found, expected);
}

TEST(RiffCarver, SavedFormIsTheEighteenFlagsInFieldOrder) {
  CDeepRIFF riff;
  const std::vector<std::u16string> excluded = {u"avi", u"cda"};
  riff.SetExtensionFlags({u"wav", u"webp", u"avi", u"cdr", u"mid", u"idf", u"ani", u"cpr", u"cda"},
                         &excluded);
  riff.isWebp = true;
  Bytes expected(32, 0);
  expected[20] = 0xFF, expected[21] = 0xFE, expected[22] = 0xFF;  // empty name
  // The first nine flags follow the order of the extension list above: the zeros in third and
  // ninth place are the excluded avi and cda. The second nine tell the form, and the single 1 is
  // isWebp. With the 32 bytes before them the form is 50 bytes long.
  const Bytes flags = {1, 1, 0, 1, 1, 1, 1, 1, 0, /* forms */ 0, 1, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), flags.begin(), flags.end());
  EXPECT_EQ(StoreForm(riff), expected);
  CDeepRIFF loaded;
  ASSERT_TRUE(LoadForm(loaded, expected, 1));  // whatever the schema
  EXPECT_EQ(StoreForm(loaded), expected);
}

// Builds an EBML header holding just a DocType, then a Segment whose size field is given byte for
// byte, so that it can disagree with `bodySize`. Both header sizes are one-byte vints, 0x80 plus
// the value, which limits `docType` to 123 characters: its element adds 3 bytes, and 127 would
// mean "unknown". For "webm" the header takes 12 bytes and the Segment ID 4, so the body starts at
// 16 plus the length of `sizeVint`.
Bytes EbmlWithSegmentSize(std::string_view docType, const Bytes& sizeVint, size_t bodySize) {
  const Bytes content = Join({{0x42, 0x82, static_cast<uint8_t>(0x80 | docType.size())}, Text(docType)});
  return Join({{0x1A, 0x45, 0xDF, 0xA3, static_cast<uint8_t>(0x80 | content.size())},
               content,
               {0x18, 0x53, 0x80, 0x67},
               sizeVint,
               Body(bodySize, 7)});
}

TEST(MkvCarver, DocTypeNamesTheTypeAndTheSegmentGivesTheSize) {
  struct Case {
    Bytes file;
    std::vector<std::u16string> exclusions;
    std::optional<Found> found;
  };
  const Bytes mkv = EbmlDocument("matroska", Body(3000, 1));
  const Bytes webm = EbmlDocument("webm", Body(3000, 2));
  const Bytes ebml = EbmlDocument("other", Body(3000, 3));
  // The leading set bit of a vint gives its length and is not part of the value. {0x40, 200} is
  // two bytes holding 200, so the file is 18 + 200 = 218 bytes. {0x40, 0x7F} holds 127, a real
  // size in two bytes although 0xFF, the same value in one byte, means "unknown"; the file is 18 +
  // 127 = 145 bytes.
  const Case cases[] = {
      {mkv, {}, Found{"\\Video\\mkv\\file000000.mkv", mkv.size()}},
      {webm, {}, Found{"\\Video\\webm\\file000000.webm", webm.size()}},
      {ebml, {}, Found{"\\Documents\\ebml\\file000000.ebml", ebml.size()}},
      {mkv, {u"mkv"}, std::nullopt},
      {webm, {u"mkv"}, Found{"\\Video\\webm\\file000000.webm", webm.size()}},
      // Segment sizes of every vint length; all value bits set is "unknown"
      // for the vint's own length only.
      {EbmlWithSegmentSize("webm", {0x80 | 100}, 100), {}, Found{"\\Video\\webm\\file000000.webm", 117}},
      {EbmlWithSegmentSize("webm", {0x40, 200}, 200), {}, Found{"\\Video\\webm\\file000000.webm", 218}},
      {EbmlWithSegmentSize("webm", {0xFF}, 100), {}, std::nullopt},
      {EbmlWithSegmentSize("webm", {0x7F, 0xFF}, 100), {}, std::nullopt},
      {EbmlWithSegmentSize("webm", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 100), {}, std::nullopt},
      {EbmlWithSegmentSize("webm", {0x40, 0x7F}, 127), {}, Found{"\\Video\\webm\\file000000.webm", 145}},
      // A first byte of 0 is no vint; a segment size of 0 is no file.
      {EbmlWithSegmentSize("webm", {0x00, 0x10}, 100), {}, std::nullopt},
      {EbmlWithSegmentSize("webm", {0x80}, 100), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<Found> expected = c.found ? std::vector<Found>{*c.found} : std::vector<Found>{};
    EXPECT_EQ(FoundIn(c.file, c.exclusions), expected) << AsString(c.file).substr(0, 20);
  }
}

// Going from mkv to webm and back to mkv catches a flag left set in either direction, whichever
// type the carver asks about first.
TEST(MkvCarver, TypeFlagsAreClearedAtEveryTest) {
  const Bytes mkv = EbmlDocument("matroska", Body(3000, 1));
  const Bytes webm = EbmlDocument("webm", Body(3000, 2));
  const std::vector<Found> expected = {{"\\Video\\mkv\\file000000.mkv", mkv.size()},
                                       {"\\Video\\webm\\file000001.webm", webm.size()},
                                       {"\\Video\\mkv\\file000002.mkv", mkv.size()}};
  EXPECT_EQ(FoundIn({mkv, webm, mkv}), expected);
}

// The second case claims 2^56 - 2 bytes, one below the "unknown" pattern. In the third, the header
// content is 4 bytes, of which the DocType's ID and size take 3, so 1 byte is left for a name said
// to be 8 long. The fourth has a valid "webm" header, but the ID after it differs from a Segment's
// in its first byte.
TEST(MkvCarver, HostileHeadersAreRefusedWithoutReadingPastTheHeaderBytes) {
  const Bytes cases[] = {
      // Header size past the 2048 bytes, and the largest 8-byte value.
      {0x1A, 0x45, 0xDF, 0xA3, 0x40, 0x08, 0x00},
      {0x1A, 0x45, 0xDF, 0xA3, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
      // DocType size running past the header content.
      {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x88, 'w', 0x18, 0x53, 0x80, 0x67, 0x81, 0},
      // No Segment after the header.
      {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm', 0x11, 0x53, 0x80, 0x67, 0x81, 0},
  };
  for (const Bytes& file : cases) EXPECT_TRUE(FoundIn(file).empty()) << AsString(file);
}

// These files carry the size encodings that real writers choose, and the carved size must match
// the file to the byte. On a pipe the writer cannot go back to fill in the Segment size, so that
// file is refused like the "unknown" sizes above.
TEST(MkvCarver, ToolMadeFilesInBlocksOf512And4096) {
  QX_REQUIRE_FIXTURE(MediaToolsStatus());
  for (uint32_t blockSize : {512u, 4096u}) {
    for (const char* name : {"a.mkv", "a.webm", "mkvmerge.mkv"}) {
      const Bytes& file = *ToolMade(name);
      const std::vector<Found> found = FoundIn({file}, {}, blockSize);
      // This has to stop the test on failure, because the next line reads found[0].
      ASSERT_EQ(found.size(), 1u) << name << " " << blockSize;
      EXPECT_EQ(found[0].size, file.size()) << name;
    }
    // A webm written to a pipe never gets its segment size.
    EXPECT_TRUE(FoundIn({*ToolMade("pipe.webm")}, {}, blockSize).empty());
  }
}

TEST(MkvCarver, SavedFormHasItsFiveFlagsFromSchemaTwo) {
  CDeepMKV mkv;
  mkv.allowMkv = true, mkv.allowEbml = true, mkv.isWebm = true;
  Bytes expected(32, 0);
  expected[20] = 0xFF, expected[21] = 0xFE, expected[22] = 0xFF;
  const Bytes base = expected;
  // The ones stand at the places of allowMkv, allowEbml and isWebm; the two flags left unset are
  // stored as zeros between them.
  expected.insert(expected.end(), {1, 0, 1, 0, 1});
  EXPECT_EQ(StoreForm(mkv), expected);
  // Stored as schema 1, the form ends after the 32 base bytes, so the flags are left out, not
  // written as zeros.
  EXPECT_EQ(StoreForm(mkv, 1), base);
  CDeepMKV loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(StoreForm(loaded), expected);
}

TEST(SwfCarver, SignatureVersionAndSize) {
  const Bytes body = Body(2000, 5);
  // The header is 8 bytes, so the whole file is 2008 bytes; `size` is what the header claims and
  // may differ from that.
  auto swf = [&](const char* signature, uint8_t version, uint32_t size) {
    return Join({Text(signature), {version}, Le32(size), body});
  };
  EXPECT_EQ(FoundIn(swf("FWS", 10, 2008)), (std::vector<Found>{{"\\Video\\swf\\file000000.swf", 2008}}));
  // The size comes from the header field as it stands, for a compressed "CWS" too: 1500 is
  // reported although 2008 bytes were planted. Version 15 is still accepted here, while 16 is
  // refused below.
  EXPECT_EQ(FoundIn(swf("CWS", 15, 1500)), (std::vector<Found>{{"\\Video\\swf\\file000000.swf", 1500}}));
  EXPECT_TRUE(FoundIn(swf("FWS", 16, 2008)).empty());
  EXPECT_TRUE(FoundIn(swf("ZWS", 10, 2008)).empty());
  EXPECT_TRUE(FoundIn(swf("FWS", 10, 0x20000001)).empty());
}

TEST(CstCarver, TypeFromItsBytesAndExclusions) {
  // The size field leaves out the 8 bytes before the data, so 1992 gives the 2000 bytes expected
  // of each case. Everything but the three chosen bytes is zero.
  auto director = [](uint8_t byte48, uint8_t byte49, uint8_t byte28) {
    Bytes file = Join({Text("XFIR"), Le32(1992), Bytes(1992, 0)});
    file[48] = byte48, file[49] = byte49, file[28] = byte28;
    return file;
  };
  struct Case {
    Bytes file;
    std::vector<std::u16string> exclusions;
    const char* path;
  };
  // Byte 48 and then byte 49 lead to dir, dxr or the cast types, and byte 28 separates cxt (0x83)
  // from cst (0x00). An excluded cxt is dropped and does not fall back to cst, while a cst is
  // still found when cxt is excluded.
  const Case cases[] = {
      {director(0xC4, 0x00, 0x83), {}, "\\Video\\dir\\file000000.dir"},
      {director(0xC4, 0x17, 0x83), {}, "\\Documents\\cxt\\file000000.cxt"},
      {director(0xC4, 0x17, 0x00), {}, "\\Documents\\cst\\file000000.cst"},
      {director(0xB4, 0x17, 0x83), {}, "\\Video\\dxr\\file000000.dxr"},
      {director(0x00, 0x17, 0x83), {}, "\\Video\\dir\\file000000.dir"},
      {director(0xC4, 0x17, 0x83), {u"cxt"}, nullptr},
      {director(0xC4, 0x17, 0x00), {u"cxt"}, "\\Documents\\cst\\file000000.cst"},
  };
  for (const Case& c : cases) {
    const std::vector<Found> expected = c.path ? std::vector<Found>{{c.path, 2000}} : std::vector<Found>{};
    EXPECT_EQ(FoundIn(c.file, c.exclusions), expected);
  }
  CDeepCST cst;
  cst.allowCxt = true, cst.allowDxr = true;
  const Bytes form = StoreForm(cst);
  // The carver's own flags are the last four bytes of the form, so comparing the tail checks their
  // order without depending on the base's fields.
  EXPECT_EQ(Bytes(form.end() - 4, form.end()), (Bytes{0, 1, 0, 1}));
  CDeepSWF swf;
  EXPECT_EQ(StoreForm(swf).size(), 32u);  // the base's fields only
}

}  // namespace
}  // namespace qx::test
