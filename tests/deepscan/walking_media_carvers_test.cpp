// The media carvers that walk their container: Windows Media (GUIDs, the
// header's file size, the object walk), Ogg pages, RealMedia chunks and Flash
// video tags; headers split over blocks, hostile sizes, golden saved forms and
// a RealMedia carve resumed mid-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "deepscan/carvers/carve_asf.h"
#include "deepscan/carvers/carve_flv.h"
#include "deepscan/carvers/carve_ogg.h"
#include "deepscan/carvers/carve_rmf.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

Bytes Guid(const AsfGuid& guid) { return Bytes(guid.begin(), guid.end()); }

const AsfGuid kOther = AsfGuidFromText("00000000-1111-2222-3333-444444444444");

// `file` at block `block` of zero fill; chunks of `chunkBytes`.
std::vector<Carved> ScanAt(const Bytes& file, uint64_t offset, uint32_t chunkBytes = 65536,
                           const std::vector<std::u16string>& exclusions = {}) {
  Bytes image(offset, 0);
  Plant(image, offset, file);
  image.resize((image.size() / kBlock + 6) * kBlock, 0);
  ScanOptions options;
  options.chunkBytes = chunkBytes;
  options.exclusions = exclusions;
  return ScanImage(image, options);
}

std::vector<std::string> Paths(const std::vector<Carved>& found) {
  std::vector<std::string> paths;
  for (const Carved& carved : found) paths.push_back(carved.path + " " + std::to_string(carved.size));
  return paths;
}

TEST(AsfCarver, GuidsAreTheirPublishedTextWithLittleEndianGroups) {
  // The Header Object as every ASF file starts.
  EXPECT_EQ(Guid(kAsfHeaderObject), (Bytes{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                                           0xAA, 0x00, 0x62, 0xCE, 0x6C}));
  QX_REQUIRE_FIXTURE(MediaToolsStatus());
  const Bytes& wmv = *ToolMade("a.wmv");
  const std::string text = AsString(wmv);
  EXPECT_EQ(text.compare(0, 16, AsString(Guid(kAsfHeaderObject))), 0);
  for (const AsfGuid* guid : {&kAsfFilePropertiesObject, &kAsfStreamPropertiesObject, &kAsfAudioMedia,
                              &kAsfVideoMedia, &kAsfDataObject})
    EXPECT_NE(text.find(AsString(Guid(*guid))), std::string::npos);
}

TEST(AsfCarver, ReportedAtOnceByTheFileSizeAndStreams) {
  const Bytes video = AsfObject(kAsfStreamPropertiesObject, Join({Guid(kAsfVideoMedia), Body(60, 1)}));
  const Bytes audio = AsfObject(kAsfStreamPropertiesObject, Join({Guid(kAsfAudioMedia), Body(60, 2)}));
  auto withSize = [](uint64_t fileSize) {
    return AsfObject(kAsfFilePropertiesObject, Join({Body(16, 3), Le64(fileSize), Body(56, 4)}));
  };
  struct Case {
    std::vector<Bytes> header;
    std::vector<std::u16string> exclusions;
    const char* path;
  };
  const Bytes filler = AsfObject(kOther, Body(10, 5));
  const Case cases[] = {
      {{withSize(3000), video, audio, filler}, {}, "\\Video\\wmv\\file000000.wmv 3000"},
      {{withSize(3000), video, audio, filler}, {u"wmv"}, "\\Audio\\wma\\file000000.wma 3000"},
      {{withSize(3000), video, filler, filler}, {u"wmv"}, "\\Video\\asf\\file000000.asf 3000"},
      {{withSize(3000), audio, filler, filler}, {}, "\\Audio\\wma\\file000000.wma 3000"},
      {{withSize(3000), filler, filler, filler}, {}, "\\Video\\asf\\file000000.asf 3000"},
      {{withSize(3000), audio, filler, filler}, {u"wma", u"asf"}, nullptr},
      // Three header objects are too few; a file size of 85 or less is no file.
      {{withSize(3000), video, audio}, {}, nullptr},
      {{withSize(85), video, audio, filler}, {}, nullptr},
  };
  for (const Case& c : cases) {
    Bytes file = AsfFile(c.header, {AsfObject(kAsfDataObject, Body(3000, 6))});
    file.resize(3000);
    const std::vector<std::string> found = Paths(ScanAt(file, 2 * kBlock, 65536, c.exclusions));
    EXPECT_EQ(found, c.path ? std::vector<std::string>{c.path} : std::vector<std::string>{});
  }
}

