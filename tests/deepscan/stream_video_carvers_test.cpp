// The stream and camera video carvers on streams made by ffmpeg, at the
// lengths where they start or stop being reported, on crafted lengths that
// must end a walk at once, and their saved forms byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_stream_video.h"
#include "tests/deepscan/archive_samples.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/fixture_status.h"
#include "tests/support/samples.h"

namespace qx::test {
namespace {

Bytes FileBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

FixtureStatus MakeFfmpegStreams(const std::string& folder) {
  // A machine without the tool gives Unavailable, kept apart from Failed, which is for an ffmpeg
  // run that went wrong.
  if (!HaveTool("ffmpeg")) return FixtureStatus::Unavailable("ffmpeg is not installed");
  // The trailing space matters, because the codec and format options are appended directly to this
  // string.
  const std::string source =
      "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
  // The commands are joined by semicolons, so without "set -e" a failing one would be hidden by a
  // later success and the exit code would reflect only the last clip.
  const std::string script =
      "set -e; cd '" + folder + "';" +
      "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=0.2 "
      "-target ntsc-dv clip.dv;" +
      source + "-c:v mpeg2video -f mpegts clip.ts;" + source +
      "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 clip.m2ts;" + source +
      "-c:v mpeg2video -f vob clip.vob;" + source + "-c:v mpeg1video -f mpeg clip.mpg;" + source +
      "-c:v mpeg2video -f mxf clip.mxf";
  const CommandResult result = RunShell(script);
  if (result.exitCode != 0) return FixtureStatus::Failed(result.Describe());
  return FixtureStatus::Ok();
}

std::vector<Carved> ScanAt(const Bytes& image, uint32_t blockSize,
                           std::vector<std::u16string> exclusions = {}) {
  ScanOptions options;
  options.blockSize = blockSize;
  options.exclusions = std::move(exclusions);
  return ScanImage(image, options);
}

TEST(StreamVideoCarvers, FfmpegStreamsComeBackWholeAtEveryBlockSize) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("ffmpeg-streams", MakeFfmpegStreams, folder));
  // The m2ts and tod samples are copies of one clip that differ only in the four-byte mark written
  // over it. The marks replace bytes and insert none, so the packets keep their spacing and the
  // file its length.
  Bytes m2ts = FileBytes(folder + "/clip.m2ts");
  std::copy_n("HDMV", 4, m2ts.begin() + 230);
  Bytes tod = FileBytes(folder + "/clip.m2ts");
  std::copy_n("SDVS", 4, tod.begin() + 207);
  Bytes m2t = FileBytes(folder + "/clip.ts");
  std::copy_n("TSHV", 4, m2t.begin() + 395);
  // Five zero bytes cover the place of a sync byte 0x47 in both layouts: offset 0 of a 188-byte
  // packet and offset 4 of a 192-byte one, after its four-byte prefix.
  const Bytes notSync(5, 0x00);
  const std::vector<CarverSample> samples = {
      {"-target ntsc-dv", "dv", FileBytes(folder + "/clip.dv"), {}},
      {"-f mpegts", "ts", FileBytes(folder + "/clip.ts"), notSync},
      {"-f mpegts, TSHV at 395", "m2t", m2t, notSync},
      {"-mpegts_m2ts_mode 1, HDMV", "m2ts", m2ts, notSync},
      {"-mpegts_m2ts_mode 1, SDVS", "tod", tod, notSync},
      {"-f vob", "mpg", FileBytes(folder + "/clip.vob"), {}},
      {"-f mpeg, MPEG-1 video", "mpg", FileBytes(folder + "/clip.mpg"), {}},
      {"-f mxf", "mxf", FileBytes(folder + "/clip.mxf"), {}},
  };
  // The same samples are laid out again for each block size, since the place where a packet or
  // frame meets a block boundary changes with it.
  for (uint32_t blockSize : {512u, 4096u}) {
    PlantLayout layout;
    layout.blockSize = blockSize;
    const PlantedImage image = PlantSamples(samples, layout);
    const PlantCheck check = CheckPlanted(image, ScanAt(image.bytes, blockSize));
    for (const std::string& failure : check.failures)
      ADD_FAILURE() << "block " << blockSize << ": " << failure;
  }
}

