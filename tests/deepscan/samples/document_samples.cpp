// Document samples: DjVu, Java key store, KeePass (KDBX 3.1) and the gzip
// form of Ableton sets from their own tools (make_document_samples.py), the
// rest written from the formats' public descriptions where there is one and
// from the carvers' rows otherwise. Bodies hold no zero byte where the end
// marker has one, so no marker forms inside them.
#include <algorithm>

#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/samples/tool_samples.h"

namespace qx::test {

namespace {

// Picks the tool-made samples of one format by their extension field, keeping their order. An
// extension that matches nothing gives an empty vector, so a caller must not count on a first
// element.
std::vector<CarverSample> FromTools(std::string_view extension) {
  std::vector<CarverSample> picked;
  for (CarverSample& sample : ToolSamples("document-samples", "make_document_samples.py")) {
    if (sample.extension == extension) picked.push_back(std::move(sample));
  }
  return picked;
}

const Bytes kIndGuid = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                        0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};

}  // namespace

// Lays the fixed fields over a random body: the GUID in bytes 0 to 15, the kind right after it and
// the page count, little-endian, at 280. The count and the body length come from the same `pages`,
// so 2 pages give 8192 bytes. `pages` must be at least 1, or the store at 280 would fall outside
// the buffer.
Bytes IndFile(std::string_view kind, uint32_t pages, uint64_t seed) {
  Bytes file = Put(Put(Body(pages * 4096ull, seed), 0, kIndGuid), 16, Text(kind));
  StoreLe32(file.data() + 280, pages);
  return file;
}

// A KDBX 4 database: its header (version 4.0), then the HMAC block stream,
// whose last block is a 32-byte HMAC and the size 0.
Bytes Kdbx4File(size_t blocks, uint64_t seed) {
  Bytes file =
      Join({{0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5}, Le16(0), Le16(4), Body(290, seed, true)});
  for (size_t b = 0; b < blocks; ++b) {
    // The length runs from 200 to 899 and differs from block to block: seed 1 gives 213 for block
    // 0 and 223 for block 10, where 723 wraps at 700.
    const uint32_t length = 200 + static_cast<uint32_t>((seed * 13 + b * 71) % 700);
    file = Join({file,
                 Body(32, seed + 10 + b, true),
                 {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 1, 1},
                 Body(length, seed + 20 + b, true)});
  }
  return Join({file, Body(32, seed + 3, true), Zeros(4)});
}

