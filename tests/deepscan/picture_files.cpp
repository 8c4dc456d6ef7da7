/*
 * Builds small picture files in memory for the carver tests. Each builder joins fixed-width fields
 * with seeded noise, so the same arguments give the same bytes. Length, offset and end fields are
 * computed from the requested sizes, which lets a test compare a carved size with the size of the
 * built file. Tests also overwrite bytes at fixed offsets, so the order and width of the fields
 * must stay as they are.
 */
#include "tests/deepscan/picture_files.h"

#include <random>

#include "common/byte_order.h"

namespace qx::test {

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Be16(uint16_t value) {
  Bytes out(2);
  StoreBe16(out.data(), value);
  return out;
}
Bytes Be32(uint32_t value) {
  Bytes out(4);
  StoreBe32(out.data(), value);
  return out;
}
Bytes Le16(uint16_t value) {
  Bytes out(2);
  StoreLe16(out.data(), value);
  return out;
}
Bytes Le32(uint32_t value) {
  Bytes out(4);
  StoreLe32(out.data(), value);
  return out;
}
Bytes Le64(uint64_t value) {
  Bytes out(8);
  StoreLe64(out.data(), value);
  return out;
}
// Takes the length from the string object, so a NUL inside the text is kept; the PNG text chunk
// relies on this.
Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Noise(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  // The remainder by 255 gives 0 to 254, so noise never contains 0xFF. End patterns with 0xFF
  // bytes, as in the C4D, 3DM and FreeHand 3 and 10 files, therefore cannot turn up in the noise
  // by chance.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 255);
  return bytes;
}

namespace {

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Pads `file` with noise to `size` bytes.
Bytes PadTo(Bytes file, size_t size, uint64_t seed) {
  // A file already at or past the size comes back unchanged: a BMP asked for with size 0 is still
  // its 14 header bytes, with 0 in the size field.
  if (file.size() < size) {
    const Bytes rest = Noise(size - file.size(), seed);
    file.insert(file.end(), rest.begin(), rest.end());
  }
  return file;
}

}  // namespace

Bytes BmpFile(const char start[2], uint32_t size, uint64_t seed) {
  return PadTo(Join({{static_cast<uint8_t>(start[0]), static_cast<uint8_t>(start[1])}, Le32(size), Zeros(4),
                     Le32(54)}),
               size, seed);
}

Bytes DpxFile(bool bigEndian, uint32_t size, uint64_t seed) {
  // The size field lies at offset 16. The magic is spelled backwards in little-endian files, and
  // the numbers follow the same byte order.
  Bytes header = Join({Ascii(bigEndian ? "SDPX" : "XPDS"), bigEndian ? Be32(2048) : Le32(2048), Ascii("V1.0"),
                       Zeros(4), bigEndian ? Be32(size) : Le32(size)});
  return PadTo(header, size, seed);
}

// The big-endian length at offset 4 counts the whole file, its own 8 header bytes included.
Bytes IcnsFile(uint32_t size, uint64_t seed) { return PadTo(Join({Ascii("icns"), Be32(size)}), size, seed); }

Bytes IcoFile(const std::vector<uint32_t>& sizes, uint64_t seed) {
  Bytes file = Join({Le16(0), Le16(1), Le16(static_cast<uint16_t>(sizes.size()))});
  // Image data starts behind the 6-byte header and the 16-byte entries. Sizes 300, 5000 and 100
  // give offsets 54, 354 and 5354, and a file of 5454 bytes.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (uint32_t bytes : sizes) {
    file = Join({file, {32, 32, 0, 0}, Le16(1), Le16(32), Le32(bytes), Le32(offset)});
    offset += bytes;
  }
  // Images must follow in directory order, because the offsets above were summed in that order.
  for (size_t i = 0; i < sizes.size(); ++i) file = Join({file, Noise(sizes[i], seed + i)});
  return file;
}

Bytes MayaFile(const std::string& kind, uint32_t size, uint64_t seed) {
  // The length field leaves out the tag and itself, 8 bytes together, so `size` must be at least 8
  // or the subtraction wraps.
  return PadTo(Join({Ascii("FOR4"), Be32(size - 8), Ascii(kind), Ascii("FOR4")}), size, seed);
}