// One stream planted at block 1 of zero fill; what was found.
std::vector<Carved> ScanOne(const Bytes& stream, uint32_t blockSize = 512,
                            std::vector<std::u16string> exclusions = {}) {
  Bytes image(blockSize, 0);
  Plant(image, blockSize, stream);
  // Pads to a whole block and adds two more, as a trailing partial block is not carved. For 4136
  // bytes at block size 512 the image is 4648 bytes; 472 make it 5120, and 1024 more make 6144, or
  // 12 blocks. The outer remainder turns the padding into 0 when the image is already aligned.
  image.resize(image.size() + 2 * blockSize + (blockSize - image.size() % blockSize) % blockSize, 0);
  return ScanAt(image, blockSize, std::move(exclusions));
}

TEST(StreamVideoCarvers, StreamsAreReportedFromTheirShortestLength) {
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t expectedSize;  // 0: dropped
  };
  // Pairs stand on both sides of a limit. A DV frame is 120000 bytes, or 144000 in the 625/50
  // form, so four give 480000 or 576000. Twenty-two packets of 188 bytes give 4136. With a mark
  // three 192-byte packets are enough, without one it takes 22. The MPEG stream ends after 14
  // bytes, three units of 16006 and a 4-byte end code, 48036 in all. For RED, 4096 bytes are still
  // dropped and 4100 are kept.
  const Case cases[] = {
      {"DV, three frames", MakeDvStream(3, 1), 0},
      {"DV, four frames", MakeDvStream(4, 2), 480000},
      {"625/50 DV, three frames", MakeDvStream(3, 21, true), 0},
      {"625/50 DV, four frames", MakeDvStream(4, 22, true), 576000},
      {"TS, 20 packets", MakeTransportStream(20, false, 3), 0},
      {"TS, 21 packets", MakeTransportStream(21, false, 4), 0},
      {"TS, 22 packets", MakeTransportStream(22, false, 5), 4136},
      {"192-byte packets, three", MakeTimecodedStream(3, "HDMV", 0, 6), 576},
      {"192-byte packets unmarked, 21", MakeTimecodedStream(21, "", 0, 23), 0},
      {"192-byte packets unmarked, 22", MakeTimecodedStream(22, "", 0, 24), 22 * 192},
      {"MPEG, two units", MakeProgramStream(1, 30000, false, 7), 0},
      {"MPEG, four units under 32 KiB", MakeProgramStream(2, 16000, true, 8), 0},
      {"MPEG, to the end code", MakeProgramStream(3, 16000, true, 9), 14 + 3 * 16006 + 4},
      {"MLV of 1024 bytes", MakeMlv(1024, 10), 0},
      {"MLV of 2048 bytes", MakeMlv(2048, 11), 2048},
      {"RED of 4096 bytes", MakeR3d(2, (4096 - 324 - 512) / 2, 12), 0},
      {"RED of 4100 bytes", MakeR3d(2, (4100 - 324 - 512) / 2, 13), 4100},
  };
  for (const Case& c : cases) {
    const std::vector<Carved> found = ScanOne(c.stream);
    if (c.expectedSize == 0) {
      // Where nothing is expected, a find of another type is a failure as well, so each one is
      // reported with its path and size.
      for (const Carved& f : found) ADD_FAILURE() << c.what << ": found " << f.path << " of " << f.size;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].size, c.expectedSize) << c.what;
    EXPECT_EQ(found[0].startBlock, 1u) << c.what;
  }
}

