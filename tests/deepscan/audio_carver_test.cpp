// The audio carvers' rows and walks on hand-made files: the Part-specific
// fixed points, markers at block edges, bounded walks over zero-filled
// space, sizes past 32 bits, and the saved forms.
#include <gtest/gtest.h>

#include <chrono>

#include "deepscan/carvers/carve_audio.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/serializable.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {

Bytes AmrFile(bool wide, size_t frames, uint64_t seed);

namespace {

constexpr uint32_t kBlock = 512;

std::vector<Carved> ScanZerosWith(const Bytes& file, uint64_t offset, size_t imageSize = 64 * 1024) {
  Bytes image(imageSize, 0);
  Plant(image, offset, file);
  return ScanImage(image);
}

TEST(AudioCarvers, HeaderSizeFixedPoints) {
  const Bytes aif = Join({Text("FORM"), Be32(1000), Text("AIFF"), Body(1000, 1, false)});
  auto found = ScanZerosWith(aif, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Audio\\aif\\file000000.aif");
  EXPECT_EQ(found[0].size, 1008u);

  Bytes lwo = aif;
  std::copy_n("LWO", 3, lwo.begin() + 8);
  found = ScanZerosWith(lwo, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Documents\\lwo\\file000000.lwo");
  ScanOptions onlyAif;
  onlyAif.exclusions = {u"lwo", u"lxo"};
  Bytes image(64 * 1024, 0);
  Plant(image, 2 * kBlock, lwo);
  EXPECT_TRUE(ScanImage(image, onlyAif).empty());

  Bytes caf(5000, 0);
  std::copy_n("caff\0\1\0\0", 8, caf.begin());
  std::copy_n("data", 4, caf.begin() + 4080);
  StoreBe32(caf.data() + 4088, 100000);
  found = ScanZerosWith(caf, 2 * kBlock, 256 * 1024);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 104092u);
}

TEST(AudioCarvers, CafSizeOfFourGibibytesOrMoreIsNotWrapped) {
  MemoryVolumeReader volume(Bytes(64 * 1024, 0), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.maxFileSize = 1ull << 40;
  Bytes caf(8192, 0);
  std::copy_n("caff\0\1\0\0", 8, caf.begin());
  std::copy_n("data", 4, caf.begin() + 4080);
  StoreBe64(caf.data() + 4084, (1ull << 32) + 8);  // top byte stays 0
  CDeepCAF carver(&scanner, 0);
  ASSERT_TRUE(carver.TestBlock(caf.data(), 8192, 7));
  ASSERT_EQ(scanner.FoundFiles().size(), 1u);
  EXPECT_EQ(scanner.FoundFiles()[0]->size, (1ull << 32) + 8 + 4092);
}

TEST(AudioCarvers, RnsMarkersAtEveryPositionNearABlockEnd) {
  // The chunk-end marker starting 24 to 19 bytes before a block boundary
  // (the positions n-23 to n-20 are the ones a shorter look-back misses).
  const Bytes marker = Join({Text(">>>  Chunk End  <<<"), Zeros(1)});
  for (uint32_t before = 19; before <= 26; ++before) {
    Bytes file = Join({Text("RNS012"), Body(3 * kBlock - 6 - before, before, true), marker});
    const auto found = ScanZerosWith(Join({file, Body(700, 3, true)}), 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << before;
    EXPECT_EQ(found[0].size, file.size()) << before;
  }
}

TEST(AudioCarvers, RnsContinuationSkipsAMarkerFollowedByTwoAngles) {
  const Bytes marker = Join({Text(">>>  Chunk End  <<<"), Zeros(1)});
  const Bytes file =
      Join({Text("RNS012"), Body(300, 1, true), marker, Text(">>"), Body(900, 2, true), marker});
  const auto found = ScanZerosWith(Join({file, Body(600, 3, true)}), 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, file.size());
}

TEST(AudioCarvers, MusMarkerStraddlingTwoBlocksEndsTheFile) {
  const Bytes marker = {0x13, 0x00, 0x06, 0x00, 0x00, 0x00};
  for (uint32_t inFirst = 1; inFirst <= 5; ++inFirst) {
    const Bytes file =
        Join({Text("ENIGMA BINARY FILE"), Zeros(2), Body(2 * kBlock - 20 - inFirst, inFirst, true)});
    const auto found = ScanZerosWith(Join({file, marker, Body(300, 9, true)}), 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << inFirst;
    EXPECT_EQ(found[0].size, file.size()) << inFirst;
  }
}

TEST(AudioCarvers, NgrrEndsOnlyAtAGuardedFirstMarker) {
  const Bytes marker = {0x03, 0x32, 0x19, 0x00, 0x11, 0xA5, 0x02, 0x27};
  const Bytes head = Join({Text("-in-"), Le32(2), Body(8, 1, true)});
  const auto guarded = [&](size_t bodyBytes, uint64_t seed) {
    return Join({Body(bodyBytes, seed, true), Text("DNSS"), Text("bilz"), Body(22, seed + 1, true), marker});
  };
  // Guards and marker across a block boundary, at every split of the marker.
  for (uint32_t inFirst = 0; inFirst <= 8; ++inFirst) {
    const Bytes file = Join({head, guarded(3 * kBlock - 16 - 30 - inFirst, inFirst)});
    const auto found = ScanZerosWith(file, 2 * kBlock);
    ASSERT_EQ(found.size(), 1u) << inFirst;
    EXPECT_EQ(found[0].size, file.size()) << inFirst;
  }
  // Without "DNSS" the marker ends nothing; the next guarded one does.
  const Bytes unguarded = Join({head, Body(900, 5, true), Text("XNSSbilz"), Body(22, 6, true), marker});
  const Bytes file = Join({unguarded, Body(kBlock, 7, true), guarded(100, 8)});
  const auto found = ScanZerosWith(file, 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, file.size());
}

TEST(AudioCarvers, AmrNeedsMoreThan128Bytes) {
  EXPECT_TRUE(ScanZerosWith(AmrFile(false, 2, 1), 2 * kBlock).empty());
  const auto found = ScanZerosWith(AmrFile(false, 5, 1), 2 * kBlock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 166u);
}

TEST(AudioCarvers, FlacEstimateFromStreamInfo) {
  Bytes flac = Join({Text("fLaC"), {0x80, 0, 0, 34}, Zeros(34)});
  flac[8 + 12] = 0x00;  // 16 bits: 15 in the low bit of byte 20 and the high nibble of 21
  flac[8 + 13] = 0xF0;
  StoreBe32(flac.data() + 22, 441000);
  auto found = ScanZerosWith(Join({flac, Body(200, 1, false)}), 2 * kBlock, 2 << 20);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 42u + 882000);
  flac[8 + 12] = 0x01;  // 24 bits
  flac[8 + 13] = 0x70;
  found = ScanZerosWith(Join({flac, Body(200, 1, false)}), 2 * kBlock, 2 << 20);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 42u + 441000 * 3);
}

TEST(AudioCarvers, FlacFollowedByZerosEndsPromptly) {
  // A false signature over zero-filled space: the first block is no
  // STREAMINFO, or STREAMINFO followed by zero headers up to the volume end.
  Bytes image(8 << 20, 0);
  std::copy_n("fLaC", 4, image.begin());
  std::copy_n("fLaC\0\0\0\x22", 8, image.begin() + 4096);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ScanImage(image).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(AudioCarvers, SavedFormsOfTheClassesWithFields) {
  CDeepAIF aif;
  aif.aifEnabled = true;
  aif.lwoEnabled = true;
  Bytes form = StoreForm(aif);
  EXPECT_EQ(Bytes(form.end() - 3, form.end()), (Bytes{1, 0, 1}));
  EXPECT_EQ(StoreForm(aif, 4).size(), form.size() - 1);

  CDeepAMR amr;
  amr.frameHeaderBytes[0] = 0x3C;
  amr.nextFrameOffset = -2;
  amr.amrEnabled = 1;
  amr.wideband = 1;
  form = StoreForm(amr);
  EXPECT_EQ(Bytes(form.end() - 20, form.end()),
            (Bytes{0x3C, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

  CDeepRFL rfl;
  rfl.kindReFill = true;
  rfl.rnsEnabled = true;
  form = StoreForm(rfl);
  EXPECT_EQ(Bytes(form.end() - 4, form.end()), (Bytes{0, 1, 0, 1}));

  CDeepPTF ptf;
  ptf.nextBlockOffset = 300;
  form = StoreForm(ptf);
  EXPECT_EQ(Bytes(form.end() - 4, form.end()), (Bytes{0x2C, 1, 0, 0}));

  CDeepFLAC flac;
  CDeepMID mid;
  CDeepAbstract base;
  EXPECT_EQ(StoreForm(flac).size(), StoreForm(base).size() + 4);
  EXPECT_EQ(StoreForm(mid).size(), StoreForm(base).size());
}

// A loaded scanner's block size is data: a row's look-behind (SIB looks 100
// bytes back for its own signature) stays inside the one block the engine
// keeps, however small (found by the saved-scanner fuzz target under ASan).
TEST(AudioCarvers, LookBehindStaysInsideATinyBlock) {
  CDeepScanner scanner;
  scanner.blockSize = 16;
  scanner.maxFileSize = 1 << 20;
  for (const char* name : {"CDeepSIB", "CDeepNGRR", "CDeepRNS", "CDeepMP3", "CDeepPTF"}) {
    auto made = class_registry::Create(name, CDeepAbstract::Class());
    auto* carve = static_cast<CDeepAbstract*>(made.get());
    carve->owner = &scanner;
    carve->size = 4096;
    // Exactly one 16-byte block of look-behind before the 16 fed bytes.
    const std::vector<uint8_t> buffer(32, 0x0F);
    carve->FeedBlock(buffer.data() + 16, 16, 300);
    EXPECT_GE(carve->size, 4096u - 16) << name;
  }
}

TEST(AudioCarvers, ASavedGzCarveLoadsAndFinishes) {
  // CDeepGZ is never registered: only a saved scan that names it makes one.
  const Bytes gz = Join({{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0}, Body(1500, 4, true), Zeros(4)});
  Bytes image(64 * 1024, 0);
  Plant(image, 4 * kBlock, gz);
  MemoryVolumeReader volume(image, kBlock);
  CDeepScanner scanner(&volume, nullptr);
  auto carve = class_registry::Create("CDeepGZ", CDeepAbstract::Class());
  ASSERT_NE(carve, nullptr);
  auto* gzCarve = static_cast<CDeepAbstract*>(carve.release());
  gzCarve->owner = &scanner;
  gzCarve->startBlock = 4;
  gzCarve->size = 512;  // the first block carved before the save
  scanner.AddCarve(std::unique_ptr<CDeepAbstract>(gzCarve));
  CDeepScanner loaded;
  ASSERT_TRUE(LoadForm(loaded, StoreForm(scanner)));
  loaded.SetVolume(&volume);
  AreaScan scan(loaded, volume, 65536);
  std::vector<std::unique_ptr<CAbstractFile>> all;
  scan.Run({{5, volume.BlockCount() - 5}}, {}, [&](auto& files) {
    for (auto& file : files) all.push_back(std::move(file));
  });
  const auto found = Describe(all, volume);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "\\Audio\\alp\\file000000.alp");
  EXPECT_EQ(found[0].size, gz.size());
}

}  // namespace
}  // namespace qx::test
