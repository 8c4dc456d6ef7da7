/*
 * Builds a DNG in memory and returns its bytes as a string. Data that a directory points at goes
 * into the writer first, because a field needs the offset tiff.Data returns. The raw fields and
 * the DNG fields are kept in separate lists: without a preview they are joined into one directory;
 * with one, the DNG fields go to the preview's directory and the raw directory is reached through
 * it.
 */
#include "tests/app/dng_sample.h"

#include "tests/deepscan/tiff_writer.h"

#include <vector>

namespace qx::test {
namespace {

// Four bytes of a BYTE field, inline, in file order.
TiffField Bytes4(std::uint16_t tag, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // The first byte takes the low bits, which a little-endian writer puts first: 1, 4, 0, 0 becomes
  // 0x401 and is stored as 01 04 00 00.
  return {tag, 1, 4, std::uint32_t{a} | std::uint32_t{b} << 8 | std::uint32_t{c} << 16 | std::uint32_t{d} << 24};
}

// Signed rationals (type 10) over `denominator`, little-endian.
TiffField SignedRationals(TiffWriter& tiff, std::uint16_t tag, const std::vector<std::int32_t>& numerators,
                          std::uint32_t denominator = 1) {
  Bytes data;
  // Each rational takes eight bytes, numerator then denominator. A negative numerator keeps its
  // two's complement bits: -15372 over 10000 is written F4 C3 FF FF 10 27 00 00.
  for (std::int32_t numerator : numerators)
    for (std::uint32_t word : {static_cast<std::uint32_t>(numerator), denominator})
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  // The count is in rationals, not bytes. Even one is too big for the four inline bytes, so the
  // field holds the offset of the data.
  return {tag, 10, static_cast<std::uint32_t>(numerators.size()), tiff.Data(data)};
}

TiffField Rationals(TiffWriter& tiff, std::uint16_t tag, const std::vector<std::uint32_t>& numerators) {
  TiffField field = SignedRationals(tiff, tag, std::vector<std::int32_t>(numerators.begin(), numerators.end()));
  // Signed and unsigned rationals share one layout, so only the type code changes.
  field.type = 5;
  return field;
}

}  // namespace

std::string MakeDng(const DngSample& sample) {
  TiffWriter tiff(/*bigEndian=*/false);
  // RGGB: red at even rows and columns, blue at odd ones.
  Bytes strip(static_cast<std::size_t>(sample.width) * sample.height * 2);
  for (int y = 0; y < sample.height; ++y)
    for (int x = 0; x < sample.width; ++x) {
      const std::uint16_t value = y % 2 == 0 ? (x % 2 == 0 ? sample.red : sample.green)
                                             : (x % 2 == 0 ? sample.green : sample.blue);
      // Two bytes a sample, rows without padding: at width 640, x = 1, y = 1 starts at (640 + 1) *
      // 2 = 1282.
      const std::size_t at = (static_cast<std::size_t>(y) * sample.width + x) * 2;
      strip[at] = static_cast<std::uint8_t>(value);
      strip[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  const std::uint32_t stripAt = tiff.Data(strip);
  std::vector<TiffField> rawFields = {
      LongField(254, 0),
      LongField(256, static_cast<std::uint32_t>(sample.width)),
      LongField(257, static_cast<std::uint32_t>(sample.height)),
      ShortField(258, 16),
      ShortField(259, 1),
      ShortField(262, 32803),  // CFA
      LongField(273, stripAt),
      ShortField(277, 1),
      LongField(278, static_cast<std::uint32_t>(sample.height)),
      LongField(279, static_cast<std::uint32_t>(strip.size())),
      ShortField(284, 1),
      tiff.Shorts(33421, {2, 2}),      // CFARepeatPatternDim
      Bytes4(33422, 0, 1, 1, 2),       // CFAPattern: R G / G B
      LongField(50717, 4095),          // WhiteLevel
  };
  std::vector<TiffField> dngFields = {
      tiff.Text(271, "Quarnex"),
      tiff.Text(272, "Test Camera"),
      Bytes4(50706, 1, 4, 0, 0),  // DNGVersion 1.4
      Bytes4(50707, 1, 1, 0, 0),  // DNGBackwardVersion
      tiff.Text(50708, "Quarnex Test Camera"),
      // The camera sees in linear sRGB (ColorMatrix1 is XYZ to sRGB, D65);
      // white as shot is neutral.
      SignedRationals(tiff, 50721, {32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570}, 10000),
      ShortField(50778, 21),                                      // CalibrationIlluminant1: D65
      Rationals(tiff, 50728, {1, 1, 1}),                          // AsShotNeutral
  };
  if (sample.previewJpeg.empty()) {
    std::vector<TiffField> first = rawFields;
    first.insert(first.end(), dngFields.begin(), dngFields.end());
    tiff.First(tiff.Directory(first));
    return std::string(tiff.bytes().begin(), tiff.bytes().end());
  }
  // Written before the preview's directory, whose SubIFDs field needs this offset.
  const std::uint32_t rawDirectory = tiff.Directory(rawFields);
  // The JPEG is copied in without being parsed, so previewWidth and previewHeight have to come
  // from the caller; left at 0 they are written as 0.
  const std::uint32_t jpegAt = tiff.Data(Bytes(sample.previewJpeg.begin(), sample.previewJpeg.end()));
  std::vector<TiffField> preview = {
      LongField(254, 1),  // a reduced-resolution copy
      LongField(256, static_cast<std::uint32_t>(sample.previewWidth)),
      LongField(257, static_cast<std::uint32_t>(sample.previewHeight)),
      tiff.Shorts(258, {8, 8, 8}),
      ShortField(259, 7),  // JPEG
      ShortField(262, 6),  // YCbCr
      LongField(273, jpegAt),
      ShortField(277, 3),
      LongField(278, static_cast<std::uint32_t>(sample.previewHeight)),
      LongField(279, static_cast<std::uint32_t>(sample.previewJpeg.size())),
      ShortField(284, 1),
      LongField(330, rawDirectory),  // SubIFDs
  };
  preview.insert(preview.end(), dngFields.begin(), dngFields.end());
  tiff.First(tiff.Directory(preview));
  return std::string(tiff.bytes().begin(), tiff.bytes().end());
}

}  // namespace qx::test