TEST(StreamVideoCarvers, ASecondStreamInsideTheFirstStartsNoCarve) {
  // Where a packet or frame of the stream starts a block, the block looks
  // like a new stream; DV and transport streams run one carve at a time.
  for (const Bytes& stream : {MakeTransportStream(47 * 8, false, 14), MakeDvStream(9, 15)}) {
    // A packet starts a block after 128 packets, as 128 * 188 is 47 * 512, so 376 packets give two
    // such places after the first. DV frames of 120000 bytes meet a boundary after eight frames,
    // at byte 960000, so the ninth frame is the one that could be taken for a new stream. One find
    // of full length shows that neither split the carve.
    const std::vector<Carved> found = ScanOne(stream);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, stream.size());
  }
}

TEST(StreamVideoCarvers, TheExtensionOfTheStreamsKindDecidesWhetherItIsCarved) {
  struct Case {
    std::vector<std::u16string> excluded;
    Bytes stream;
    const char* expected;  // extension found, or "" for none
  };
  const Bytes ts = MakeTransportStream(30, false, 16);
  const Bytes m2t = MakeTransportStream(30, true, 17);
  // Ten packets are enough for a marked stream but below the 22 an unmarked one needs, so the
  // unmarked stream is not found even with nothing excluded.
  const Bytes hdmv = MakeTimecodedStream(10, "HDMV", 5, 18);
  const Bytes sdvs = MakeTimecodedStream(10, "SDVS", 5, 19);
  const Bytes unmarked = MakeTimecodedStream(10, "", 0, 20);
  // Each kind is tried with its own extension excluded, and most also with that of a related kind,
  // to show that an exclusion drops only the stream it names. A "ts" exclusion, for example,
  // leaves m2t streams alone.
  const Case cases[] = {
      {{}, ts, "ts"},        {{}, m2t, "m2t"},     {{u"ts"}, ts, ""},        {{u"ts"}, m2t, "m2t"},
      {{u"m2t"}, m2t, ""},   {{u"m2t"}, ts, "ts"}, {{}, hdmv, "m2ts"},       {{}, sdvs, "tod"},
      {{u"m2ts"}, hdmv, ""}, {{u"tod"}, sdvs, ""}, {{u"tod"}, hdmv, "m2ts"}, {{}, unmarked, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Carved> found = ScanOne(c.stream, 512, c.excluded);
    const std::string excluded = c.excluded.empty() ? "nothing" : Utf8(c.excluded[0]);
    if (c.expected[0] == 0) {
      EXPECT_TRUE(found.empty()) << "excluding " << excluded << ": " << (found.empty() ? "" : found[0].path);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << "excluding " << excluded;
    EXPECT_NE(found[0].path.find(std::string(".") + c.expected), std::string::npos) << found[0].path;
  }
}

TEST(StreamVideoCarvers, CraftedMxfLengthsEndTheWalkAtOnce) {
  Bytes mxf = MakeMxf(2, 3000, false, 21);
  // The footer's position comes from the first KLV: 16 bytes of key, one length byte, then a
  // big-endian 64-bit field 24 bytes into the value. Offset 16 from there is the footer's own
  // length byte, which the cases below change.
  const uint64_t footer = LoadBe64(mxf.data() + 16 + 1 + 24);
  {
    // A BER length of 9 bytes at the footer ends the walk there.
    Bytes crafted = mxf;
    // 0x89 is the BER long form announcing nine length bytes. The file is still reported, and its
    // size is what was walked before the footer.
    crafted[footer + 16] = 0x89;
    const std::vector<Carved> found = ScanOne(crafted);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, footer);
  }
  {
    // A length that brings the walk back to the same offset
    // would re-read one KLV forever (a step of
    // 16 + 9 + 2^64 - 25); it is no file.
    Bytes crafted = mxf;
    // 0x88 announces eight length bytes, which follow at offset 17. Key, announcing byte and
    // length together make the 25 bytes that the crafted value cancels out.
    crafted[footer + 16] = 0x88;
    StoreBe64(crafted.data() + footer + 17, ~uint64_t{0} - 24);
    EXPECT_TRUE(ScanOne(crafted).empty());
  }
}

TEST(StreamVideoCarvers, SavedFormsLayOutTheirFieldsInOrder) {
  CDeepAbstract base(nullptr, 9);
  base.size = 70;
  // The shared fields are stored once from a plain base object. Each carve below gets the same
  // start block and size, so its form must be these bytes followed by its own fields alone.
  const Bytes baseForm = StoreForm(base);
  auto expect = [&](CDeepAbstract& carve, const Bytes& tail, const char* what) {
    carve.startBlock = 9;
    carve.size = 70;
    Bytes golden = baseForm;
    golden.insert(golden.end(), tail.begin(), tail.end());
    EXPECT_EQ(StoreForm(carve), golden) << what;
  };
  CDeepDV dv;
  // Each header is filled with one repeated byte, a different one per class, which makes its
  // length and its border with the offset after it easy to see in the golden bytes.
  std::fill(std::begin(dv.frameHeader), std::end(dv.frameHeader), 0x11);
  dv.nextFrameOffset = 2;
  expect(dv, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 2, 0, 0, 0}, "DV");
  CDeepM2TS ts;
  ts.allowTs = true;
  ts.isTs = true;
  // A negative offset shows that the field is signed: -3 is stored as FD FF FF FF, least
  // significant byte first, after eight one-byte flags of which two are set.
  ts.nextPacketOffset = -3;
  expect(ts, {0, 1, 0, 0, 0, 0, 0, 1, 0xFD, 0xFF, 0xFF, 0xFF}, "M2TS");
  CDeepMPG mpg;
  std::fill(std::begin(mpg.unitHeader), std::end(mpg.unitHeader), 0x22);
  mpg.nextUnitOffset = 5;
  mpg.unitCount = 3;
  // The 14 header bytes are followed by two 32-bit values, the offset 5 and then the unit count 3.
  Bytes mpgTail(14, 0x22);
  for (uint8_t b : {5, 0, 0, 0, 3, 0, 0, 0}) mpgTail.push_back(b);
  expect(mpg, mpgTail, "MPG");
  CDeepMLV mlv;
  std::fill(std::begin(mlv.blockHeader), std::end(mlv.blockHeader), 0x33);
  // This value does not fit in 32 bits, so it proves that the offset is stored in eight bytes:
  // four zeros, then 01 00 00 00. The other offsets here take four.
  mlv.nextBlockOffset = 0x100000000ll;
  expect(mlv, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0, 1, 0, 0, 0}, "MLV");
  CDeepR3D r3d;
  std::fill(std::begin(r3d.atomHeader), std::end(r3d.atomHeader), 0x44);
  r3d.nextAtomOffset = 1;
  expect(r3d, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 1, 0, 0, 0}, "R3D");
  CDeepMXF mxf;
  // This carve adds no fields, so its form is the base form and nothing more.
  expect(mxf, {}, "MXF");
}

