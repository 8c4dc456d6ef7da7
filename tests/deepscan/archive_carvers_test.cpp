// The archive carvers on files made by Debian tools, on the boundary cases
// of their size rules, and their saved forms byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "deepscan/carvers/carve_archives.h"
#include "storage/archive/archive.h"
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

// Archives made by the tools from the same two input files; the secured ARJ
// is a plain one with its flag and size field patched.
FixtureStatus MakeToolArchives(const std::string& folder) {
  for (const char* tool : {"7z", "arj", "gcab", "genisoimage", "qemu-img", "xz"})
    if (!HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is not installed");
  const std::string script = "set -e; cd '" + folder +
                             "'; head -c 30000 /dev/urandom > random.bin; seq 1 4000 > numbers.txt;"
                             "7z a -bd archive.7z numbers.txt random.bin > /dev/null;"
                             "arj a archive.arj numbers.txt random.bin > /dev/null;"
                             "gcab -c archive.cab numbers.txt random.bin;"
                             "genisoimage -quiet -o image.iso numbers.txt random.bin;"
                             "qemu-img create -q -f vdi -o static=on fixed.vdi 1M;"
                             "qemu-img create -q -f vdi dynamic.vdi 1M;"
                             "tar cf - numbers.txt random.bin | xz -c > archive.tar.xz;"
                             "xz -c --check=crc32 numbers.txt > crc32.xz;"
                             "rm random.bin numbers.txt";
  const CommandResult result = RunShell(script);
  if (result.exitCode != 0) return FixtureStatus::Failed(result.Describe());
  return FixtureStatus::Ok();
}

TEST(ArchiveCarvers, ToolMadeFilesComeBackWholeAtEveryBlockSize) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("tool-archives", MakeToolArchives, folder));
  Bytes secured = FileBytes(folder + "/archive.arj");
  secured[8] |= 0x40;
  StoreLe32(secured.data() + 20, static_cast<uint32_t>(secured.size()));
  const std::vector<CarverSample> samples = {
      {"7z a", "7z", FileBytes(folder + "/archive.7z"), {}},
      {"arj a", "arj", FileBytes(folder + "/archive.arj"), {}},
      {"arj a, secured flag set", "arj", secured, {}},
      {"gcab -c", "cab", FileBytes(folder + "/archive.cab"), {}},
      {"genisoimage", "iso", FileBytes(folder + "/image.iso"), {}},
      {"qemu-img static", "vdi", FileBytes(folder + "/fixed.vdi"), {}},
      {"tar | xz", "tar.xz", FileBytes(folder + "/archive.tar.xz"), {}},
  };
  for (uint32_t blockSize : {512u, 4096u}) {
    PlantLayout layout;
    layout.blockSize = blockSize;
    const PlantedImage image = PlantSamples(samples, layout);
    ScanOptions options;
    options.blockSize = blockSize;
    const PlantCheck check = CheckPlanted(image, ScanImage(image.bytes, options));
    for (const std::string& failure : check.failures)
      ADD_FAILURE() << "block " << blockSize << ": " << failure;
  }
}

// A dynamic VDI has no size the carver can trust; an XZ stream with a CRC32
// check ends at the footer that repeats its check, as a CRC64 one does.
TEST(ArchiveCarvers, ADynamicVdiIsNotReportedAndAnXzWithCrc32ComesBackWhole) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("tool-archives", MakeToolArchives, folder));
  Bytes image = Filler(8192, 3);
  Plant(image, 4096, FileBytes(folder + "/dynamic.vdi"));
  const uint64_t xzAt = image.size();
  const Bytes xz = FileBytes(folder + "/crc32.xz");
  Plant(image, xzAt, xz);
  Plant(image, image.size() + 512 - image.size() % 512, Filler(65536, 4));
  size_t xzFound = 0;
  for (const Carved& found : ScanImage(image)) {
    EXPECT_EQ(found.path.find(".vdi"), std::string::npos) << found.path;
    if (found.path.find(".xz") == std::string::npos) continue;
    ++xzFound;
    EXPECT_EQ(found.startBlock, xzAt / 512);
    EXPECT_TRUE(found.content == AsString(xz)) << found.size << " of " << xz.size() << " bytes";
  }
  EXPECT_EQ(xzFound, 1u);
}

// Scans `image` at `blockSize` and returns what was found.
std::vector<Carved> ScanAt(const Bytes& image, uint32_t blockSize) {
  ScanOptions options;
  options.blockSize = blockSize;
  return ScanImage(image, options);
}

// A 7z start header whose next header offset + size + 32 wraps past 2^64.
Bytes WrappingSevenZip() {
  Bytes file = Make7z(1000, 100, 2);
  StoreLe64(file.data() + 12, UINT64_MAX - 10);
  return file;
}

// An ISO image cut `blocks` 4096-byte blocks short at its start: its primary
// volume descriptor then lies fewer than 8 blocks into the volume.
Bytes IsoWithoutItsFirstBlocks(size_t blocks) {
  const Bytes iso = MakeIsoImage(30, 2048, 5);
  return Bytes(iso.begin() + static_cast<std::ptrdiff_t>(4096 * blocks), iso.end());
}

