// Compound-file samples from the test's own writer: a Word document in both
// versions (512- and 4096-byte sectors), an older workbook ("Book"), a
// presentation whose "S 1" stream makes it a Flash project, a thumbnail
// cache and a container with no telling name. Stream contents vary by seed.
#include <random>

#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/compound_file_writer.h"

namespace qx::test {
namespace {

Bytes Content(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | 1);  // never 0: "S 1" data must start non-zero
  return bytes;
}

}  // namespace

std::vector<CarverSample> CompoundSamples(uint64_t seed) {
  const size_t shift = seed % 5;
  std::vector<CarverSample> samples;
  const auto add = [&](const char* label, const char* extension, const std::vector<CompoundStream>& streams,
                       uint16_t version = 3) {
    samples.push_back({label, extension, WriteCompoundFile(streams, version).bytes, {}});
  };
  add("Word document, version 3", "doc",
      {{u"\x01"
        u"CompObj",
        Content(90, seed)},
       {u"WordDocument", Content(9000 + 100 * shift, seed + 1)},
       {u"1Table", Content(4200, seed + 2)}});
  add("Word document, version 4", "doc",
      {{u"WordDocument", Content(20000 + shift, seed + 3)}, {u"Data", Content(5000, seed + 4)}}, 4);
  add("older workbook", "xls", {{u"Book", Content(7000 + shift, seed + 5)}});
  add("presentation with Flash data", "fla",
      {{u"PowerPoint Document", Content(6000, seed + 6)}, {u"S 1", Content(4096 + shift, seed + 7)}});
  add("thumbnail cache", "Thumbs.db",
      {{u"Catalog", Content(300, seed + 8)},
       {u"1", Content(4500, seed + 9)},
       {u"2", Content(4600, seed + 10)}});
  add("no telling name", "cfb", {{u"Contents", Content(3000 + shift, seed + 11)}});
  return samples;
}

}  // namespace qx::test