TEST(StreamVideoCarvers, AnMpegCarveOfSchemaThreeHoldsSixHeaderBytes) {
  CDeepAbstract base(nullptr, 9);
  base.size = 70;
  // The base part is stored at schema 3 too, so that the whole form belongs to one schema.
  Bytes form = StoreForm(base, 3);
  // Six header bytes, then the offset 12 and the count 4 as 32-bit values. Reading the current 14
  // header bytes would use up this whole tail and leave nothing for the two numbers.
  for (uint8_t b : {0x00, 0x00, 0x01, 0xE0, 0x07, 0xD0, 12, 0, 0, 0, 4, 0, 0, 0}) form.push_back(b);
  CDeepMPG loaded;
  ASSERT_TRUE(LoadForm(loaded, form, 3));
  EXPECT_EQ(loaded.unitHeader[3], 0xE0);
  // Index 5 is the last header byte this schema holds; the right value here and in the two numbers
  // after it shows that the reader stopped at six.
  EXPECT_EQ(loaded.unitHeader[5], 0xD0);
  EXPECT_EQ(loaded.nextUnitOffset, 12);
  EXPECT_EQ(loaded.unitCount, 4);
  // Storing at schema 3 must cut the header back to six bytes and give the same form again.
  EXPECT_EQ(StoreForm(loaded, 3), form);
}

}  // namespace
}  // namespace qx::test
