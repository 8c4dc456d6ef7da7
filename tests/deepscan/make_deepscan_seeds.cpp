// Writes fuzz seeds made from every built carver's samples:
//   <folder>/engine/<class>-<n>: deepscan_engine_fuzzer inputs (a block-size
//     byte, a chunk byte, then a planted image of the class's samples);
//   <folder>/saved_scanner/<class>-<n>: deepscan_saved_scanner_fuzzer inputs
//     (the scanner's saved form, stopped while carves of the class run);
//   <folder>/tiff/<n>: tiff_walk_fuzzer inputs (a flags byte, then a TIFF or
//     camera-raw sample);
//   <folder>/pictures/<class>-<n>: picture_walk_fuzzer inputs (selector,
//     layout and resume bytes, then a picture sample).
// Usage: make_deepscan_seeds FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "deepscan/area_scan.h"
#include "deepscan/deep_scanner.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/planted_image.h"
#include "tests/support/samples.h"

namespace {

using namespace qx;
using namespace qx::test;

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  WriteFile(path.string(), AsString(bytes));
}

bool IsPictureCarver(const std::string& className) {
  for (const char* picture : {"CDeepGIF", "CDeepPNG", "CDeepPSD", "CDeepEMF", "CDeep3DM", "CDeepBLEND", "CDeepC4D",
                              "CDeepX3F", "CDeepFH", "CDeepBMP", "CDeepDPX", "CDeepICNS", "CDeepICO", "CDeepMB",
                              "CDeepVWX", "CDeepBPN"})
    if (className == picture) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_deepscan_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  size_t written = 0;
  for (const CarverSampleBuilder& builder : CarverSampleBuilders()) {
    for (uint64_t seed = 1; seed <= 2; ++seed) {
      PlantLayout layout;
      layout.seed = seed;
      layout.chunkBytes = 2 * 512;
      const PlantedImage image = PlantSamples(builder.build(seed), layout);
      const std::string name = std::string(builder.className) + "-" + std::to_string(seed);
      // 512-byte blocks (selector 0), chunks of 2 blocks (selector 1).
      Bytes engine(2 + image.bytes.size());
      engine[1] = 1;
      std::copy(image.bytes.begin(), image.bytes.end(), engine.begin() + 2);
      Write(folder / "engine" / name, engine);

      MemoryVolumeReader volume(image.bytes, 512);
      CDeepScanner scanner(&volume, nullptr);
      AreaScan scan(scanner, volume, layout.chunkBytes);
      int stops = 0;
      scan.Run(
          {{0, volume.BlockCount()}}, {}, [](auto&) {},
          [&](const AreaPosition&) {
            if (scanner.ActiveCarves().empty() || stops >= 3) return false;
            Write(folder / "saved_scanner" / (name + "-" + std::to_string(stops++)), StoreForm(scanner));
            return false;
          });
      written += 1 + static_cast<size_t>(stops);

      // The file alone, for the targets that plant it at block 0.
      const std::vector<CarverSample> samples = builder.build(seed);
      for (size_t i = 0; i < samples.size(); ++i) {
        const std::string file = name + "-" + std::to_string(i);
        if (std::string(builder.className) == "CDeepTIFF") {
          Bytes input = {0};
          input.insert(input.end(), samples[i].file.begin(), samples[i].file.end());
          Write(folder / "tiff" / file, input);
          ++written;
        } else if (IsPictureCarver(builder.className)) {
          // Keep the file's signature, 512-byte blocks, chunks of 2, resume after chunk 1.
          Bytes input = {0, 1, 1};
          input.insert(input.end(), samples[i].file.begin(), samples[i].file.end());
          Write(folder / "pictures" / file, input);
          ++written;
        }
      }
    }
  }
  std::printf("%zu seeds below %s\n", written, folder.c_str());
  return 0;
}