Bytes VwxFile(uint32_t size, uint64_t seed) {
  Bytes file = {0x00, 0x00, 0x08, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94, 0x00, 0x20, 0x56};
  // Puts the size field at offset 84. The second padding uses another seed, as the same one would
  // repeat the noise from its start.
  file = PadTo(file, 84, seed);
  return PadTo(Join({file, Be32(size)}), size, seed + 1);
}

Bytes BpnFile(const std::string& name, uint32_t size, uint64_t seed) {
  // The name starts at offset 16 and needs its NUL before 256, so it can have at most 239
  // characters; a longer one would push the table off its place.
  Bytes file = Join({Le32(0x01406D6D), Le32(14000), Zeros(8), Ascii(name), {0}});
  file = PadTo(file, 256, seed);
  // 72 records of 16 bytes: "lTlM" opens the first; each names a part by
  // its offset (at 8) and length (at 12). The third part ends the file.
  const uint32_t tableEnd = 256 + 72 * 16;
  for (uint32_t r = 0; r < 72; ++r) {
    const uint32_t partStart = tableEnd + 100 * r;
    // For a size of 12000 the third part starts at 1608 and is 10392 bytes long. The last of the
    // other parts ends at 8558, so `size` must be larger than that for the third part to be the
    // furthest.
    const uint32_t partLength = r == 2 ? size - partStart : 50;
    file = Join({file, r == 0 ? Ascii("lTlM") : Le32(r), Le32(0), Le32(partStart), Le32(partLength)});
  }
  return PadTo(file, size, seed + 1);
}

Bytes ThreeDmFile(size_t bodySize, uint64_t seed, bool wrongRecordFirst, bool wide) {
  Bytes file = Join({Ascii("3D Geometry File Format     "), Noise(bodySize, seed)});
  const Bytes record = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0x04, 0, 0, 0};
  const Bytes record64 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  // A decoy: the same record, but followed by 12345 instead of the file length at that point, so
  // matching the pattern alone is not enough to find the end.
  if (wrongRecordFirst) file = Join({file, record, Le32(12345), Noise(700, seed + 1)});
  // The number after the record is the length of the finished file: 24 bytes of record and 8 of
  // number here, 16 and 4 in the narrow form.
  if (wide) return Join({file, record64, Le64(file.size() + 32)});
  return Join({file, record, Le32(static_cast<uint32_t>(file.size() + 20))});
}

Bytes BlendFile(size_t bodySize, uint64_t seed) {
  return Join({Ascii("BLENDER_v279REND"), Noise(bodySize, seed), Ascii("ENDB"), Zeros(16)});
}

Bytes C4dFile(size_t bodySize, uint64_t seed) {
  const Bytes end = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x02};
  // The end pattern occurs twice and the file ends with the second, so a carve that stops at the
  // first comes out 307 bytes short.
  return Join({Ascii("6C4DC4D6"), Noise(bodySize, seed), end, Noise(300, seed + 1), end});
}

Bytes X3fFile(size_t bodySize, uint32_t entries, uint64_t seed) {
  Bytes file = Join({Ascii("FOVb"), Noise(32, seed), Le32(90), Noise(bodySize, seed + 1)});
  // The directory is 16 bytes plus 12 for each entry, so with 3 entries the file ends 52 bytes
  // after the start of "SECd".
  file = Join({file, Ascii("SECd"), {0, 0, 2, 0}, Le32(entries), Le32(0)});
  return Join({file, Noise(12 * entries, seed + 2)});
}

