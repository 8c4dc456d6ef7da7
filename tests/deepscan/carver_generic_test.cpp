// Suites that run over every built carver with a sample builder
// (carver_samples.cpp): planted files come back whole at their block in every
// block and chunk geometry; a scan saved and loaded after every chunk finds
// what an unstopped scan finds, and every saved form stores again to the same
// bytes, at every schema; the first-bytes dispatch finds exactly what calling
// every carver finds, and a carver's declaration is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/area_scan.h"
#include "deepscan/carver_table.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/archive.h"
#include "storage/archive/byte_stream.h"
#include "storage/archive/serializable.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/samples.h"

namespace qx::test {
namespace {

struct Geometry {
  uint32_t blockSize;
  uint32_t chunkBytes;
};

const Geometry kGeometries[] = {{512, 65536}, {512, 3 * 512}, {4096, 65536}, {4096, 2 * 4096}};

struct ScanOutcome {
  std::vector<Carved> found;
  Bytes scannerForm;  // the scanner stored after the scan
};

ScanOutcome Scan(const Bytes& image, const Geometry& geometry, bool callEveryCarver,
                 const std::vector<std::u16string>* exclusions = nullptr) {
  MemoryVolumeReader volume(image, geometry.blockSize);
  CDeepScanner scanner(&volume, exclusions);
  scanner.SetCallEveryCarver(callEveryCarver);
  AreaScan scan(scanner, volume, geometry.chunkBytes);
  std::vector<std::unique_ptr<CAbstractFile>> all;
  scan.Run({{0, volume.BlockCount()}}, {}, [&](auto& files) {
    for (auto& file : files) all.push_back(std::move(file));
  });
  return {Describe(all, volume), StoreForm(scanner)};
}

std::string Explain(const PlantCheck& check) {
  std::string text;
  for (const std::string& failure : check.failures) text += "\n  missing: " + failure;
  for (const std::string& other : check.others) text += "\n  also found: " + other;
  return text;
}

class EveryCarver : public ::testing::TestWithParam<std::tuple<size_t, Geometry>> {
 protected:
  const CarverSampleBuilder& Builder() const { return CarverSampleBuilders()[std::get<0>(GetParam())]; }
  Geometry GetGeometry() const { return std::get<1>(GetParam()); }
  PlantedImage Image(uint64_t seed) const {
    PlantLayout layout;
    layout.blockSize = GetGeometry().blockSize;
    layout.chunkBytes = GetGeometry().chunkBytes;
    layout.seed = seed;
    return PlantSamples(Builder().build(seed), layout);
  }
};

TEST_P(EveryCarver, PlantedFilesComeBackWholeAtTheirBlock) {
  for (uint64_t seed : {1u, 2u}) {
    const PlantedImage image = Image(seed);
    const PlantCheck check = CheckPlanted(image, Scan(image.bytes, GetGeometry(), false).found);
    EXPECT_TRUE(check.failures.empty()) << Builder().className << ", seed " << seed << Explain(check);
  }
}

TEST_P(EveryCarver, CallingEveryCarverFindsTheSameAndSavesTheSameBytes) {
  const PlantedImage image = Image(3);
  const ScanOutcome dispatched = Scan(image.bytes, GetGeometry(), false);
  const ScanOutcome everyCarver = Scan(image.bytes, GetGeometry(), true);
  EXPECT_EQ(KeysOf(dispatched.found), KeysOf(everyCarver.found));
  EXPECT_EQ(dispatched.scannerForm, everyCarver.scannerForm);
}

TEST_P(EveryCarver, SavedAndLoadedAfterEveryChunkFindsWhatAnUnstoppedScanFinds) {
  const PlantedImage image = Image(4);
  const Geometry geometry = GetGeometry();
  const std::vector<FoundKey> unstopped = KeysOf(Scan(image.bytes, geometry, false).found);

  MemoryVolumeReader volume(image.bytes, geometry.blockSize);
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  std::vector<std::unique_ptr<CAbstractFile>> found;
  AreaPosition position;
  Bytes saved;
  size_t formsWithCarves = 0;
  for (bool first = true; position.run < area.size(); first = false) {
    auto scanner = std::make_unique<CDeepScanner>();
    if (first) {
      scanner = std::make_unique<CDeepScanner>(&volume, nullptr);
    } else {
      ASSERT_TRUE(LoadForm(*scanner, saved));
      // Store, load, store: the same bytes, carves in progress included.
      ASSERT_EQ(StoreForm(*scanner), saved) << "after chunk ending at " << position.offset;
      if (!scanner->ActiveCarves().empty()) ++formsWithCarves;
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
  EXPECT_EQ(KeysOf(Describe(found, volume)), unstopped);
  if (!Builder().reportsAtOnce) {
    EXPECT_GT(formsWithCarves, 0u) << "no save held a carve in progress";
  }
}

TEST_P(EveryCarver, CarvesSavedMidFileStoreAgainToTheSameBytesAtEverySchema) {
  const PlantedImage image = Image(5);
  const Geometry geometry = GetGeometry();
  MemoryVolumeReader volume(image.bytes, geometry.blockSize);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume, geometry.chunkBytes);
  size_t checked = 0;
  scan.Run(
      {{0, volume.BlockCount()}}, {}, [](auto&) {},
      [&](const AreaPosition&) {
        // A carver that reports at once keeps its state in the registered
        // carver itself.
        std::vector<CDeepAbstract*> subjects;
        for (const auto& carve : scanner.ActiveCarves()) subjects.push_back(carve.get());
        if (Builder().reportsAtOnce) {
          for (const auto& carver : scanner.RegisteredCarvers()) subjects.push_back(carver.get());
        }
        for (CDeepAbstract* carve : subjects) {
          if (std::string(carve->GetRuntimeClass().className) != Builder().className) continue;
          for (uint32_t schema = 1; schema <= kCurrentObjectSchema; ++schema) {
            const Bytes form = StoreForm(*carve, schema);
            auto fresh = class_registry::Create(Builder().className, CDeepAbstract::Class());
            EXPECT_TRUE(LoadForm(*fresh, form, schema)) << "bytes left over at schema " << schema;
            EXPECT_EQ(StoreForm(*fresh, schema), form) << "schema " << schema;
          }
          ++checked;
        }
        return false;
      });
  if (!Builder().reportsAtOnce) {
    EXPECT_GT(checked, 0u) << "no carve of " << Builder().className << " was in progress";
  }
}

// The registered carver's own form (its per-extension flags, the fields its
// tests of blocks left behind) at every schema, so each schema gate is also
// stored at the schema before it.
TEST_P(EveryCarver, RegisteredCarverStoresAgainToTheSameBytesAtEverySchema) {
  const PlantedImage image = Image(6);
  const Geometry geometry = GetGeometry();
  MemoryVolumeReader volume(image.bytes, geometry.blockSize);
  CDeepScanner scanner(&volume, nullptr);
  AreaScan scan(scanner, volume, geometry.chunkBytes);
  scan.Run({{0, volume.BlockCount()}}, {}, [](auto&) {});
  size_t checked = 0;
  for (const auto& carver : scanner.RegisteredCarvers()) {
    if (std::string(carver->GetRuntimeClass().className) != Builder().className) continue;
    for (uint32_t schema = 1; schema <= kCurrentObjectSchema; ++schema) {
      const Bytes form = StoreForm(*carver, schema);
      auto fresh = class_registry::Create(Builder().className, CDeepAbstract::Class());
      EXPECT_TRUE(LoadForm(*fresh, form, schema)) << "bytes left over at schema " << schema;
      EXPECT_EQ(StoreForm(*fresh, schema), form) << "schema " << schema;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

std::string GeometryName(const ::testing::TestParamInfo<std::tuple<size_t, Geometry>>& info) {
  const Geometry g = std::get<1>(info.param);
  return std::string(CarverSampleBuilders()[std::get<0>(info.param)].className) + "_block" +
         std::to_string(g.blockSize) + "_chunk" + std::to_string(g.chunkBytes);
}

INSTANTIATE_TEST_SUITE_P(Builders, EveryCarver,
                         ::testing::Combine(::testing::Range<size_t>(0, CarverSampleBuilders().size()),
                                            ::testing::ValuesIn(kGeometries)),
                         GeometryName);

// A carver of several kinds keeps the user's exclusions across a resume: the
// scan is saved and loaded after every chunk with one of its kinds excluded in
// turn, and finds nothing of that kind and exactly what an unstopped scan with
// the same exclusion finds.
struct ExcludedKind {
  size_t builder;
  std::string extension;
};

std::string ExtensionOfPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

const CarverRegistration* RowOf(const char* className) {
  for (const CarverRegistration& row : TypedCarverTable()) {
    if (row.runtimeClass != nullptr && std::string(row.ClassName()) == className) return &row;
  }
  return nullptr;
}

// Every kind that a row of more than one extension names and whose samples the
// row's builder makes.
std::vector<ExcludedKind> KindsToExclude() {
  std::vector<ExcludedKind> kinds;
  for (size_t b = 0; b < CarverSampleBuilders().size(); ++b) {
    const CarverRegistration* row = RowOf(CarverSampleBuilders()[b].className);
    if (row == nullptr || row->extensions.size() + row->flagOnlyExtensions.size() < 2) continue;
    std::vector<std::string> seen;
    for (const CarverSample& sample : CarverSampleBuilders()[b].build(4)) {
      if (std::find(seen.begin(), seen.end(), sample.extension) != seen.end()) continue;
      seen.push_back(sample.extension);
      kinds.push_back({b, sample.extension});
    }
  }
  return kinds;
}

void PrintTo(const ExcludedKind& kind, std::ostream* out) {
  *out << CarverSampleBuilders()[kind.builder].className << " without " << kind.extension;
}

class ExcludedKindOnResume : public ::testing::TestWithParam<ExcludedKind> {};

TEST_P(ExcludedKindOnResume, StaysExcludedAfterEverySaveAndLoad) {
  const CarverSampleBuilder& builder = CarverSampleBuilders()[GetParam().builder];
  const std::string& kind = GetParam().extension;
  const std::vector<std::u16string> exclusions = {std::u16string(kind.begin(), kind.end())};
  // Without the list given back (a loader that has none), the permissions a
  // saved form holds still decide; only the carvers whose forms hold none of
  // some kinds fall back to permitting them.
  const std::string className = builder.className;
  const bool holdsItsFlags = className != "CDeepRTF" && className != "CDeepGPX";
  for (const bool restored : {true, false}) {
    if (!restored && !holdsItsFlags) continue;
    for (const Geometry geometry : {Geometry{512, 3 * 512}, Geometry{4096, 2 * 4096}}) {
      PlantLayout layout;
      layout.blockSize = geometry.blockSize;
      layout.chunkBytes = geometry.chunkBytes;
      layout.seed = 4;
      const PlantedImage image = PlantSamples(builder.build(4), layout);
      const std::vector<FoundKey> unstopped = KeysOf(Scan(image.bytes, geometry, false, &exclusions).found);

      MemoryVolumeReader volume(image.bytes, geometry.blockSize);
      const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
      std::vector<std::unique_ptr<CAbstractFile>> found;
      AreaPosition position;
      Bytes saved;
      for (bool first = true; position.run < area.size(); first = false) {
        auto scanner = std::make_unique<CDeepScanner>();
        if (first) {
          scanner = std::make_unique<CDeepScanner>(&volume, &exclusions);
        } else {
          ASSERT_TRUE(LoadForm(*scanner, saved));
          if (restored) scanner->RestoreExclusions(exclusions);  // as the resume does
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
      const std::vector<Carved> resumed = Describe(found, volume);
      for (const Carved& file : resumed) {
        EXPECT_NE(ExtensionOfPath(file.path), kind)
            << builder.className << " carved the excluded " << kind << " after a resume: " << file.path
            << " (block " << geometry.blockSize << (restored ? ", list restored)" : ", no list)");
      }
      EXPECT_EQ(KeysOf(resumed), unstopped) << builder.className << " without " << kind;
    }
  }
}

std::string ExcludedKindName(const ::testing::TestParamInfo<ExcludedKind>& info) {
  std::string name = std::string(CarverSampleBuilders()[info.param.builder].className) + "_without_" +
                     info.param.extension + "_" + std::to_string(info.index);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ExcludedKindOnResume, ::testing::ValuesIn(KindsToExclude()), ExcludedKindName);

TEST(Dispatch, CallingEveryCarverOnRandomDataFindsTheSame) {
  const std::string random = RandomBytes(64u << 20, 64);
  const Bytes image(random.begin(), random.end());
  const Geometry geometry{512, 65536};
  const ScanOutcome dispatched = Scan(image, geometry, false);
  const ScanOutcome everyCarver = Scan(image, geometry, true);
  EXPECT_EQ(KeysOf(dispatched.found), KeysOf(everyCarver.found));
  EXPECT_EQ(dispatched.scannerForm, everyCarver.scannerForm);
}

// Blocks a carver's declaration rules out: seeded random blocks, and the first
// block of every sample as it is and with each declared signature broken.
std::vector<Bytes> BlocksToOffer(const FirstBytes& declaration, uint32_t blockSize) {
  std::vector<Bytes> blocks;
  for (uint64_t seed = 0; seed < 300; ++seed) {
    const std::string random = RandomBytes(blockSize, 1000 + seed);
    blocks.emplace_back(random.begin(), random.end());
  }
  for (const CarverSampleBuilder& builder : CarverSampleBuilders()) {
    for (const CarverSample& sample : builder.build(9)) {
      Bytes block(sample.file.begin(), sample.file.begin() + std::min<size_t>(blockSize, sample.file.size()));
      block.resize(blockSize, 0);
      blocks.push_back(block);
      for (const FirstBytes::Signature& signature : declaration.Signatures()) {
        if (signature.offset >= blockSize) continue;
        Bytes broken = block;
        for (size_t i = 0; i < signature.bytes.size() && signature.offset + i < blockSize; ++i)
          broken[signature.offset + i] = static_cast<uint8_t>(signature.bytes[i] ^ (i == 0 ? 0x01 : 0x00));
        blocks.push_back(broken);
      }
    }
  }
  return blocks;
}

TEST(Dispatch, ABlockWithoutADeclaredSignatureChangesNothing) {
  for (uint32_t blockSize : {512u, 4096u}) {
    const std::string fill = RandomBytes(4u << 20, 77);
    MemoryVolumeReader volume(Bytes(fill.begin(), fill.end()), blockSize);
    CDeepScanner scanner(&volume, nullptr);
    size_t declaring = 0;
    for (auto& carver : scanner.RegisteredCarvers()) {
      FirstBytes declaration;
      carver->DeclareFirstBytes(declaration);
      if (declaration.Empty()) continue;  // always called: nothing to check
      ++declaring;
      for (const Bytes& block : BlocksToOffer(declaration, blockSize)) {
        if (declaration.Matches(block.data(), block.size())) continue;
        const Bytes before = StoreForm(*carver);
        // The block sits at block 2 of a buffer whose look-behind is zeros.
        Bytes buffer(3 * blockSize, 0);
        std::copy(block.begin(), block.end(), buffer.begin() + 2 * blockSize);
        carver->TestBlock(buffer.data() + 2 * blockSize, static_cast<int32_t>(blockSize), 2);
        EXPECT_EQ(StoreForm(*carver), before) << carver->GetRuntimeClass().className;
        EXPECT_TRUE(scanner.ActiveCarves().empty()) << carver->GetRuntimeClass().className;
        EXPECT_TRUE(scanner.FoundFiles().empty()) << carver->GetRuntimeClass().className;
        // A wrong start is reported once, not again at the next carver.
        for (const auto& carve : scanner.ActiveCarves()) carve->FinishCarve();
        scanner.RemoveFinishedCarves();
        scanner.TakeFoundFiles();
      }
    }
    EXPECT_GE(declaring, 11u);  // JPEG, six patterns, four finders
  }
}

}  // namespace
}  // namespace qx::test
