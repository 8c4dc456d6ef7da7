// Samples of the sixteen picture carvers, from the test-side writers: every
// shape the carvers tell apart (signatures, byte orders, variants), files
// longer than a chunk, and headers placed so that plants at block edges split
// them.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/picture_files.h"

namespace qx::test {

// Each sample here gets its own seed offset, so the bodies differ, and an empty trailer, so
// nothing particular has to follow the file. The shift of 0 to 6 bytes moves the ends off round
// sizes; the first size, at least 70000, gives the long case.
std::vector<CarverSample> BmpSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  return {{"BM", "bmp", BmpFile("BM", 70000 + shift, seed), {}},
          {"BA", "bmp", BmpFile("BA", 3000 + shift, seed + 1), {}},
          {"PT", "bmp", BmpFile("PT", 600 + shift, seed + 2), {}}};
}

// The flag picks the byte order, so the same header fields are read both ways.
std::vector<CarverSample> DpxSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  return {{"big-endian V1.0", "dpx", DpxFile(true, 9000 + shift, seed), {}},
          {"little-endian V1.0", "dpx", DpxFile(false, 5000 + shift, seed + 1), {}}};
}

std::vector<CarverSample> IcnsSamples(uint64_t seed) {
  return {{"icns", "icns", IcnsFile(4000 + static_cast<uint32_t>(seed % 7), seed), {}}};
}

std::vector<CarverSample> IcoSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  // The image sizes differ within a file, so an end worked out from the wrong entry would not
  // match. With seed 10 the first sample's sizes are 1003, 4264 and 300.
  return {{"three images", "ico", IcoFile({1000 + shift, 4264, 300}, seed), {}},
          {"two images", "ico", IcoFile({700, 900 + shift}, seed + 1), {}}};
}

std::vector<CarverSample> MayaSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  // The signature's case varies under one extension, while MPLE has to come back with another, mp.
  return {{"Maya scene", "mb", MayaFile("Maya", 6000 + shift, seed), {}},
          {"MAYA scene", "mb", MayaFile("MAYA", 2000 + shift, seed + 1), {}},
          {"particles", "mp", MayaFile("MPLE", 3000 + shift, seed + 2), {}}};
}

std::vector<CarverSample> VwxSamples(uint64_t seed) {
  return {{"vwx", "vwx", VwxFile(8000 + static_cast<uint32_t>(seed % 7), seed), {}}};
}

std::vector<CarverSample> BpnSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  // The expected extension follows the name stored in the file, so both outcomes are covered: a
  // .pln name and one that is not.
  return {{"pln by its name", "pln", BpnFile("House.pln", 12000 + shift, seed), {}},
          {"other names are templates", "tpl", BpnFile("Office.tpl", 15000 + shift, seed + 1), {}}};
}

std::vector<CarverSample> ThreeDmSamples(uint64_t seed) {
  const size_t shift = seed % 7;
  // The first flag puts a wrong end record ahead of the real one, which the carve must pass over;
  // the second selects the 24-byte form. They are set one at a time so that a failure points to a
  // single variant.
  return {{"end record", "3dm", ThreeDmFile(9000 + shift, seed, false, false), {}},
          {"wrong end record first", "3dm", ThreeDmFile(3000 + shift, seed + 1, true, false), {}},
          {"24-byte end record", "3dm", ThreeDmFile(2000 + shift, seed + 2, false, true), {}}};
}

std::vector<CarverSample> BlendSamples(uint64_t seed) {
  return {{"BLENDER_", "blend", BlendFile(70000 + seed % 7, seed), {}},
          {"short", "blend", BlendFile(900 + seed % 7, seed + 1), {}}};
}

std::vector<CarverSample> C4dSamples(uint64_t seed) {
  // The two sizes place the patterns far apart and then close together, so finding the second one
  // is tried both across blocks and within one.
  return {{"pattern twice", "c4d", C4dFile(6000 + seed % 7, seed), {}},
          {"both patterns in one block", "c4d", C4dFile(100 + seed % 7, seed + 1), {}}};
}