Bytes FreeHandFile(int variant, size_t bodySize, uint64_t seed) {
  switch (variant) {
    case 3: {
      // The end pattern comes 300 bytes after the declared size.
      const size_t declared = 12 + bodySize;
      return Join({Ascii("FH31"), Zeros(4), Be32(static_cast<uint32_t>(declared)), Noise(bodySize + 300, seed),
                   {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}});
    }
    case 8: {
      const size_t declared = 12 + bodySize;
      // Four more bytes follow the end tag and belong to the file, so its end is 8 bytes past the
      // start of "AGD2".
      return Join({Ascii("AGD3"), Zeros(4), Be32(static_cast<uint32_t>(declared)), Noise(bodySize + 100, seed),
                   Ascii("AGD2"), Noise(4, seed + 1)});
    }
    default: {
      // The version name starts at offset 26, which puts its last digit at 35. A variant other
      // than 3, 8 or 10 is written as FreeHand11.
      Bytes file = Join({{0x1C, 0x01}, Noise(24, seed), Ascii(variant == 10 ? "FreeHand10" : "FreeHand11"),
                         Noise(bodySize, seed + 1)});
      return Join({file, Ascii("FlateDecode"), {0, 0xFF, 0xFF, 0xFF, 0xFF}, Noise(9, seed + 2)});
    }
  }
}