// Builds the samples for one carver class: the name selects a single branch, and a name no branch
// knows gives an empty vector. The seed changes the contents and, through `shift` (0 to 8), many
// of the lengths, so ends do not keep falling on the same offset.
std::vector<CarverSample> DocumentSamples(std::string_view className, uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 9);
  // Adds `shift` to the size and `s` to the seed. With seed 10, body(11000, 1) is 11001 bytes made
  // from seed 11. The separate `s` values keep two bodies in one file from being equal.
  const auto body = [&](size_t size, uint64_t s) { return Body(size + shift, seed + s, true); };
  const auto is = [&](std::string_view name) { return className == name; };
  std::vector<CarverSample> samples;
  // ---- header size
  if (is("CDeep1CD")) {
    Bytes file = Put(Body(2 * 4096, seed), 0, Join({Text("1CDBMSV8"), {0x08}}));
    // This is the number of 4096-byte pages allocated just above, so the two must change together.
    StoreLe32(file.data() + 12, 2);
    samples.push_back({"1cd", "1cd", file, {}});
  } else if (is("CDeepCHM")) {
    Bytes file = Put(Body(3000 + shift, seed), 0, Join({Text("ITSF"), Le32(3), Le32(0x60), Le32(1)}));
    // The size is stored once the body has its final length, since `shift` is part of it.
    StoreLe32(file.data() + 104, static_cast<uint32_t>(file.size()));
    samples.push_back({"chm", "chm", file, {}});
  } else if (is("CDeepDJVU")) {
    samples = FromTools("djvu");
    // The form type DJVM is part of `data`, so the big-endian size counts it too. With a shift of
    // 0 the field holds 2008 and the whole file is 2020 bytes, 12 more for the text and the field
    // before it.
    const Bytes data = Join({Text("DJVMDIRM"), Body(2000 + shift, seed)});
    samples.push_back({"djvu, bundled",
                       "djvu",
                       Join({Text("AT&TFORM"), Be32(static_cast<uint32_t>(data.size())), data}),
                       {}});
  } else if (is("CDeepICASH")) {
    // The length is fixed at 49 times 4096 bytes with no shift. The zero stored at offset 12
    // replaces random bytes that would otherwise read as some large number.
    Bytes file = Put(Body(200704, seed), 0, Join({Le32(0), Le32(0x8000)}));
    StoreLe32(file.data() + 12, 0);
    samples.push_back({"icash of no pages", "icash", Put(file, 1024, Text("VALA ")), {}});
  } else if (is("CDeepIND")) {
    samples.push_back({"indd", "indd", IndFile("DOCUMENT", 2, seed), {}});
    samples.push_back({"indb", "indb", IndFile("BOOKBOOK", 1, seed + 1), {}});
    samples.push_back({"indl", "indl", IndFile("LIBRARY", 3, seed + 2), {}});
  } else if (is("CDeepITL")) {
    // The explicit length 8 keeps the four zeros: a view made from the bare literal would stop at
    // the first one.
    Bytes file = Put(Body(2500 + shift, seed), 0, Text(std::string_view("hdfm\0\0\0\0", 8)));
    StoreBe32(file.data() + 8, static_cast<uint32_t>(file.size()));
    samples.push_back({"itl", "itl", file, {}});
  } else if (is("CDeepKeychain")) {
    Bytes file = Put(Body(5000 + shift, seed), 0, Text("kych"));
    // The field ends at byte 24 and holds the number of bytes after it: 4976 for a file of 5000.
    StoreBe32(file.data() + 20, static_cast<uint32_t>(file.size() - 24));
    samples.push_back({"keychain", "keychain", file, {}});
  } else if (is("CDeepMYO")) {
    Bytes file = Put(Body(4000 + shift, seed), 2510, Text("FC!DEF"));
    // The first four bytes hold the file size less one, 3999 for a file of 4000.
    StoreLe32(file.data(), static_cast<uint32_t>(file.size() - 1));
    samples.push_back({"myo", "myo", file, {}});
  }
  // ---- end marker
  else if (is("CDeepAFDESIGN")) {
    const Bytes signature = {0x00, 0xFF, 0x4B, 0x41, 0x09, 0x00, 0x00, 0x00};
    // These twelve bytes are a complete PNG IEND chunk: a zero length, the type and its CRC-32.
    const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    samples.push_back({"afdesign", "afdesign", Join({signature, Text("nsrP#Inf"), body(11000, 1), end}), {}});
  } else if (is("CDeepALS")) {
    samples = FromTools("als");
    // Set before the damaged copy is taken below, so that copy carries the same three zeros.
    for (CarverSample& sample : samples) sample.trailer = Zeros(3);
    // A member whose trailer does not match what it holds is carved to the
    // end marker: the size field's zero top byte and the zeros after it.
    if (!samples.empty()) {
      CarverSample damaged = samples.front();
      damaged.label += ", CRC32 damaged";
      // A gzip member ends with four CRC32 bytes and four size bytes, so this is the first CRC
      // byte. XOR with a non-zero value is sure to change it, while the size stays right.
      damaged.file[damaged.file.size() - 8] ^= 0x5A;
      samples.push_back(std::move(damaged));
    }
  } else if (is("CDeepCWK")) {
    // The file runs four bytes past this marker, so its end is not the marker's end.
    const Bytes marker = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF0, 0xF1, 0xF2, 0xF3};
    samples.push_back(
        {"cwk", "cwk", Join({{6, 7, 0, 0}, Text("BOBO"), body(10200, 1), marker, Body(4, seed)}), {}});
  } else if (is("CDeepDWG")) {
    const Bytes sentinel = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                            0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
    // The first sentinel starts at byte 128 (6 + 122) and the head is 144 bytes long. The same
    // sentinel comes again near the end, so a search must not take this one for the closing one.
    const Bytes head = Join({Text("AC1018"), Body(122, seed + 1, true), sentinel});
    samples.push_back({"dwg", "dwg", Join({head, body(12000, 2), sentinel, Body(92, seed + 3)}), {}});
    // Here the second sentinel starts at byte 244 and the file ends at 352, so both sentinels lie
    // within the first 512 bytes.
    samples.push_back({"dwg, sentinel in the first block",
                       "dwg",
                       Join({head, Body(100, seed + 4, true), sentinel, Body(92, seed + 5)}),
                       {}});
  } else if (is("CDeepEFA")) {
    samples.push_back({"efa", "efa", Join({Text("EFA01"), body(10600, 1)}), Zeros(4)});
  } else if (is("CDeepESS")) {
    const Bytes marker = {0x03, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0};
    Bytes file = Join({Text("TESV_SAVEGAME"), body(13000, 1), marker});
    // With a shift of 0 the file is 13024 bytes here, 736 into its page, and 3360 more bring it to
    // 16384. A length already on a page boundary would gain a whole extra page, but these sizes do
    // not reach one.
    file = Join({file, Body(4096 - file.size() % 4096, seed + 2)});  // to the end of the marker's page
    samples.push_back({"ess", "ess", file, {}});
  } else if (is("CDeepFCP")) {
    // The file goes on for 32 bytes after this marker, 31 from Body and a closing zero.
    const Bytes marker = {0, 0, 0, 4, 'd', 'a', 't', 'e'};
    samples.push_back({"fcp",
                       "fcp",
                       Join({{0xA2},
                             Text("KeyG"),
                             {0x0A, 0x0D, 0x0A},
                             body(11000, 1),
                             marker,
                             Body(31, seed + 2, true),
                             {0}}),
                       {}});
  } else if (is("CDeepFDR")) {
    const Bytes marker = {0x02, 0x7D, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    samples.push_back(
        {"fdr",
         "fdr",
         Join({{0xFD, 0xFD, 0xFD, 0xFD}, Body(20, seed, true), Text("Final Draft"), body(10000, 1), marker}),
         {}});
  } else if (is("CDeepFOS")) {
    const Bytes marker = {0x05, 0, 0, 0, 0, 0, 0, 0, 0x7C};
    samples.push_back({"fos", "fos", Join({Text("FO3SAVEGAME"), body(11300, 1), marker}), {}});
  } else if (is("CDeepJKS")) {
    // The large one first: it crosses the first chunk's end.
    samples.push_back({"jks, large", "jks", Join({{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2}, body(9000, 1)}), {}});
    for (CarverSample& sample : FromTools("jks")) samples.push_back(std::move(sample));
    // Runs after the tool-made samples have joined, so the large one, built with an empty trailer,
    // gets its zeros here as well.
    for (CarverSample& sample : samples) sample.trailer = Zeros(4);
  } else if (is("CDeepKDBX")) {
    samples.push_back({"kdbx 4", "kdbx", Kdbx4File(16, seed), {}});  // crosses the first chunk's end
    // These get four zeros as a trailer, while the KDBX 4 sample needs none because its last block
    // already ends in them.
    for (CarverSample& sample : FromTools("kdbx"))
      samples.push_back({sample.label, "kdbx", sample.file, Zeros(4)});
    samples.push_back(
        {"kdb", "kdb", Join({{0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}, body(9500, 1)}), Zeros(4)});
  } else if (is("CDeepMOBI")) {
    const Bytes marker = {0xE9, 0x8E, 0x0D, 0x0A};
    // Ten bytes, each letter followed by a zero, laid over the start of a 60-byte body, so that
    // BOOKMOBI lands at offset 60.
    const Bytes name = Join({Text("B"), {0}, Text("o"), {0}, Text("o"), {0}, Text("k"), {0}, Zeros(2)});
    samples.push_back(
        {"mobi", "mobi", Join({Put(Body(60, seed), 0, name), Text("BOOKMOBI"), body(10500, 1), marker}), {}});
  } else if (is("CDeepOLK15Message")) {
    samples.push_back({"olk15Message", "olk15Message",
                       Join({Le32(3536),
                             Le32(1),
                             Le32(1),
                             Body(20, seed, true),
                             Text("CRLM"),
                             body(9800, 1),
                             Text("A"),
                             Body(6, seed + 2, true),
                             {0xF3},
                             Text("A")}),
                       Zeros(6)});
  } else if (is("CDeepOPJ")) {
    const Bytes marker = Join({Text(">"), {0x11, 0x11, 0x11, 0x01}, Zeros(19), {0x0A}});
    samples.push_back({"opj", "opj", Join({Text("CPYA 4.2878 724#"), body(10100, 1), marker}), {}});
  } else if (is("CDeepPGD")) {
    // At 70000 bytes and more, this body is longer than 64 KiB.
    samples.push_back({"pgd", "pgd", Join({Text("PGPdMAIN"), body(70000, 1)}), Zeros(4)});
  } else if (is("CDeepPSAFE3")) {
    samples.push_back(
        {"psafe3", "psafe3", Join({Text("PWS3"), body(9700, 1), Text("PWS3-EOFPWS3-EOF")}), Zeros(4)});
  } else if (is("CDeepSCPT")) {
    samples.push_back({"scpt",
                       "scpt",
                       Join({Text("FasdUAS 1.101.10"), body(9900, 1), {0x0D, 0xFA, 0xDE, 0xDE, 0xAD}}),
                       {}});
  } else if (is("CDeepSKP")) {
    // The last byte, 0x0E, is 14, the number of characters in the name that follows as two-byte
    // units. Changing the name means changing this byte.
    Bytes signature = {0xFF, 0xFE, 0xFF, 0x0E};
    for (char c : std::string_view("SketchUp Model"))
      signature = Join({signature, {static_cast<uint8_t>(c), 0}});
    const Bytes marker = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE3, 0x3F};
    Bytes file = Join({signature, body(9000, 1), marker});
    // The end is the start of the marker's page plus 16384. With a shift of 0 the marker starts at
    // 9032, in the page at 8192, so the file is filled up to 24576. The marker lies at most a page
    // into that span, so the subtraction below cannot go negative.
    const size_t end = (file.size() - marker.size()) / 4096 * 4096 + 16384;
    samples.push_back({"skp", "skp", Join({file, Body(end - file.size(), seed + 2)}), {}});
  } else if (is("CDeepTAX")) {
    samples.push_back({"tax", "tax", Join({Text("TTFN"), {0x01, 0x01}, body(10300, 1)}), Zeros(4)});
  } else if (is("CDeepTIB")) {
    // The closing four bytes are the first four of the signature in reverse order.
    samples.push_back(
        {"tib",
         "tib",
         Join({{0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00, 0x00}, body(10700, 1), {0xA2, 0xB9, 0x24, 0xCE}}),
         {}});
  }
  return samples;
}

}  // namespace qx::test
