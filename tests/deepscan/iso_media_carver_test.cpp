// The ISO-media carver on hand-built files: the brand table, what is dropped,
// atom headers split over block boundaries, 64-bit atom sizes up to 5 GiB,
// the saved form, and a resume right after "mdat".
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "deepscan/carvers/carve_mov.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/samples/media_shapes.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

// The file in zero fill at block 2 (zeros end the walk: type 00 00 00 00).
Bytes InZeros(const Bytes& file) {
  Bytes image(2 * kBlock, 0);
  Plant(image, 2 * kBlock, file);
  image.resize(image.size() + 4 * kBlock - image.size() % kBlock, 0);
  return image;
}

std::optional<std::string> FoundPath(const Bytes& file, const std::vector<std::u16string>& exclusions = {}) {
  ScanOptions options;
  options.exclusions = exclusions;
  const std::vector<Carved> found = ScanImage(InZeros(file), options);
  if (found.empty()) return std::nullopt;
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, file.size());
  EXPECT_TRUE(found[0].content == AsString(file));
  return found[0].path;
}

Bytes Movie(const Bytes& first, size_t mdatBytes = 3000) {
  return Join({first, Atom("mdat", Body(mdatBytes, 5)), Atom("moov", Body(300, 6))});
}

TEST(IsoMediaCarver, TypeComesFromTheFirstAtomAndTheBrandTable) {
  struct Case {
    Bytes first;
    const char* path;  // null: not carved
  };
  const Bytes heifFtyp = Atom("ftyp", Join({Text("mif1"), Be32(0), Text("mif1heic")}));
  const Bytes jp2Start = Join({Be32(12),
                               Text("jP  "),
                               {0x0D, 0x0A, 0x87, 0x0A},
                               Atom("ftyp", Join({Text("jp2 "), Be32(0), Text("jp2 ")}))});
  const Case cases[] = {
      {Ftyp("isom"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("mp41"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("mp42"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("avc1"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("M4B "), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("MSNV"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("mmp4"), "\\Video\\mp4\\file000000.mp4"},
      {Ftyp("qt  "), "\\Video\\mov\\file000000.mov"},
      {Ftyp("mjp2"), "\\Video\\mov\\file000000.mov"},
      {Ftyp("3gp5"), "\\Video\\3gp\\file000000.3gp"},
      {Ftyp("3g2a"), "\\Video\\3g2\\file000000.3g2"},
      {Ftyp("M4A "), "\\Audio\\m4a\\file000000.m4a"},
      {Ftyp("m4a "), "\\Audio\\m4a\\file000000.m4a"},
      {Ftyp("M4P "), "\\Audio\\m4p\\file000000.m4p"},
      {Atom("skip", {}), "\\Video\\mov\\file000000.mov"},
      {Atom("pnot", Body(12, 1)), "\\Video\\mov\\file000000.mov"},
      {heifFtyp, "\\Pictures\\heic\\file000000.heic"},
      {jp2Start, "\\Pictures\\jp2\\file000000.jp2"},
      {Ftyp("isoM"), nullptr},
      {Atom("free", {}), nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> path = FoundPath(Movie(c.first));
    EXPECT_EQ(path.value_or("(none)"), c.path ? c.path : "(none)") << AsString(c.first).substr(4, 8);
  }
}

TEST(IsoMediaCarver, ExcludedTypesAreNotCarved) {
  EXPECT_FALSE(FoundPath(Movie(Ftyp("isom")), {u"mp4"}));
  EXPECT_TRUE(FoundPath(Movie(Ftyp("isom")), {u"mov"}));
  const Bytes heifFtyp = Atom("ftyp", Join({Text("heic"), Be32(0), Text("mif1heic")}));
  EXPECT_FALSE(FoundPath(Movie(heifFtyp), {u"heic"}));
  EXPECT_FALSE(FoundPath(Movie(Ftyp("M4A ")), {u"m4a"}));
}

TEST(IsoMediaCarver, WhatIsDropped) {
  // A lone "mdat": one known atom.
  EXPECT_FALSE(FoundPath(Atom("mdat", Body(3000, 1))));
  // An m4v below 16 KiB, and one just at it.
  EXPECT_FALSE(FoundPath(Movie(Ftyp("M4V "), 0x4000 - 400)));
  EXPECT_EQ(FoundPath(Movie(Ftyp("M4V "), 0x4000)).value_or(""), "\\Video\\m4v\\file000000.m4v");
  // Atom sizes 2 to 7, and a 32-bit 0 outside JPEG 2000.
  for (uint32_t size : {0u, 2u, 7u}) {
    EXPECT_FALSE(FoundPath(Join({Ftyp("isom"), Be32(size), Text("mdat"), Body(3000, 2)}))) << size;
  }
  // 64-bit sizes of 0 and of 2^63 and more.
  for (uint64_t size : {uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}}) {
    EXPECT_FALSE(FoundPath(Join({Ftyp("isom"), Be32(1), Text("mdat"), Be64(size), Body(3000, 2)}))) << size;
  }
}

TEST(IsoMediaCarver, CamtasiaRecordingIsTrecUnlessExcluded) {
  const Bytes trec =
      Join({Ftyp("isom"), Atom("TSCR", Join({Body(100, 1), Text("Camtasia")})), Atom("mdat", Body(2000, 2))});
  EXPECT_EQ(FoundPath(trec).value_or(""), "\\Video\\trec\\file000000.trec");
  EXPECT_FALSE(FoundPath(trec, {u"trec"}));
  // "Camtasia" beyond the first 128 bytes of the atom does not count.
  const Bytes late =
      Join({Ftyp("isom"), Atom("TSCR", Join({Body(130, 1), Text("Camtasia")})), Atom("mdat", Body(2000, 2))});
  EXPECT_EQ(FoundPath(late).value_or(""), "\\Video\\mp4\\file000000.mp4");
  // An m4a with the atom stays an m4a.
  const Bytes audio = Join({Ftyp("M4A "), Atom("TSCR", Text("Camtasia")), Atom("mdat", Body(2000, 2))});
  EXPECT_EQ(FoundPath(audio).value_or(""), "\\Audio\\m4a\\file000000.m4a");
}

// The header of the atom after "mdat" starts `before` bytes before the end of
// the file's first block (16 bytes of a 64-bit header, 8 of a 32-bit one),
// with one block per chunk too.
TEST(IsoMediaCarver, AtomHeaderSplitAtEveryOffsetIsRead) {
  for (bool wide : {false, true}) {
    for (uint32_t before = 0; before <= 16; ++before) {
      for (uint32_t chunk : {kBlock, 64u * 1024}) {
        const Bytes ftyp = Ftyp("isom");
        const size_t mdatSize = kBlock - ftyp.size() - before;
        const Bytes mdat = Atom("mdat", Body(mdatSize - 8, before));
        const Bytes moovBody = Body(700, 9);
        const Bytes moov = wide ? Join({Be32(1), Text("moov"), Be64(16 + moovBody.size()), moovBody})
                                : Atom("moov", moovBody);
        const Bytes file = Join({ftyp, mdat, moov});
        ScanOptions options;
        options.chunkBytes = chunk;
        const std::vector<Carved> found = ScanImage(InZeros(file), options);
        ASSERT_EQ(found.size(), 1u) << before << (wide ? " wide" : "");
        EXPECT_EQ(found[0].size, file.size()) << before;
      }
    }
  }
}

// A volume of `size` zero bytes with a few planted files: a 5 GiB file costs
// no memory.
class SparseVolume : public VolumeReader {
 public:
  SparseVolume(uint64_t size, uint32_t blockSize) : size_(size), blockSize_(blockSize) {}
  void Plant(uint64_t offset, Bytes bytes) { planted_.push_back({offset, std::move(bytes)}); }
  uint32_t BlockSize() const override { return blockSize_; }
  uint64_t BlockCount() const override { return size_ / blockSize_; }
  uint64_t LastBlock() const override { return BlockCount() - 1; }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (offset >= size_) return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    auto* bytes = static_cast<uint8_t*>(out);
    std::fill(bytes, bytes + length, 0);
    for (const auto& [at, content] : planted_) {
      const uint64_t from = std::max(at, offset), to = std::min(at + content.size(), offset + length);
      if (from < to)
        std::copy(content.begin() + (from - at), content.begin() + (to - at), bytes + (from - offset));
    }
    return length;
  }

 private:
  uint64_t size_;
  uint32_t blockSize_;
  std::vector<std::pair<uint64_t, Bytes>> planted_;
};

// Feeds the whole volume to `scanner` in 64 MiB chunks (after a zero
// look-behind block); zero chunks are not read, only handed over again.
std::vector<std::unique_ptr<CAbstractFile>> ScanSparse(
    CDeepScanner& scanner, const SparseVolume& volume,
    const std::vector<std::pair<uint64_t, uint64_t>>& plantedRanges) {
  constexpr uint64_t kChunk = 64u << 20;
  const uint32_t block = volume.BlockSize();
  Bytes zeros(kChunk + block, 0), buffer(kChunk + block, 0);
  std::vector<std::unique_ptr<CAbstractFile>> found;
  const uint64_t total = volume.BlockCount() * block;
  for (uint64_t at = 0; at < total; at += kChunk) {
    const uint64_t length = std::min(kChunk, total - at);
    bool holdsPlanted = false;
    for (const auto& [from, to] : plantedRanges)
      holdsPlanted = holdsPlanted || (from < at + length && to + block > at);
    const uint8_t* data = zeros.data() + block;
    if (holdsPlanted) {
      volume.ReadAt(at - (at == 0 ? 0 : block), buffer.data() + (at == 0 ? block : 0),
                    length + (at == 0 ? 0 : block));
      data = buffer.data() + block;
    }
    for (auto& file : scanner.ScanBuffer(data, static_cast<int32_t>(length), at / block))
      found.push_back(std::move(file));
  }
  return found;
}

TEST(IsoMediaCarver, SixtyFourBitMdatOfFiveGibibytesIsSteppedOverWhole) {
  constexpr uint32_t kBig = 4096;
  const uint64_t mdatSize = 5ull << 30;
  const Bytes head = Join({Ftyp("isom"), Be32(1), Text("mdat"), Be64(mdatSize), Body(1000, 3)});
  const Bytes moov = Atom("moov", Body(600, 4));
  const uint64_t moovAt = 2 * kBig + 24 + mdatSize;
  SparseVolume volume(moovAt + 16 * kBig, kBig);
  volume.Plant(2 * kBig, head);
  volume.Plant(moovAt, moov);
  CDeepScanner scanner(&volume, nullptr);
  const auto found =
      ScanSparse(scanner, volume, {{2 * kBig, 2 * kBig + head.size()}, {moovAt, moovAt + moov.size()}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->size, 24 + mdatSize + moov.size());
  EXPECT_EQ(Utf8(found[0]->GetPath()), "\\Video\\mp4\\file000000.mp4");
}

TEST(IsoMediaCarver, CarveWhoseNextAtomPassesTheLargestFileIsDroppedAtOnce) {
  Bytes image(16 * kBlock, 0);
  Plant(image, 0, Join({Ftyp("isom"), Be32(1), Text("mdat"), Be64(1ull << 40), Body(100, 1)}));
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  Bytes buffer(2 * kBlock, 0);
  std::copy(image.begin(), image.begin() + kBlock, buffer.begin() + kBlock);
  scanner.ScanBuffer(buffer.data() + kBlock, kBlock, 0);
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

TEST(IsoMediaCarver, CarveSavedWithFiveHeaderBytesHeldHasItsGoldenForm) {
  // ftyp (24) and an mdat ending 5 bytes before the block's end: the next
  // header's first 5 bytes are held.
  const Bytes file =
      Join({Ftyp("isom"), Atom("mdat", Bytes(kBlock - 24 - 5 - 8, 0)), Atom("moov", Body(50, 2))});
  Bytes image(2 * kBlock, 0);
  Plant(image, kBlock, file);
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.ScanBuffer(image.data() + kBlock, kBlock, 1);
  ASSERT_EQ(scanner.ActiveCarves().size(), 1u);
  CDeepAbstract& carve = *scanner.ActiveCarves()[0];
  Bytes expected = {1,    0,    0,    0,    0,    0,    0,    0,              // startBlock
                    0xFB, 0x01, 0,    0,    0,    0,    0,    0,              // size 507
                    0,    0,    0,    0,                                      // fileCounter
                    0xFF, 0xFE, 0xFF, 0,                                      // customName
                    0,    0,    0,    0,    0,    0,    0,    0,              // fileTime
                    0,    0,    0,    0x3A, 'm',                              // atomHeader: 5 bytes held,
                    'd',  'a',  't',  0,    0,    0,    0,    0,    0, 0, 0,  // the rest still mdat's
                    0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,           // nextAtomOffset -5
                    0,    0,    0,    0,    0,    0,    0,    1,  // allowMov, isMov ... allowMp4, isMp4
                    0,    0,    0,    0,    0,    0,              // allowM4a ... isM4p
                    1,    0,                                      // allowTrec (copied), isTrec
                    0,    0,    0,    0};                         // allowJp2, isJp2, allowHeic, isHeic
  EXPECT_EQ(StoreForm(carve), expected);
  CDeepMOV loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(loaded.nextAtomOffset, -5);
  EXPECT_EQ(StoreForm(loaded), expected);
  // Schema 5 lacks the last six bools, schema 6 the last four.
  EXPECT_EQ(StoreForm(carve, 5), Bytes(expected.begin(), expected.end() - 6));
  EXPECT_EQ(StoreForm(carve, 6), Bytes(expected.begin(), expected.end() - 4));
}

// Stops the scan of a planted mp4 right after its "mdat" (the block where the
// carve's size first passes it), saves, loads into a new scanner and goes on:
// without the atoms counted again the resumed carve would be dropped as a
// file of one atom.
TEST(IsoMediaCarver, ResumedRightAfterMdatStillFindsTheMovie) {
  for (bool toolMade : {false, true}) {
    Bytes movie = Join({Ftyp("isom"), Atom("mdat", Body(5000, 1)), Atom("moov", Body(400, 2))});
    if (toolMade) {
      QX_REQUIRE_FIXTURE(MediaToolsStatus());
      movie = *ToolMade("isom.mp4");
    }
    Bytes image(2 * kBlock, 0);
    Plant(image, 2 * kBlock, movie);
    image.resize((image.size() / kBlock + 4) * kBlock, 0);
    MemoryVolumeReader volume(image, kBlock);
    auto scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
    std::vector<std::unique_ptr<CAbstractFile>> found;
    bool resumed = false;
    for (uint64_t block = 1; block < volume.BlockCount(); ++block) {
      for (auto& file : scanner->ScanBuffer(image.data() + block * kBlock, kBlock, block))
        found.push_back(std::move(file));
      if (resumed || scanner->ActiveCarves().size() != 1) continue;
      const auto& carve = static_cast<const CDeepMOV&>(*scanner->ActiveCarves()[0]);
      if (std::memcmp(carve.atomHeader + 4, "mdat", 4) != 0 || carve.nextAtomOffset < 0) continue;
      const int32_t counted = carve.atomCount;
      const Bytes saved = StoreForm(*scanner);
      scanner = std::make_unique<CDeepScanner>();
      ASSERT_TRUE(LoadForm(*scanner, saved));
      scanner->SetVolume(&volume);
      ASSERT_EQ(scanner->ActiveCarves().size(), 1u);
      EXPECT_EQ(static_cast<CDeepMOV&>(*scanner->ActiveCarves()[0]).atomCount, counted);
      resumed = true;
    }
    EXPECT_TRUE(resumed);
    const std::vector<Carved> carved = Describe(found, volume);
    ASSERT_EQ(carved.size(), 1u) << toolMade;
    EXPECT_TRUE(carved[0].content == AsString(movie));
  }
}

}  // namespace
}  // namespace qx::test
