// Samples of the archive carvers, built field by field from the formats'
// published layouts: the fields each carver reads are real, the rest is
// seeded random bytes. The family test plants files made by the Debian tools
// as well.
#include "tests/deepscan/archive_samples.h"

#include "tests/deepscan/samples/sample_writer.h"

namespace qx::test {

Bytes Make7z(uint64_t nextHeaderOffset, uint64_t nextHeaderSize, uint64_t seed) {
  SampleWriter w(seed);
  w.Raw({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04})
      .Random(4)
      .Le64(nextHeaderOffset)
      .Le64(nextHeaderSize);
  w.Random(4).Random(nextHeaderOffset + nextHeaderSize);
  return w.bytes();
}

Bytes MakePst(uint8_t version, uint64_t size, uint64_t seed) {
  SampleWriter w(seed);
  w.Text("!BDN").Random(4).Text("SM").Raw({version, 0x00}).Random(168 - 12);
  if (version < 16) {
    w.Le32(static_cast<uint32_t>(size));
  } else {
    w.Random(184 - 168).Le64(size);
  }
  return w.RandomTo(size).bytes();
}

Bytes MakeFixedVdi(uint32_t blockSize, uint32_t blocks, uint32_t dataOffset, uint64_t seed) {
  SampleWriter w(seed);
  w.Text("<<< Oracle VM VirtualBox Disk Image >>>\n").RandomTo(64);
  w.Raw({0x7F, 0x10, 0xDA, 0xBE, 0x01, 0x00, 0x01, 0x00}).Le32(400).Le32(2).Zeros(344 - 80).Le32(dataOffset);
  w.Zeros(376 - 348).Le32(blockSize).Le32(0).Le32(blocks).Le32(blocks).Zeros(dataOffset - 392);
  return w.Random(uint64_t{blockSize} * blocks).bytes();
}

Bytes MakeIsoImage(uint32_t logicalBlocks, uint16_t logicalBlockSize, uint64_t seed) {
  SampleWriter w(seed);
  w.Random(32768).Raw({0x01, 'C', 'D', '0', '0', '1', 0x01}).Random(80 - 7);
  w.Le32(logicalBlocks).Be32(logicalBlocks).Zeros(128 - 88).Le16(logicalBlockSize).Be16(logicalBlockSize);
  return w.RandomTo(uint64_t{logicalBlocks} * logicalBlockSize).bytes();
}

Bytes MakeXzStream(size_t bodyBytes, uint64_t seed) {
  SampleWriter w(seed);
  // Stream header (CRC64 check), a body without the footer's marker (it
  // holds no zero bytes), and the footer of a stream with a small index.
  w.Raw({0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04}).Random(4).Random(bodyBytes, 0x00);
  return w.Random(4).Raw({0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 'Y', 'Z'}).bytes();
}

Bytes MakeArj(bool secured, size_t bodyBytes, uint64_t seed) {
  SampleWriter w(seed);
  w.Raw({0x60, 0xEA}).Le16(34).Raw({30, 11, 1, 0, static_cast<uint8_t>(secured ? 0x40 : 0x00), 0, 2, 0});
  w.Random(8).Le32(0);
  if (!secured) {
    // No 0x60 in the body: the end-of-archive header cannot appear early.
    w.Random(bodyBytes, 0x60).Raw({0x60, 0xEA, 0x00, 0x00});
    return w.bytes();
  }
  const uint32_t total = static_cast<uint32_t>(24 + bodyBytes);
  w.PatchLe32(20, total);
  return w.RandomTo(total).bytes();
}

Bytes MakeRar(const std::vector<size_t>& packedSizes, uint64_t seed) {
  SampleWriter w(seed);
  w.Raw({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
  // Main header: CRC, type 0x73, flags, size 13, 6 reserved bytes.
  w.Random(2).Raw({0x73}).Le16(0x0000).Le16(13).Zeros(6);
  for (size_t packed : packedSizes) {
    // File header with the long-block flag: its packed data follows it.
    w.Random(2).Raw({0x74}).Le16(0x8000).Le16(40).Le32(static_cast<uint32_t>(packed)).Random(40 - 11);
    w.Random(packed);
  }
  // End-of-archive block.
  return w.Random(2).Raw({0x7B}).Le16(0x4000).Le16(7).bytes();
}

Bytes MakeUdifImage(uint64_t dataFork, uint64_t xml, uint64_t seed) {
  SampleWriter w(seed);
  w.Random(dataFork + xml);
  w.Text("koly").Be32(4).Be32(512).Be32(1).Random(32 - 16);
  w.Be64(dataFork).Be64(dataFork).Be64(xml);    // data fork length, resource fork offset, length
  w.Random(216 - 56).Be64(dataFork).Be64(xml);  // XML offset and length
  w.Random(512 - 232);
  return w.bytes();
}

Bytes MakeEncryptedDmg(uint64_t headerSum1, uint64_t headerSum2, uint64_t seed) {
  SampleWriter w(seed);
  w.Text("encrcdsa").Raw({0x00}).Random(56 - 9).Be64(headerSum1).Be64(headerSum2);
  return w.RandomTo(headerSum1 + headerSum2).bytes();
}

std::vector<CarverSample> CabSamples(uint64_t seed) {
  const uint32_t size = static_cast<uint32_t>(6000 + seed % 13);
  SampleWriter w(seed);
  w.Text("MSCF").Le32(0).Le32(size).Le32(0).Le32(44).Le32(0).Raw({3, 1}).Le16(1).Le16(1).Le16(0);
  return {{"cabinet", "cab", w.RandomTo(size).bytes(), {}}};
}

std::vector<CarverSample> SevenZipSamples(uint64_t seed) {
  return {{"7z by its next header", "7z", Make7z(5000 + seed % 17, 120, seed), {}}};
}

std::vector<CarverSample> MbxSamples(uint64_t seed) {
  const uint32_t size = static_cast<uint32_t>(7000 + seed % 5);
  SampleWriter w(seed);
  w.Text("JMF6").Random(12).Le32(size);
  return {{"mailbox", "mbx", w.RandomTo(size).bytes(), {}}};
}

std::vector<CarverSample> PstSamples(uint64_t seed) {
  return {{"ANSI store (version 14)", "pst", MakePst(14, 9000 + seed % 9, seed), {}},
          {"Unicode store (version 23)", "pst", MakePst(23, 11000 + seed % 3, seed + 1), {}}};
}

std::vector<CarverSample> RdbSamples(uint64_t seed) {
  SampleWriter w(seed);
  const uint64_t field = 1000 + seed % 7;
  w.Text(".shd").Raw({0x00, 0x01, 0x00, 0x01}).Random(64).Le64(field);
  return {{"rdb", "rdb", w.RandomTo(field + 8192).bytes(), {}}};
}

std::vector<CarverSample> VdiSamples(uint64_t seed) {
  return {{"fixed image", "vdi", MakeFixedVdi(4096, 3 + seed % 2, 512, seed), {}}};
}

std::vector<CarverSample> IsoSamples(uint64_t seed) {
  return {{"ISO 9660 image", "iso", MakeIsoImage(24 + seed % 3, 2048, seed), {}}};
}

std::vector<CarverSample> XzSamples(uint64_t seed) {
  return {{"xz stream", "tar.xz", MakeXzStream(9000 + seed % 11, seed), {}}};
}

std::vector<CarverSample> ArjSamples(uint64_t seed) {
  return {{"archive to its end header", "arj", MakeArj(false, 5000 + seed % 7, seed), {}},
          {"secured archive by its size", "arj", MakeArj(true, 4000 + seed % 5, seed + 1), {}}};
}

std::vector<CarverSample> RarSamples(uint64_t seed) {
  // The archive ends at the first header after its blocks with a type below
  // 0x72; zeros there add nothing to it.
  return {{"two members", "rar", MakeRar({3000 + seed % 7, 700}, seed), Bytes(11, 0)},
          {"member longer than a chunk", "rar", MakeRar({70000 + seed % 5}, seed + 1), Bytes(11, 0)}};
}

std::vector<CarverSample> DmgSamples(uint64_t seed) {
  return {{"UDIF, size a multiple of 4096", "dmg", MakeUdifImage(16384, 4096 - 512, seed), {}},
          {"UDIF, any size", "dmg", MakeUdifImage(17000 + seed % 13, 900, seed + 1), {}},
          {"encrypted (encrcdsa)", "dmg", MakeEncryptedDmg(16000, 3000 + seed % 7, seed + 2), {}}};
}

}  // namespace qx::test
