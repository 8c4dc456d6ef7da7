// Files made by the Debian tools users' files come from, one type at a time,
// planted in random fill: each comes back found at its block, whole and
// intact. Random bytes after a file are what a disk holds after a deleted
// file, so a carve must end where the format itself says the file ends, not
// at the next zero byte. The same planted image, saved and loaded after every
// chunk, finds the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/samples/tool_samples.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/fixture_status.h"
#include "tests/support/samples.h"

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
  EXPECT_EQ(KeysOf(ScanSavingAfterEveryChunk(image.bytes, geometry.blockSize, geometry.chunkBytes)),
            KeysOf(unstopped));
}

INSTANTIATE_TEST_SUITE_P(Types, ToolMadeType,
                         ::testing::Values("m2ts", "amr", "dv", "dxf", "eps", "xml", "svg", "gpx", "plist", "rtf", "html", "ps", "rm", "xz", "jks", "gz", "flac", "ico", "pdf", "avi", "pem"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// A GIF and a ZIP deleted from a FAT32 volume, each in two runs of clusters
// with a small PNG's clusters between them (mtools fills the clusters a
// deleted file freed, once told to look for free clusters from the start).
FixtureStatus MakeFragmentedVolume(const std::string& folder) {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "convert", "zip"})
    if (!HaveTool(tool)) return FixtureStatus::Unavailable(std::string(tool) + " is not installed");
  const std::string forgetNextFree = "printf '\\377\\377\\377\\377' | dd of=vol.img bs=1 seek=1004 conv=notrunc status=none;";
  const CommandResult made = RunShell(
      "set -e; cd '" + folder + "';"
      "dd if=/dev/zero of=vol.img bs=1M count=40 status=none;"
      "mkfs.vfat -F 32 -S 512 -s 1 vol.img > /dev/null;"
      "convert -size 160x120 -seed 5 plasma:fractal -colors 64 pic.gif;"
      "convert -size 48x48 gradient:red-blue gapa.png; convert -size 40x40 gradient:green-yellow gapb.png;"
      "seq 1 3000 | sed 's/$/ a line of a lost document/' > doc.txt; zip -q -X -9 arc.zip doc.txt;"
      "head -c 1024 /dev/zero | tr '\\0' 'p' > pad.bin;"
      "mcopy -i vol.img pad.bin ::pad1.bin; mcopy -i vol.img gapa.png ::gapa.png; mdel -i vol.img ::pad1.bin;" +
      forgetNextFree +
      "mcopy -i vol.img pic.gif ::pic.gif;"
      "mcopy -i vol.img pad.bin ::pad2.bin; mcopy -i vol.img gapb.png ::gapb.png; mdel -i vol.img ::pad2.bin;" +
      forgetNextFree + "mcopy -i vol.img arc.zip ::arc.zip; mdel -i vol.img ::pic.gif ::arc.zip");
  return made.Ok() ? FixtureStatus::Ok() : FixtureStatus::Failed(made.Describe());
}

Bytes FileBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Where `part` of `file` lies in `image`, in bytes (npos when nowhere).
size_t Find(const Bytes& image, const Bytes& file, size_t from, size_t length) {
  const auto at = std::search(image.begin(), image.end(), file.begin() + from, file.begin() + from + length);
  return at == image.end() ? std::string::npos : static_cast<size_t>(at - image.begin());
}

// The carves follow a file's bytes on the disk as they lie: a carve that meets
// another file's clusters in the middle of its own does not jump the gap. The
// GIF's walk and the ZIP's member walk read the PNG in the gap as their own
// data: each is found at its first cluster with its first run, not whole. The
// PNGs in the gaps come back whole, and the fragmented files come back
// whole from nowhere else.
TEST(FragmentedOnFat32, CarvesDoNotFollowAGapOfAnotherFilesClusters) {
  std::string folder;
  QX_REQUIRE_FIXTURE(CachedFixture("fat32-fragmented", MakeFragmentedVolume, folder));
  const Bytes volume = FileBytes(folder + "/vol.img");
  const Bytes gif = FileBytes(folder + "/pic.gif");
  const Bytes zip = FileBytes(folder + "/arc.zip");
  const Bytes pngA = FileBytes(folder + "/gapa.png");
  const Bytes pngB = FileBytes(folder + "/gapb.png");
  const size_t gifAt = Find(volume, gif, 0, 512);
  const size_t zipAt = Find(volume, zip, 0, 512);
  ASSERT_NE(gifAt, std::string::npos);
  ASSERT_NE(zipAt, std::string::npos);
  // The fixture is what it says: each file's bytes from 1024 on lie after a gap.
  ASSERT_GT(Find(volume, gif, 1024, 512), gifAt + 1024);
  ASSERT_GT(Find(volume, zip, 1024, 512), zipAt + 1024);

  const std::vector<Carved> found = ScanImage(volume);
  bool gifStart = false;
  bool zipStart = false;
  for (const Carved& f : found) {
    EXPECT_NE(f.content, AsString(gif)) << f.path;
    EXPECT_NE(f.content, AsString(zip)) << f.path;
    if (f.startBlock == gifAt / 512 && f.path.ends_with(".gif")) {
      gifStart = true;
      EXPECT_EQ(f.content.substr(0, 1024), AsString(gif).substr(0, 1024));
    }
    if (f.startBlock == zipAt / 512 && f.path.ends_with(".zip")) {
      zipStart = true;
      EXPECT_EQ(f.content.substr(0, 1024), AsString(zip).substr(0, 1024));
    }
  }
  EXPECT_TRUE(gifStart) << "the GIF's first run is not reported";
  EXPECT_TRUE(zipStart) << "the ZIP's first run is not reported";
  for (const Bytes* png : {&pngA, &pngB}) {
    const size_t at = Find(volume, *png, 0, png->size());
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Carved& f) {
      return f.startBlock == at / 512 && f.content == AsString(*png);
    })) << "a PNG in a gap";
  }
}

}  // namespace
}  // namespace qx::test