namespace {

// `bytes` of data as GIF sub-blocks of up to 255 bytes, then the terminator.
Bytes SubBlocks(size_t bytes, uint64_t seed) {
  Bytes out;
  const Bytes data = Noise(bytes, seed);
  // 700 bytes become blocks of 255, 255 and 190, 704 bytes in all with the length bytes and
  // terminator. No block here has length 0, which would end the stream early; with no data only
  // the terminator is written.
  for (size_t at = 0; at < bytes; at += 255) {
    const size_t n = std::min<size_t>(255, bytes - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  return out;
}

Bytes GifFrame(const GifShape& shape, uint64_t seed) {
  Bytes frame;
  // The graphic control extension belongs to GIF89a, so an 87a frame starts directly with its
  // image descriptor.
  if (shape.version89a) frame = {0x21, 0xF9, 0x04, 0x04, 0x0A, 0x00, 0x00, 0x00};
  // An image descriptor with a local colour table of 4 entries, then the
  // code size and the pixel data.
  frame = Join({frame, {0x2C}, Le16(0), Le16(0), Le16(64), Le16(48), {0x81}, Noise(12, seed), {0x08},
                SubBlocks(shape.pixelBytes, seed + 1)});
  return frame;
}

Bytes PngChunk(const std::string& type, const Bytes& data) {
  // The length counts the data alone, so a chunk takes 12 bytes more. The last field is a
  // constant, not a computed CRC, so the files suit only readers that do not check it.
  return Join({Be32(static_cast<uint32_t>(data.size())), Ascii(type), data, Be32(0x12345678)});
}

}  // namespace

Bytes GifFile(const GifShape& shape, uint64_t seed) {
  uint8_t flags = 0;
  uint32_t tableBytes = 0;
  if (shape.globalTableEntries > 0) {
    // Rounds the table up to a power of two, as the flags can only state such sizes: 4 entries
    // give 2 bits, flags 0x81 and 12 bytes, while 5 give 3 bits and 24 bytes. The size field has
    // three bits, so 256 entries is the limit.
    uint32_t bits = 1;
    while ((2u << (bits - 1)) < shape.globalTableEntries) ++bits;
    flags = static_cast<uint8_t>(0x80 | (bits - 1));
    tableBytes = 3u << bits;
  }
  Bytes file = Join({Ascii(shape.version89a ? "GIF89a" : "GIF87a"), Le16(64), Le16(48), {flags, 0, 0},
                     Noise(tableBytes, seed)});
  // The comment is written as one sub-block with a one-byte length, so it may have at most 255
  // characters.
  if (!shape.comment.empty())
    file = Join({file, {0x21, 0xFE, static_cast<uint8_t>(shape.comment.size())}, Ascii(shape.comment), {0}});
  if (shape.animation) {
    file = Join({file, {0x21, 0xFF, 0x0B}, Ascii("NETSCAPE2.0"), {0x03, 0x01, 0x00, 0x00, 0x00}});
    file = Join({file, GifFrame(shape, seed + 10), GifFrame(shape, seed + 20)});
  } else {
    file = Join({file, GifFrame(shape, seed + 10)});
  }
  return Join({file, {0x3B}});
}

Bytes PngFile(const std::vector<uint32_t>& idatSizes, uint64_t seed, bool emptyChunk) {
  Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  file = Join({file, PngChunk("IHDR", Join({Be32(64), Be32(48), {8, 2, 0, 0, 0}}))});
  file = Join({file, PngChunk("tEXt", Ascii(std::string("Comment") + '\0' + "planted by the test"))});
  for (size_t i = 0; i < idatSizes.size(); ++i) {
    file = Join({file, PngChunk("IDAT", Noise(idatSizes[i], seed + i))});
    // An IDAT without data is valid between others and must not be taken for the end of the file.
    if (emptyChunk && i == 0) file = Join({file, PngChunk("IDAT", {})});
  }
  return Join({file, PngChunk("IEND", {})});
}

Bytes PsdFile(const PsdShape& shape, uint64_t seed) {
  Bytes file = Join({Ascii("8BPS"), Be16(shape.psb ? 2 : 1), Zeros(6), Be16(shape.channels), Be32(shape.height),
                     Be32(shape.width), Be16(shape.depth), Be16(3)});
  file = Join({file, Be32(shape.colourModeBytes), Noise(shape.colourModeBytes, seed)});
  file = Join({file, Be32(shape.resourceBytes), Noise(shape.resourceBytes, seed + 1)});
  if (shape.psb) file = Join({file, Be32(0)});  // the high half of the 8-byte layer length
  file = Join({file, Be32(shape.layerBytes), Noise(shape.layerBytes, seed + 2), Be16(shape.compression)});
  const uint64_t rows = static_cast<uint64_t>(shape.height) * shape.channels;
  if (shape.compression == 0) {
    // Rows are rounded up to whole bytes: 30001 pixels of depth 1 take 3751. The cast keeps the
    // product from overflowing 32 bits.
    const uint64_t rowBytes = (static_cast<uint64_t>(shape.width) * shape.depth + 7) / 8;
    return Join({file, Noise(rowBytes * rows, seed + 3)});
  }
  // RLE: the row table, then each row's packed bytes.
  Bytes table;
  // Any compression value other than 0 gets this layout. The table holds one packed length per row
  // and channel, in 2 bytes for PSD and 4 for PSB, and its sum gives the length of the data behind
  // it.
  uint64_t packed = 0;
  std::mt19937_64 random(seed + 4);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint32_t count = 3 + static_cast<uint32_t>(random() % 40);
    table = Join({table, shape.psb ? Be32(count) : Be16(static_cast<uint16_t>(count))});
    packed += count;
  }
  return Join({file, table, Noise(packed, seed + 5)});
}

Bytes EmfFile(const std::vector<uint32_t>& recordSizes, uint64_t seed) {
  // Starts with the 108-byte header and the 20-byte closing record, which `recordSizes` does not
  // list; the record count below adds 2 for the same reason.
  uint64_t total = 108 + 20;
  for (uint32_t s : recordSizes) total += s;
  // The header record: type 1, size 108, bounds, frame, " EMF", version,
  // file size (at 48), record count, handles (u16), reserved (u16 at 58)...
  Bytes header = Join({Le32(1), Le32(108), Noise(32, seed), Ascii(" EMF"), Le32(0x10000),
                       Le32(static_cast<uint32_t>(total)), Le32(static_cast<uint32_t>(recordSizes.size() + 2)),
                       Le16(1), Le16(0)});
  header = Join({header, Noise(108 - header.size(), seed + 1)});
  Bytes file = header;
  for (size_t i = 0; i < recordSizes.size(); ++i) {
    // Type 14 is the end-of-file record, so using it here would end the file early; the remainder
    // keeps types within 2 to 11.
    const uint32_t type = 2 + static_cast<uint32_t>(i % 10);  // never 14
    // The stated size includes the 8 bytes of type and size, so each entry must be at least 8 or
    // the noise length wraps.
    file = Join({file, Le32(type), Le32(recordSizes[i]), Noise(recordSizes[i] - 8, seed + 2 + i)});
  }
  return Join({file, Le32(14), Le32(20), Zeros(12)});
}

}  // namespace qx::test
