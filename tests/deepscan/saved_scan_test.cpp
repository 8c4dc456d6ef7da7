// The deep scanner's saved form: golden bytes of carver forms, and a scan
// stopped after any chunk, saved, loaded into a new scanner and continued,
// which must find the same files as a scan that was never stopped.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/carvers/carve_structured_documents.h"
#include "deepscan/carvers/carve_text.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/carvers/deep_smart.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "storage/model/saved_scan.h"
#include "tests/deepscan/jpeg_builder.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

constexpr uint32_t kBlock = 512;

Bytes Store(CAbstract& object) { return StoreForm(object); }

void Load(CAbstract& object, const Bytes& bytes) { EXPECT_TRUE(LoadForm(object, bytes)); }

TEST(SavedForm, JpegCarveGoldenBytes) {
  CDeepJPG carve(nullptr, 5);
  carve.size = 0x1234;
  carve.fileCounter = 2;
  carve.customName = u"ab";
  carve.fileTime = 7;
  const uint8_t marker[4] = {0xFF, 0xDA, 0x00, 0x0C};
  std::copy(marker, marker + 4, carve.markerBytes);
  carve.inScanData = true;
  carve.pixelWidth = 640;
  carve.pixelHeight = 480;
  const Bytes expected = {5,    0,    0,    0,    0,    0,    0,    0,     // startBlock
                          0x34, 0x12, 0,    0,    0,    0,    0,    0,     // size
                          2,    0,    0,    0,                             // fileCounter
                          0xFF, 0xFE, 0xFF, 2,    'a',  0,    'b',  0,     // customName
                          7,    0,    0,    0,    0,    0,    0,    0,     // fileTime
                          0xFF, 0xDA, 0x00, 0x0C,                          // markerBytes
                          1,                                               // inScanData
                          0x80, 0x02, 0,    0,    0xE0, 0x01, 0,    0};    // width, height
  EXPECT_EQ(Store(carve), expected);
  CDeepJPG loaded;
  Load(loaded, expected);
  EXPECT_EQ(Store(loaded), expected);
}

TEST(SavedForm, PatternCarversWriteTheirBytePatternsAsObjectReferences) {
  std::vector<std::unique_ptr<CDeepSmart>> carvers = MakePatternCarvers(nullptr);
  CDeepSmart& voc = *carvers[2];
  CDeepSmart& hpg = *carvers[5];
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  voc.Serialize(ar);
  hpg.Serialize(ar);
  ar.Flush();
  const Bytes bytes = sink.Take();
  const size_t base = 8 + 8 + 4 + 4 + 8;  // base fields with an empty name
  Bytes expected(bytes.begin(), bytes.begin() + base + 8);
  auto append = [&](std::initializer_list<uint8_t> part) { expected.insert(expected.end(), part); };
  append({0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00, 'C', 'B', 'y', 't', 'e', 'A', 'r', 'r', 'a', 'y', 12, 0});
  append({' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A});
  append({0x00, 0x00});
  append({0x01, 0x80, 5, 0, 0x07, 0, 0, 0, 0});
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + expected.size()), expected);
  // The second carver's patterns refer to the class already described.
  const size_t second = expected.size() + 9 * 8 + base + 8;
  EXPECT_EQ(Bytes(bytes.begin() + second, bytes.begin() + second + 4), (Bytes{0x01, 0x80, 9, 0}));

  // A loaded pattern carver gets its extension and group back from its header.
  MemorySource source(bytes);
  Archive in = Archive::ForLoading(source);
  CDeepSmart loadedVoc, loadedHpg;
  loadedVoc.Serialize(in);
  loadedHpg.Serialize(in);
  EXPECT_EQ(Utf8(loadedVoc.extension), "voc");
  EXPECT_EQ(loadedVoc.groupTextId, kGroupAudio);
  EXPECT_EQ(Utf8(loadedHpg.extension), "hpg");
  EXPECT_EQ(loadedHpg.footer, hpg.footer);
}