TEST(ArchiveCarvers, SizeRulesAtTheirBoundaries) {
  struct Case {
    const char* what;
    uint32_t blockSize;
    Bytes file;
    uint64_t plantedAt;  // byte offset
    uint64_t expectedStartBlock;
    uint64_t expectedSize;  // 0: nothing found
  };
  const Case cases[] = {
      {"7z: next header offset 1000, size 100", 512, Make7z(1000, 100, 1), 1024, 2, 1132},
      {"7z: a sum that wraps is no archive", 512, WrappingSevenZip(), 1024, 0, 0},
      {"ISO of 1000 blocks of 2048 on 4096-byte blocks", 4096, MakeIsoImage(1000, 2048, 3), 8 * 4096, 8,
       2048000},
      {"ISO at the start of the volume", 512, MakeIsoImage(30, 2048, 4), 0, 0, 61440},
      {"ISO whose start would lie before the volume", 4096, IsoWithoutItsFirstBlocks(3), 0, 0, 0},
      {"ISO of 4095 bytes is no image", 512, MakeIsoImage(1, 2048, 6), 0, 0, 0},
      {"DMG of 16384 bytes at block 10 of 4096-byte blocks", 4096, MakeUdifImage(12288, 3584, 7), 10 * 4096,
       10, 16384},
      {"DMG at the start of the volume", 512, MakeUdifImage(20000, 1000, 8), 0, 0, 21512},
      {"DMG of 34 blocks of 512 bytes at block 1", 512, MakeUdifImage(16384, 512, 9), 512, 1, 17408},
      {"DMG under 16384 bytes is no image", 512, MakeUdifImage(12000, 1000, 10), 512, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes image;
    Plant(image, c.plantedAt, c.file);
    const uint64_t end = c.plantedAt + c.file.size();
    Plant(image, end, Filler(3 * c.blockSize - end % c.blockSize, 11));
    const std::vector<Carved> found = ScanAt(image, c.blockSize);
    if (c.expectedSize == 0) {
      for (const Carved& f : found) ADD_FAILURE() << c.what << ": found " << f.path << " of " << f.size;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].startBlock, c.expectedStartBlock) << c.what;
    EXPECT_EQ(found[0].size, c.expectedSize) << c.what;
  }
}

// The scanner's largest file is the volume's size; a fixed VDI of 4 GiB or
// more needs a volume that large, so the test raises the limit instead.
TEST(ArchiveCarvers, AFixedVdiOfFourGibibytesIsMeasuredIn64Bits) {
  Bytes header = MakeFixedVdi(1u << 20, 1, 512, 12);
  header.resize(4096);
  StoreLe32(header.data() + 384, 4100);  // 4100 blocks of 1 MiB
  MemoryVolumeReader volume(header, 512);
  CDeepScanner scanner(&volume, nullptr);
  scanner.maxFileSize = UINT64_MAX;
  CDeepVDI vdi(&scanner, 0);
  ASSERT_TRUE(vdi.TestBlock(header.data(), 512, 0));
  ASSERT_EQ(scanner.FoundFiles().size(), 1u);
  EXPECT_EQ(scanner.FoundFiles()[0]->size, 4100ull * (1u << 20) + 512);
}

TEST(ArchiveCarvers, RarHeadersThatStraddleBlocksAtEveryOffset) {
  // The end-of-archive header starts k bytes before a block boundary, for
  // every k from 1 to 11; zeros follow each archive.
  std::vector<CarverSample> samples;
  for (size_t k = 1; k <= 11; ++k) {
    // marker 7 + main 13 + file header 40 + packed data = 512 * 3 - k
    const size_t packed = 512 * 3 - k - 60;
    samples.push_back({"end header " + std::to_string(k) + " bytes before a boundary", "rar",
                       MakeRar({packed}, k), Bytes(11, 0)});
  }
  PlantedImage image;
  for (const CarverSample& sample : samples) {
    const uint64_t at = image.bytes.size();
    Plant(image.bytes, at, sample.file);
    Plant(image.bytes, at + sample.file.size(), sample.trailer);
    image.bytes.resize(at + 512 * 6, 0);
    image.files.push_back({sample.label, "rar", at / 512, sample.file});
  }
  const PlantCheck check = CheckPlanted(image, ScanAt(image.bytes, 512));
  for (const std::string& failure : check.failures) ADD_FAILURE() << failure;
}

TEST(ArchiveCarvers, ARarHeaderAfterTheEndBlockThatIsNotZerosAddsSevenBytes) {
  const Bytes rar = MakeRar({2000}, 13);
  Bytes image;
  Plant(image, 0, rar);
  Plant(image, rar.size(), Bytes{0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  image.resize(8192, 0);
  const std::vector<Carved> found = ScanAt(image, 512);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, rar.size() + 7);
}

// The base's fields, then the class's, as the saved form lays them out.
Bytes BaseForm(uint64_t startBlock, uint64_t size) {
  CDeepAbstract base(nullptr, startBlock);
  base.size = size;
  return StoreForm(base);
}

TEST(ArchiveCarvers, TheRarCarveSavesItsHeaderThenItsOffset) {
  CDeepRAR rar(nullptr, 7);
  rar.size = 300;
  for (uint8_t i = 0; i < 11; ++i) rar.headerBytes[i] = static_cast<uint8_t>(0xA0 + i);
  rar.nextHeaderOffset = -5;
  Bytes golden = BaseForm(7, 300);
  for (uint8_t i = 0; i < 11; ++i) golden.push_back(static_cast<uint8_t>(0xA0 + i));
  for (uint8_t b : {0xFB, 0xFF, 0xFF, 0xFF}) golden.push_back(b);
  EXPECT_EQ(StoreForm(rar), golden);
  CDeepRAR loaded;
  ASSERT_TRUE(LoadForm(loaded, golden));
  EXPECT_EQ(loaded.nextHeaderOffset, -5);
  EXPECT_EQ(StoreForm(loaded), golden);

  // Every other archive class keeps only the base's fields.
  CDeep7Z sevenZip(nullptr, 7);
  sevenZip.size = 300;
  EXPECT_EQ(StoreForm(sevenZip), BaseForm(7, 300));
}

}  // namespace
}  // namespace qx::test