TEST(AsfCarver, HostileHeaderSizesEndTheWalkWithoutReadingPast) {
  const Bytes stream = AsfObject(kAsfStreamPropertiesObject, Join({Guid(kAsfVideoMedia), Body(60, 1)}));
  // A File Properties object of 40 bytes whose size field would lie past the
  // object and the header: no size is taken from it, the file is walked.
  const Bytes shortProperties = AsfObject(kAsfFilePropertiesObject, Body(16, 2));
  const Bytes file =
      AsfFile({stream, stream, stream, shortProperties}, {AsfObject(kAsfDataObject, Body(900, 3))});
  EXPECT_EQ(Paths(ScanAt(file, 2 * kBlock)),
            (std::vector<std::string>{"\\Video\\wmv\\file000000.wmv " + std::to_string(file.size())}));
  // Objects of 2^63 and more, below 24 bytes, or past the largest file drop the carve.
  for (uint64_t objectSize : {uint64_t{1} << 63, ~uint64_t{0}, uint64_t{23}, uint64_t{1} << 40}) {
    Bytes data = AsfObject(kAsfDataObject, Body(900, 4));
    StoreLe64(data.data() + 16, objectSize);
    EXPECT_TRUE(ScanAt(AsfFile({stream, stream, stream, stream}, {data}), 2 * kBlock).empty()) << objectSize;
  }
}

// The 24-byte object header after the Header Object starts `before` bytes
// before a block boundary, for every split.
TEST(AsfCarver, ObjectHeaderSplitAtEveryOffsetIsRead) {
  const Bytes stream = AsfObject(kAsfStreamPropertiesObject, Join({Guid(kAsfAudioMedia), Body(60, 1)}));
  for (uint32_t before = 0; before <= 24; ++before) {
    const Bytes other = AsfObject(kOther, Body(kBlock - 30 - 3 * stream.size() - 24 - before, 2));
    const Bytes file = AsfFile({stream, stream, stream, other}, {AsfObject(kAsfDataObject, Body(700, 3)),
                                                                 AsfObject(kAsfIndexObject, Body(30, 4))});
    for (uint32_t chunk : {kBlock, 65536u}) {
      EXPECT_EQ(Paths(ScanAt(file, 3 * kBlock, chunk)),
                (std::vector<std::string>{"\\Audio\\wma\\file000000.wma " + std::to_string(file.size())}))
          << before;
    }
  }
}

TEST(AsfCarver, CarveInItsObjectWalkHasItsGoldenForm) {
  CDeepASF carve(nullptr, 9);
  carve.size = 0x300;
  carve.hasVideo = true, carve.allowWmv = true, carve.allowAsf = true;
  carve.nextObjectOffset = 0x1234;
  std::memcpy(carve.objectHeader, kAsfDataObject.data(), 16);
  StoreLe64(carve.objectHeader + 16, 0x2D0);
  Bytes expected = {9, 0, 0, 0, 0,    0,    0,    0, 0x00, 0x03, 0, 0, 0, 0, 0, 0,   // startBlock, size
                    0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0,    0,    0, 0, 0, 0, 0, 0};  // counter, name, time
  const Bytes header = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                        0x00, 0x62, 0xCE, 0x6C, 0xD0, 0x02, 0,    0,    0,    0,    0,    0};
  expected.insert(expected.end(), header.begin(), header.end());    // objectHeader
  expected.insert(expected.end(), {0x34, 0x12, 0, 0, 0, 0, 0, 0});  // nextObjectOffset
  expected.insert(expected.end(), {0, 1, 0, 1, 1});  // hasAudio, hasVideo, allowWma, allowAsf, allowWmv
  EXPECT_EQ(StoreForm(carve), expected);
  EXPECT_EQ(StoreForm(carve, 5), Bytes(expected.begin(), expected.end() - 5));
  CDeepASF loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(StoreForm(loaded), expected);
}