std::vector<CarverSample> X3fSamples(uint64_t seed) {
  return {{"directory at the end", "x3f", X3fFile(8000 + seed % 7, 5, seed), {}}};
}

std::vector<CarverSample> FreeHandSamples(uint64_t seed) {
  const size_t shift = seed % 7;
  // The version number passed to the writer must agree with the expected extension, so change both
  // together.
  return {{"fh3", "fh3", FreeHandFile(3, 5000 + shift, seed), {}},
          {"fh8", "fh8", FreeHandFile(8, 3000 + shift, seed + 1), {}},
          {"fh10", "fh10", FreeHandFile(10, 4000 + shift, seed + 2), {}},
          {"fh11", "fh11", FreeHandFile(11, 2000 + shift, seed + 3), {}}};
}

std::vector<CarverSample> GifSamples(uint64_t seed) {
  const size_t shift = seed % 7;
  // Only the fields that matter to a case are set; the others keep the defaults of GifShape.
  GifShape animated;
  animated.comment = "made by the test";
  animated.animation = true;
  animated.pixelBytes = 40000 + shift;
  GifShape plain87;
  plain87.version89a = false;
  // With no entries there is no global colour table, so the blocks follow the screen descriptor
  // directly.
  plain87.globalTableEntries = 0;
  plain87.pixelBytes = 1000 + shift;
  GifShape small;
  // Four entries of three bytes make a 12-byte table, so a fixed table length would misplace the
  // first block.
  small.globalTableEntries = 4;
  small.pixelBytes = 300 + shift;
  return {{"GIF89a animation with a comment", "gif", GifFile(animated, seed), {}},
          {"GIF87a without a colour table", "gif", GifFile(plain87, seed + 1), {}},
          {"GIF89a with a small table", "gif", GifFile(small, seed + 2), {}}};
}

std::vector<CarverSample> PngSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  // The three sizes add up to at least 80000 bytes, so the chunk walk has to go on past the first
  // buffer.
  return {{"longer than a chunk", "png", PngFile({30000, 30000 + shift, 20000}, seed), {}},
          {"with an empty IDAT", "png", PngFile({1000 + shift}, seed + 1, true), {}},
          {"small", "png", PngFile({200 + shift}, seed + 2), {}}};
}

std::vector<CarverSample> PsdSamples(uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 7);
  PsdShape raw;
  raw.resourceBytes = 70000 + shift;  // the carve crosses a chunk
  PsdShape rle;
  rle.compression = 1;
  rle.depth = 16;
  rle.layerBytes = 3000 + shift;
  PsdShape psb;
  // PSB stores RLE row lengths in 4 bytes instead of 2, so this takes a different path from the
  // PSD sample with RLE.
  psb.psb = true;
  psb.compression = 1;
  psb.layerBytes = 1000 + shift;
  PsdShape bitmap;
  bitmap.channels = 1;
  bitmap.depth = 1;
  // 45 is not a multiple of 8: a one-bit row takes 6 bytes, with 3 bits unused, so the row size
  // has to be rounded up.
  bitmap.width = 45;
  bitmap.resourceBytes = 500 + shift;
  return {{"raw with large resources", "psd", PsdFile(raw, seed), {}},
          {"RLE, 16 bits, layers", "psd", PsdFile(rle, seed + 1), {}},
          {"PSB, RLE", "psb", PsdFile(psb, seed + 2), {}},
          {"bitmap, raw", "psd", PsdFile(bitmap, seed + 3), {}}};
}

std::vector<CarverSample> EmfSamples(uint64_t seed) {
  // EMF record sizes are multiples of 4, so the shift moves in steps of 4, from 0 to 24; seed 9
  // makes the first record size 508.
  const uint32_t shift = 4 * static_cast<uint32_t>(seed % 7);
  return {{"records across blocks", "emf", EmfFile({500 + shift, 20000, 44, 60000}, seed), {}},
          {"few records", "emf", EmfFile({36 + shift}, seed + 1), {}}};
}

}  // namespace qx::test
