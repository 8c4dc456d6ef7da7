// Pictures made by ImageMagick, planted at chunk and block edges in random
// fill: every TIFF (both byte orders, every compression, tiles, pages, a
// 16-bit gradient), GIF, PNG, BMP, ICO, PSD and PSB comes back byte for byte
// at its block. ImageMagick's DPX is version "V2.0", which the DPX carver
// does not know: it is shown to stay unrecognised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// One convert run that makes one picture. MakeFolder runs it, and Samples reads the result back
// under the same name and pairs it with the extension the scan must give.
struct MadeFile {
  const char* name;       // in the fixture folder
  const char* extension;  // the extension it must be found with
  std::vector<std::string> arguments;  // convert's, before the output
};

// "base.png" and "turned.png" are made first; the rest from them.
const std::vector<MadeFile>& MadeFiles() {
  // The order decides the placement: Samples keeps it and PlantSamples goes by index modulo 3, so
  // lsb.tif lands in the last block of a chunk, msb.tif directly behind it and lzw.tif after a
  // gap. Inserting a row moves the later ones to other edges.
  static const std::vector<MadeFile> files = {
      {"lsb.tif", "tiff", {"base.png", "-endian", "LSB", "-compress", "None"}},
      {"msb.tif", "tiff", {"base.png", "-endian", "MSB", "-compress", "None"}},
      {"lzw.tif", "tiff", {"base.png", "-compress", "LZW"}},
      {"zip.tif", "tiff", {"base.png", "-endian", "MSB", "-compress", "Zip"}},
      {"jpeg.tif", "tiff", {"base.png", "-compress", "JPEG"}},
      {"tiles.tif", "tiff", {"base.png", "-define", "tiff:tile-geometry=128x128"}},
      {"pages.tif", "tiff", {"base.png", "turned.png", "base.png", "-compress", "LZW"}},
      {"gradient16.tif", "tiff", {"-size", "2000x2000", "-depth", "16", "gradient:", "-compress", "LZW"}},
      {"colours256.gif", "gif", {"base.png", "-colors", "256"}},
      {"old.gif", "gif", {"base.png", "-colors", "256"}},
      {"comment.gif", "gif", {"base.png", "-colors", "64", "-comment", "made by the test"}},
      {"animation.gif", "gif", {"-delay", "10", "base.png", "turned.png", "-loop", "0"}},
      {"text.png", "png", {"base.png", "-set", "comment", "a text chunk"}},
      {"v3.bmp", "bmp", {"base.png", "-depth", "8"}},
      {"default.bmp", "bmp", {"base.png"}},
      {"icon.ico", "ico", {"base.png", "-define", "icon:auto-resize=16,32,48,256"}},
      {"raw8.psd", "psd", {"base.png", "-depth", "8", "-compress", "None"}},
      {"raw16.psd", "psd", {"base.png", "-depth", "16", "-compress", "None"}},
      {"rle8.psd", "psd", {"base.png", "-depth", "8", "-compress", "RLE"}},
      {"rle16.psd", "psd", {"base.png", "-depth", "16", "-compress", "RLE"}},
      {"layers.psd", "psd", {"base.png", "turned.png", "base.png", "-depth", "8", "-compress", "RLE"}},
      {"big.psb", "psb", {"base.png", "-depth", "8"}},
  };
  return files;
}

// The output name convert is given: a format prefix where the name's own
// extension would choose another form.
std::string OutputName(const std::string& dir, const MadeFile& file) {
  // The match is on the exact file name, so a row renamed in MadeFiles but not here loses its
  // prefix, and convert then goes by the extension alone.
  const std::string name(file.name);
  if (name == "old.gif") return "GIF87:" + dir + "/" + name;
  if (name == "v3.bmp") return "BMP3:" + dir + "/" + name;
  if (name == "big.psb") return "PSB:" + dir + "/" + name;
  return dir + "/" + name;
}