Bytes OggPage(uint8_t headerType, uint32_t sequence, const std::vector<uint8_t>& lacing, uint64_t seed,
              const Bytes& start = {}) {
  size_t bodySize = 0;
  for (uint8_t value : lacing) bodySize += value;
  Bytes body = Body(bodySize, seed);
  std::copy(start.begin(), start.end(), body.begin());
  return Join({Text("OggS"),
               {0, headerType},
               Le64(0),
               Le32(7),
               Le32(sequence),
               Le32(0),
               {static_cast<uint8_t>(lacing.size())},
               Bytes(lacing.begin(), lacing.end()),
               body});
}

TEST(OggCarver, PagesAreWalkedToTheFirstNonPage) {
  const Bytes file =
      Join({OggPage(2, 0, {30}, 1), OggPage(0, 1, {255, 255, 10}, 2), OggPage(4, 2, {100}, 3)});
  EXPECT_EQ(Paths(ScanAt(file, 2 * kBlock)),
            (std::vector<std::string>{"\\Audio\\ogg\\file000000.ogg " + std::to_string(file.size())}));
  const Bytes theora = Join({OggPage(2, 0, {42}, 4, Text("\x80theora")), OggPage(0, 1, {200}, 5)});
  EXPECT_EQ(Paths(ScanAt(theora, 2 * kBlock)),
            (std::vector<std::string>{"\\Video\\ogm\\file000000.ogm " + std::to_string(theora.size())}));
  EXPECT_TRUE(ScanAt(theora, 2 * kBlock, 65536, {u"ogm"}).empty());
  EXPECT_TRUE(ScanAt(file, 2 * kBlock, 65536, {u"ogg"}).empty());
  // A page that does not begin a stream starts nothing.
  EXPECT_TRUE(ScanAt(OggPage(0, 0, {30}, 6), 2 * kBlock).empty());
}

// A page of `length` bytes (at least 28) in all.
Bytes OggPageOfLength(uint8_t headerType, uint32_t sequence, size_t length, uint64_t seed) {
  size_t segments = 1;
  while (length - 27 - segments > 255 * segments) ++segments;
  std::vector<uint8_t> lacing;
  for (size_t left = length - 27 - segments; lacing.size() < segments; left -= lacing.back())
    lacing.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
  return OggPage(headerType, sequence, lacing, seed);
}

// The 282 bytes gathered at a page, split over a block boundary at a chosen
// set of offsets; the pages after it are shorter than the bytes gathered, so
// the next one starts inside them.
TEST(OggCarver, PageHeaderSplitAcrossBlocksIsRead) {
  for (uint32_t before : {1u, 5u, 26u, 27u, 28u, 100u, 281u, 282u, 300u}) {
    const Bytes first = OggPageOfLength(2, 0, 228, 1);
    const Bytes file =
        Join({first, OggPageOfLength(0, 1, 2 * kBlock - before - first.size(), 2),
              OggPageOfLength(0, 2, 68, 3), OggPageOfLength(0, 3, 40, 4), OggPageOfLength(4, 4, 700, 5)});
    for (uint32_t chunk : {kBlock, 65536u}) {
      EXPECT_EQ(Paths(ScanAt(file, 2 * kBlock, chunk)),
                (std::vector<std::string>{"\\Audio\\ogg\\file000000.ogg " + std::to_string(file.size())}))
          << before;
    }
  }
}

Bytes RmChunk(const char* id, const Bytes& body) {
  return Join({Text(id), Be32(static_cast<uint32_t>(8 + body.size())), body});
}