// An image with JPEGs of every shape (split headers, Exif names, pictures in
// pictures) and pattern files, so that any stop point has carves in progress.
Bytes MixedImage() {
  Bytes image = Filler(600 * kBlock, 21);
  uint64_t block = 1;
  for (size_t i = 0; i < 12; ++i) {
    JpegBuilder jpeg;
    jpeg.Padding(0xE0, kBlock - 2 - (i % 5));
    if (i % 3 == 0) jpeg.Segment(0xE1, ExifPayload({AsciiEntry(0x010E, "/Album/Pic" + std::to_string(i) + ".JPG")}, i % 2));
    jpeg.Padding(0xDB, 300 + 37 * i).ScanAndEnd(3000 + 1111 * i, i);
    Plant(image, block * kBlock, jpeg.bytes());
    block += jpeg.size() / kBlock + 3;
  }
  Bytes voc = {' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
  Plant(image, block * kBlock + 8, voc);
  Bytes tail(3000, 0x31);
  tail.insert(tail.end(), {0x07, 0, 0, 0, 0});
  Plant(image, block * kBlock + 20, tail);
  return image;
}

struct FileKey {
  std::string path;
  uint64_t size, start, length;
  bool operator==(const FileKey&) const = default;
};

std::vector<FileKey> Keys(const std::vector<Carved>& carved) {
  std::vector<FileKey> keys;
  for (const Carved& c : carved) keys.push_back({c.path, c.size, c.startBlock, c.lengthBlocks});
  return keys;
}

TEST(SavedScan, StopSaveLoadContinueFindsWhatAnUnstoppedScanFinds) {
  const Bytes image = MixedImage();
  ScanOptions options;
  options.chunkBytes = 2048;
  const std::vector<FileKey> uninterrupted = Keys(ScanImage(image, options));
  ASSERT_GE(uninterrupted.size(), 13u);

  MemoryVolumeReader volume(image, kBlock);
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  const uint64_t chunks = volume.BlockCount() / (options.chunkBytes / kBlock);
  for (uint64_t stopAfter = 1; stopAfter < chunks; stopAfter += 5) {
    std::vector<std::unique_ptr<CAbstractFile>> found;
    auto collect = [&](auto& files) {
      for (auto& file : files) found.push_back(std::move(file));
    };
    Bytes saved;
    AreaPosition reached;
    {
      CDeepScanner first(&volume, nullptr);
      first.groupFolders = true;
      AreaScan scan(first, volume, options.chunkBytes);
      uint64_t done = 0;
      reached = scan.Run(area, {}, collect, [&](const AreaPosition&) { return ++done == stopAfter; });
      saved = Store(first);
    }
    CDeepScanner resumed;
    Load(resumed, saved);
    resumed.SetVolume(&volume);
    EXPECT_TRUE(resumed.groupFolders);
    AreaScan scan(resumed, volume, options.chunkBytes);
    scan.Run(area, reached, collect);
    ASSERT_EQ(Keys(Describe(found, volume)), uninterrupted) << "stopped after chunk " << stopAfter;
  }
}

TEST(SavedScan, TheScanResultCarriesTheScannerThroughASavedScanFile) {
  const Bytes image = MixedImage();
  ScanOptions options;
  options.chunkBytes = 4096;
  const std::vector<FileKey> uninterrupted = Keys(ScanImage(image, options));

  MemoryVolumeReader volume(image, kBlock);
  // The area in two runs, stopped inside the second one (among the pictures).
  const uint64_t first = 100;
  const std::vector<AreaRun> area = {{0, first}, {first, volume.BlockCount() - first}};
  std::vector<std::unique_ptr<CAbstractFile>> found;
  auto collect = [&](auto& files) {
    for (auto& file : files) found.push_back(std::move(file));
  };
  std::vector<uint8_t> saved;
  {
    auto scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
    AreaScan scan(*scanner, volume, options.chunkBytes);
    // Stop in the second run where a carve is in progress.
    const AreaPosition reached = scan.Run(area, {}, collect, [&](const AreaPosition& next) {
      return next.run == 1 && next.offset > 0 && !scanner->ActiveCarves().empty();
    });
    ASSERT_FALSE(scanner->ActiveCarves().empty());
    CScannerRezult result;
    result.resumeExtent = static_cast<uint32_t>(reached.run);
    result.resumeOffset = reached.offset;
    result.SetDeepScanner(std::move(scanner));
    saved = SaveObjectToBytes(result);
  }
  SavedScanLoad load = LoadSavedScanFromBytes(saved);
  ASSERT_TRUE(load.result) << load.error;
  auto* resumed = dynamic_cast<CDeepScanner*>(load.result->GetDeepScanner());
  ASSERT_NE(resumed, nullptr);
  resumed->SetVolume(&volume);
  AreaScan scan(*resumed, volume, options.chunkBytes);
  scan.Run(area, {load.result->resumeExtent, load.result->resumeOffset, 0}, collect);
  // The run boundary is no gap (the runs touch), so nothing is lost there.
  EXPECT_EQ(Keys(Describe(found, volume)), uninterrupted);
}

TEST(SavedScan, LoadedScannerPointsEveryCarverAtItself) {
  MemoryVolumeReader volume(Bytes(64 * kBlock), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  scanner.RegisteredCarverNamed(u"CDeepJPG")->StartCarve(std::make_unique<CDeepJPG>(&scanner, 3));
  scanner.RegisteredCarverNamed(u"CDeepSmart")->fileCounter = 17;
  CDeepScanner loaded;
  Load(loaded, Store(scanner));
  ASSERT_EQ(loaded.RegisteredCarvers().size(), scanner.RegisteredCarvers().size());
  ASSERT_EQ(loaded.ActiveCarves().size(), 1u);
  EXPECT_EQ(loaded.ActiveCarves()[0]->owner, &loaded);
  for (const auto& carver : loaded.RegisteredCarvers()) EXPECT_EQ(carver->owner, &loaded);
  // The last pattern carver, which comes right before the four finders.
  const CDeepAbstract& firstPattern = *loaded.RegisteredCarvers()[loaded.RegisteredCarvers().size() - 10];
  EXPECT_EQ(loaded.RegisteredCarverFor(firstPattern), loaded.RegisteredCarvers()[loaded.RegisteredCarvers().size() - 5].get());
  EXPECT_EQ(loaded.RegisteredCarverFor(firstPattern)->fileCounter, 17);
  EXPECT_EQ(loaded.blockSize, 512);
  EXPECT_EQ(loaded.maxFileSize, 64u * kBlock);
}

TEST(SavedScan, TruncatedOrUnknownDataIsRefused) {
  MemoryVolumeReader volume(Bytes(64 * kBlock), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  const Bytes saved = Store(scanner);
  for (size_t cut : {size_t{0}, size_t{5}, saved.size() / 2, saved.size() - 1}) {
    CDeepScanner loaded;
    Bytes part(saved.begin(), saved.begin() + static_cast<ptrdiff_t>(cut));
    MemorySource source(part);
    Archive ar = Archive::ForLoading(source);
    EXPECT_THROW(loaded.Serialize(ar), ArchiveError) << cut;
  }
}

// Bytes that sit right after an unreadable page, so that a carver reading
// before the look-behind block it was promised faults in any build, not only
// under AddressSanitizer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = page + (size + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(base_, page, PROT_NONE);
    data_ = base_ + page;
  }
  ~GuardedBuffer() { munmap(base_, mapped_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
};

// Saved scanners the saved-scanner fuzz target found harmful, run as it runs
// them: loaded, then fed a 64 KiB volume with exactly one block of the loaded
// block size in front. A saved block size is data and can be smaller than an
// end pattern; no carver may look further back than that one block.
TEST(SavedScan, FuzzFindingsLoadAndScanWithinTheirBuffers) {
  const std::vector<Bytes> findings = {
      // A Freehand carve in its end search with a tiny block size.
      {
      0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0x07, 0x43, 0x00, 0x44, 0x00, 0x65, 0x00, 0x65, 0x00,
      0x70, 0x00, 0x46, 0x00, 0x48, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0x00, 0x00, 0x43,
      0x44, 0x65, 0x65, 0x70, 0x42, 0x50, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x31, 0xFE, 0xFF, 0xFF, 0xFB, 0x00, 0x54, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x35, 0x00, 0x54, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x03, 0xFF, 0x00, 0x65, 0xFF, 0xFF,
      0xF6, 0x00, 0x08, 0x43, 0x00,
      },
  };
  for (size_t i = 0; i < findings.size(); ++i) {
    MemorySource source(findings[i]);
    Archive ar = Archive::ForLoading(source);
    CDeepScanner scanner;
    try {
      scanner.Serialize(ar);
    } catch (const ArchiveError&) {
      continue;
    }
    Bytes image(64 * 1024);
    for (size_t b = 0; b < image.size(); ++b) image[b] = static_cast<uint8_t>(b * 131 + (b >> 9));
    MemoryVolumeReader volume(image, kBlock);
    scanner.SetVolume(&volume);
    ASSERT_GT(scanner.blockSize, 0) << i;
    ASSERT_LE(scanner.blockSize, 65536) << i;
    const size_t behind = static_cast<size_t>(scanner.blockSize);
    GuardedBuffer buffer(behind + image.size());
    std::fill_n(buffer.data(), behind, 0);
    std::copy(image.begin(), image.end(), buffer.data() + behind);
    const int32_t length = static_cast<int32_t>(image.size()) / scanner.blockSize * scanner.blockSize;
    scanner.ScanBuffer(buffer.data() + behind, length, 0);
  }
}

// A volume that counts the bytes asked of it.
class CountingVolume final : public VolumeReader {
 public:
  explicit CountingVolume(const MemoryVolumeReader& inner) : inner_(inner) {}
  uint32_t BlockSize() const override { return inner_.BlockSize(); }
  uint64_t BlockCount() const override { return inner_.BlockCount(); }
  uint64_t LastBlock() const override { return inner_.LastBlock(); }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    asked += length;
    return inner_.ReadAt(offset, out, length);
  }
  mutable std::atomic<uint64_t> asked{0};

 private:
  const MemoryVolumeReader& inner_;
};

// A damaged saved scan may claim carves of any size. Loading one rebuilds
// what the carves did not save from their bytes; that must stop where the
// volume ends instead of reading zero-filled megabytes for as long as the
// size says (both were found by the saved-scanner fuzz target as hangs).
TEST(SavedScan, CarvesClaimingSizesPastTheVolumeLoadWithoutReadingPastIt) {
  MemoryVolumeReader volume(Bytes(64 * kBlock, 'x'), kBlock);
  CDeepScanner scanner(&volume, nullptr);
  auto text = std::make_unique<CDeepRTF>(&scanner, 2);
  text->kinds[kXml] = true;
  text->size = uint64_t{1} << 40;
  scanner.RegisteredCarverNamed(u"CDeepRTF")->StartCarve(std::move(text));
  auto pdf = std::make_unique<CDeepPDF>(&scanner, 4);
  pdf->size = 0x3FFFFFFF;
  scanner.RegisteredCarverNamed(u"CDeepPDF")->StartCarve(std::move(pdf));
  const Bytes saved = Store(scanner);

  CDeepScanner loaded;
  Load(loaded, saved);
  CountingVolume counting(volume);
  loaded.SetVolume(&counting);
  EXPECT_LE(counting.asked.load(), uint64_t{8} << 20) << "bytes asked of a 32 KiB volume";
}

}  // namespace
}  // namespace qx::test