// MakeFolder hands this to CachedFixture and nothing else here sets it, so Folder() is of use only
// once SetUp has got through MakeFolder.
std::string folder;

FixtureStatus MakeFolder() {
  return CachedFixture("deepscan-pictures", [](const std::string& dir) -> FixtureStatus {
    // base.png must come first because the other two commands read it. v2.dpx stands outside
    // MadeFiles, so the whole-picture test does not expect it back.
    const std::vector<std::vector<std::string>> first = {
        {"convert", "-seed", "5", "-size", "300x200", "plasma:fractal", "-depth", "8", dir + "/base.png"},
        {"convert", dir + "/base.png", "-rotate", "90", dir + "/turned.png"},
        {"convert", dir + "/base.png", dir + "/v2.dpx"},
    };
    for (const auto& command : first) {
      const CommandResult made = RunCommand(command);
      if (!made.Ok()) return FixtureStatus::Failed("convert: " + made.Describe());
    }
    for (const MadeFile& file : MadeFiles()) {
      std::vector<std::string> command = {"convert"};
      // Inputs are named without a folder in the table: "turned.png" becomes dir/turned.png, while
      // options such as "-compress" or "LZW" pass unchanged.
      for (const std::string& argument : file.arguments)
        command.push_back(argument.size() > 4 && argument.substr(argument.size() - 4) == ".png" ? dir + "/" + argument
                                                                                               : argument);
      command.push_back(OutputName(dir, file));
      const CommandResult made = RunCommand(command);
      if (!made.Ok()) return FixtureStatus::Failed("convert: " + made.Describe());
    }
    return FixtureStatus::Ok();
  }, folder);
}

const std::string& Folder() { return folder; }

class PictureImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the fixture is made, so a machine without the tool skips these tests instead
    // of failing on the first command.
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
    QX_REQUIRE_FIXTURE(MakeFolder());
  }
  std::vector<CarverSample> Samples() {
    std::vector<CarverSample> samples;
    for (const MadeFile& file : MadeFiles()) {
      const std::string bytes = ReadFile(Folder() + "/" + file.name);
      // The trailer stays empty: random fill follows the last byte directly, and the end has to be
      // found from the picture itself.
      samples.push_back({file.name, file.extension, Bytes(bytes.begin(), bytes.end()), {}});
    }
    return samples;
  }
};

TEST_F(PictureImages, EveryPictureComesBackWholeAtItsBlock) {
  const std::vector<CarverSample> samples = Samples();
  // The chunk size keeps its default of 65536 bytes, which is 128 blocks of 512 or 16 of 4096.
  // Layout and scan must use the same block size, because CheckPlanted compares block numbers.
  for (uint32_t blockSize : {512u, 4096u}) {
    PlantLayout layout;
    layout.blockSize = blockSize;
    layout.seed = blockSize;
    const PlantedImage image = PlantSamples(samples, layout);
    ScanOptions options;
    options.blockSize = blockSize;
    const PlantCheck check = CheckPlanted(image, ScanImage(image.bytes, options));
    // Only planted files fail the test; check.others is left unread, since random fill may happen
    // to look like a file.
    for (const std::string& failure : check.failures) ADD_FAILURE() << "block size " << blockSize << ": " << failure;
  }
}

TEST_F(PictureImages, ImageMagicksDpxVersion2IsNotRecognised) {
  const std::string dpx = ReadFile(Folder() + "/v2.dpx");
  // Without these two checks the test would also pass on a file that is no DPX or has another
  // version.
  ASSERT_EQ(dpx.substr(0, 4), "SDPX");
  ASSERT_EQ(dpx.substr(8, 4), "V2.0");
  Bytes image(dpx.size() + 64 * 512, 0);
  Plant(image, 4 * 512, dpx);
  // Finds of other types inside the DPX are allowed, and so is an empty result.
  for (const Carved& carved : ScanImage(image)) EXPECT_NE(carved.path.substr(carved.path.size() - 4), ".dpx");
}

}  // namespace
}  // namespace qx::test
