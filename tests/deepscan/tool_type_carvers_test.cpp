// Files made by the Debian tools users' files come from, one type at a time,
// planted in random fill: each comes back found at its block, whole and
// intact. Random bytes after a file are what a disk holds after a deleted
// file, so a carve must end where the format itself says the file ends, not
// at the next zero byte. The same planted image, saved and loaded after every
// chunk, finds the same files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/samples/tool_samples.h"
#include "tests/deepscan/scan_harness.h"

namespace qx::test {
namespace {

// The samples of one planted type; the extension the carve reports where it
// is not the file's own (a gzip member with no name and no time is carved by
// the Ableton set carver, an XZ stream as "tar.xz").
std::vector<CarverSample> SamplesOf(const std::string& type) {
  static const std::vector<CarverSample> all = ToolSamples("tool-type-samples", "make_tool_type_samples.py");
  static const std::map<std::string, std::string> reported = {{"gz", "als"}, {"xz", "tar.xz"}};
  std::vector<CarverSample> samples;
  for (const CarverSample& sample : all) {
    if (sample.extension != type) continue;
    samples.push_back(sample);
    if (auto it = reported.find(type); it != reported.end()) samples.back().extension = it->second;
  }
  return samples;
}

std::string Explain(const PlantCheck& check) {
  std::string text;
  for (const std::string& failure : check.failures) text += "\n  missing: " + failure;
  for (const std::string& other : check.others) text += "\n  also found: " + other;
  return text;
}

struct Geometry {
  uint32_t blockSize;
  uint32_t chunkBytes;
};

std::vector<Carved> ScanSavingAfterEveryChunk(const Bytes& image, const Geometry& geometry) {
  MemoryVolumeReader volume(image, geometry.blockSize);
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  std::vector<std::unique_ptr<CAbstractFile>> found;
  AreaPosition position;
  Bytes saved;
  for (bool first = true; position.run < area.size(); first = false) {
    auto scanner = first ? std::make_unique<CDeepScanner>(&volume, nullptr) : std::make_unique<CDeepScanner>();
    if (!first) {
      if (!LoadForm(*scanner, saved)) return {};
      scanner->SetVolume(&volume);
    }
    AreaScan scan(*scanner, volume, geometry.chunkBytes);
    position = scan.Run(
        area, position,
        [&](auto& files) {
          for (auto& file : files) found.push_back(std::move(file));
        },
        [](const AreaPosition&) { return true; });
    saved = StoreForm(*scanner);
  }
  return Describe(found, volume);
}

class ToolMadeType : public ::testing::TestWithParam<std::string> {};

TEST_P(ToolMadeType, ComesBackWholeFromRandomFill) {
  const std::vector<CarverSample> samples = SamplesOf(GetParam());
  ASSERT_FALSE(samples.empty()) << "the maker wrote no ." << GetParam();
  for (const Geometry geometry : {Geometry{512, 65536}, Geometry{4096, 3 * 4096}}) {
    for (uint64_t seed : {1u, 2u}) {
      PlantLayout layout;
      layout.blockSize = geometry.blockSize;
      layout.chunkBytes = geometry.chunkBytes;
      layout.seed = seed;
      const PlantedImage image = PlantSamples(samples, layout);
      ScanOptions options;
      options.blockSize = geometry.blockSize;
      options.chunkBytes = geometry.chunkBytes;
      const PlantCheck check = CheckPlanted(image, ScanImage(image.bytes, options));
      EXPECT_TRUE(check.failures.empty())
          << "block " << geometry.blockSize << ", seed " << seed << Explain(check);
    }
  }
}

TEST_P(ToolMadeType, ASaveAndLoadAfterEveryChunkFindsWhatAnUnstoppedScanFinds) {
  const std::vector<CarverSample> samples = SamplesOf(GetParam());
  ASSERT_FALSE(samples.empty());
  const Geometry geometry{512, 2 * 512};
  PlantLayout layout;
  layout.blockSize = geometry.blockSize;
  layout.chunkBytes = geometry.chunkBytes;
  layout.seed = 3;
  const PlantedImage image = PlantSamples(samples, layout);
  ScanOptions options;
  options.blockSize = geometry.blockSize;
  options.chunkBytes = geometry.chunkBytes;
  const std::vector<Carved> unstopped = ScanImage(image.bytes, options);
  EXPECT_TRUE(CheckPlanted(image, unstopped).failures.empty()) << Explain(CheckPlanted(image, unstopped));
  EXPECT_EQ(KeysOf(ScanSavingAfterEveryChunk(image.bytes, geometry)), KeysOf(unstopped));
}

INSTANTIATE_TEST_SUITE_P(Types, ToolMadeType,
                         ::testing::Values("m2ts", "amr", "dv", "dxf", "eps", "xml", "svg", "gpx", "plist", "rtf", "html", "ps", "rm", "xz", "jks", "gz", "flac", "ico", "pdf"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qx::test