TEST(RmfCarver, ChunksAreWalkedAndShortFilesDropped) {
  const Bytes head = Join({Text(".RMF"), Be32(18), Bytes(10, 0)});
  const Bytes file = Join({head, RmChunk("PROP", Body(42, 1)), RmChunk("DATA", Body(3000, 2))});
  EXPECT_EQ(Paths(ScanAt(file, 2 * kBlock)),
            (std::vector<std::string>{"\\Video\\rm\\file000000.rm " + std::to_string(file.size())}));
  EXPECT_TRUE(ScanAt(Join({head, RmChunk("PROP", Body(3000, 1))}), 2 * kBlock).empty());
  EXPECT_TRUE(ScanAt(file, 2 * kBlock, 65536, {u"rm"}).empty());
  // Sizes of 0 and negative drop the carve.
  for (uint32_t size : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    Bytes broken =
        Join({head, RmChunk("PROP", Body(42, 1)), RmChunk("CONT", Body(20, 3)), RmChunk("DATA", {})});
    StoreBe32(broken.data() + broken.size() - 4, size);
    EXPECT_TRUE(ScanAt(broken, 2 * kBlock).empty()) << size;
  }
  // A bare RealAudio 4 file is reported at once; excluded, it is not.
  const Bytes ra = Join({Text(".ra\xFD"), {0, 4, 0, 0}, Text("ra4"), Be32(1000), Body(1025, 4)});
  EXPECT_EQ(Paths(ScanAt(ra, 2 * kBlock)), (std::vector<std::string>{"\\Audio\\ra\\file000000.ra 1040"}));
  EXPECT_TRUE(ScanAt(ra, 2 * kBlock, 65536, {u"ra"}).empty());
}

// A chunk header `before` bytes before a block boundary: read from the end
// of the block before.
TEST(RmfCarver, ChunkHeaderSplitAtEveryOffsetIsRead) {
  for (uint32_t before = 0; before <= 8; ++before) {
    const Bytes head = Join({Text(".RMF"), Be32(18), Bytes(10, 0)});
    const Bytes file = Join({head, RmChunk("PROP", Body(kBlock - 18 - 8 - before, 1)),
                             RmChunk("MDPR", Body(90, 2)), RmChunk("DATA", Body(2000, 3))});
    for (uint32_t chunk : {kBlock, 65536u}) {
      EXPECT_EQ(Paths(ScanAt(file, 2 * kBlock, chunk)),
                (std::vector<std::string>{"\\Video\\rm\\file000000.rm " + std::to_string(file.size())}))
          << before;
    }
  }
}

// Saved after every block of a RealMedia file and loaded again: the chunk
// count and the next chunk's place come back from the file's bytes.
TEST(RmfCarver, ResumedAfterAnyBlockFindsTheSameFile) {
  std::vector<Bytes> files = {Join({Text(".RMF"), Be32(18), Bytes(10, 0), RmChunk("PROP", Body(503, 1)),
                                    RmChunk("MDPR", Body(90, 2)), RmChunk("DATA", Body(2000, 3))})};
  for (const CarverSample& sample : RmfSamples(1)) {
    if (sample.label == "a.rm") files.push_back(sample.file);
  }
  for (const Bytes& file : files) {
    Bytes image(2 * kBlock, 0);
    Plant(image, 2 * kBlock, file);
    image.resize((image.size() / kBlock + 4) * kBlock, 0);
    MemoryVolumeReader volume(image, kBlock);
    for (uint64_t stopAfter = 2; stopAfter < volume.BlockCount() - 4; ++stopAfter) {
      auto scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
      std::vector<std::unique_ptr<CAbstractFile>> found;
      for (uint64_t block = 1; block < volume.BlockCount(); ++block) {
        for (auto& f : scanner->ScanBuffer(image.data() + block * kBlock, kBlock, block))
          found.push_back(std::move(f));
        if (block != stopAfter) continue;
        const Bytes saved = StoreForm(*scanner);
        scanner = std::make_unique<CDeepScanner>();
        ASSERT_TRUE(LoadForm(*scanner, saved));
        scanner->SetVolume(&volume);
      }
      const std::vector<Carved> carved = Describe(found, volume);
      ASSERT_EQ(carved.size(), 1u) << "stopped after block " << stopAfter;
      EXPECT_EQ(carved[0].size, file.size()) << stopAfter;
      EXPECT_TRUE(carved[0].content == AsString(file)) << stopAfter;
    }
  }
}

