// Samples of the six built-in pattern definitions: end-pattern files
// (afphoto with its skip field, elfo, voc, hpg) and size-field files (3ds,
// bik). Bodies are seeded random bytes without the definition's end pattern.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {
namespace {

// Stores each UTF-16 code unit high byte first, so U+00E4 becomes 00 E4.
Bytes Utf16Be(const std::u16string& text) {
  Bytes out(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) StoreBe16(out.data() + 2 * i, text[i]);
  return out;
}

}  // namespace

std::vector<CarverSample> PatternSamples(uint64_t seed) {
  // Varies the lengths by 0 to 10 bytes with the seed, so ends do not sit at one fixed offset;
  // seed 25 gives 3.
  const size_t shift = seed % 11;
  std::vector<CarverSample> samples;

  const Bytes afphotoHeader = {0x00, 0xFF, 0x4B, 0x41, 0x0A, 0x00, 0x00, 0x00,
                               'n',  's',  'r',  'P',  '#',  'I',  'n',  'f'};
  const Bytes pngEnd = {0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // The skip field, 600 in little-endian order, lands at offset 24, after the 16-byte header and 8
  // random bytes. The long body holds no zero byte, so the end pattern, which starts with zeros,
  // cannot begin inside it.
  samples.push_back(
      {"afphoto with a skip field",
       "afphoto",
       Join({afphotoHeader, Body(8, seed, false), Le32(600), Body(5000 + shift, seed + 1, true), pngEnd}),
       {}});

  const Bytes elfoHeader = Utf16Be(u"Einkommensteuererkl\u00e4rung");
  // The header starts at offset 16, not 0. The four zeros are the trailer, not part of the file;
  // the header's own zeros are single high bytes, so no run of four comes earlier.
  samples.push_back({"elfo ending at four zero bytes",
                     "elfo",
                     Join({Body(16, seed + 2, true), elfoHeader, Body(3000 + shift, seed + 3, true)}),
                     {0, 0, 0, 0}});

  const Bytes vocHeader = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V',
                           'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
  // Here the closing zeros belong to the file, and the zero-free body keeps them unique.
  samples.push_back({"voc",
                     "voc",
                     Join({vocHeader, Body(7000 + shift, seed + 4, true), {0x07, 0x00, 0x00, 0x00, 0x00}}),
                     {}});

  const Bytes threeDsSecond = {0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  const uint32_t threeDsSize = static_cast<uint32_t>(4000 + shift);
  // The field counts the whole file: 2 + 4 + 10 bytes come before the body, hence the 16 taken
  // off. Zeros in the body are harmless, as the size sets the end.
  samples.push_back(
      {"3ds by its size field",
       "3ds",
       Join({{'M', 'M'}, Le32(threeDsSize), threeDsSecond, Body(threeDsSize - 16, seed + 5, false)}),
       {}});

  const uint32_t bikField = static_cast<uint32_t>(6000 + shift);
  // The field leaves out the 8 bytes of signature and size, so a field of 6003 means a file of
  // 6011 bytes.
  samples.push_back({"bik by its size field plus 8",
                     "bik",
                     Join({{'B', 'I', 'K', 'i'}, Le32(bikField), Body(bikField, seed + 6, false)}),
                     {}});

  const Bytes hpgHeader = {'I', 'N', ';', 0x0D, 'S', 'P', '1', ';', 0x0D};
  samples.push_back(
      {"hpg ending at a zero byte", "hpg", Join({hpgHeader, Body(2000 + shift, seed + 7, true)}), {0}});
  return samples;
}

}  // namespace qx::test