Bytes FlvTag(uint8_t type, uint32_t dataSize, uint32_t previous, uint64_t seed) {
  return Join({Be32(previous), {type}, Be24(dataSize), Bytes(7, 0), Body(dataSize, seed)});
}

TEST(FlvCarver, TagsAreWalkedAndTheLastSizeFieldCounted) {
  const Bytes file = Join({Text("FLV\x01"),
                           {0x05},
                           Be32(9),
                           FlvTag(18, 50, 0, 1),
                           FlvTag(9, 900, 61, 2),
                           FlvTag(8, 300, 911, 3),
                           Be32(311)});
  EXPECT_EQ(Paths(ScanAt(Join({file, {0}}), 2 * kBlock)),
            (std::vector<std::string>{"\\Video\\flv\\file000000.flv " + std::to_string(file.size())}));
  // A data offset above 256 starts nothing, nor do unknown flags.
  Bytes far = file;
  StoreBe32(far.data() + 5, 300);
  EXPECT_TRUE(ScanAt(far, 2 * kBlock).empty());
  Bytes flags = file;
  flags[4] = 0x07;
  EXPECT_TRUE(ScanAt(flags, 2 * kBlock).empty());
}

// The 15 bytes read at a tag, split at every offset over a block boundary.
TEST(FlvCarver, TagHeaderSplitAtEveryOffsetIsRead) {
  for (uint32_t before = 0; before <= 15; ++before) {
    const uint32_t first = kBlock - 9 - 15 - before;
    const Bytes file = Join(
        {Text("FLV\x01"), {0x05}, Be32(9), FlvTag(9, first, 0, 1), FlvTag(8, 700, first + 11, 2), Be32(711)});
    for (uint32_t chunk : {kBlock, 65536u}) {
      EXPECT_EQ(Paths(ScanAt(Join({file, {0}}), 2 * kBlock, chunk)),
                (std::vector<std::string>{"\\Video\\flv\\file000000.flv " + std::to_string(file.size())}))
          << before;
    }
  }
}

TEST(WalkingCarvers, GoldenFormsOfOggRmfAndFlv) {
  const Bytes base = {3, 0, 0, 0, 0,    0,    0,    0, 0x10, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0,    0, 0, 0, 0, 0, 0, 0};
  // An Ogg carve holding 100 bytes of a split page header.
  CDeepOGG ogg(nullptr, 3);
  ogg.size = 0x10;
  std::memcpy(ogg.pageHeader, "OggS", 4);
  ogg.nextPageOffset = -100;
  ogg.isAudio = true, ogg.allowOgg = true;
  Bytes oggForm = base;
  Bytes page(282, 0);
  std::memcpy(page.data(), "OggS", 4);
  oggForm.insert(oggForm.end(), page.begin(), page.end());
  oggForm.insert(oggForm.end(), {0x9C, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0});
  EXPECT_EQ(StoreForm(ogg), oggForm);
  CDeepOGG loadedOgg;
  ASSERT_TRUE(LoadForm(loadedOgg, oggForm));
  EXPECT_EQ(StoreForm(loadedOgg), oggForm);

  CDeepRMF rmf(nullptr, 3);
  rmf.size = 0x10;
  rmf.allowRm = true, rmf.isAudio = true;
  rmf.chunkCount = 5;  // not saved
  Bytes rmfForm = base;
  rmfForm.insert(rmfForm.end(), {0, 1, 1});
  EXPECT_EQ(StoreForm(rmf), rmfForm);

  CDeepFLV flv(nullptr, 3);
  flv.size = 0x10;
  flv.tagHeader[4] = 9;
  flv.nextTagOffset = 7;
  Bytes flvForm = base;
  flvForm.insert(flvForm.end(), {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0});
  EXPECT_EQ(StoreForm(flv), flvForm);
}

}  // namespace
}  // namespace qx::test
