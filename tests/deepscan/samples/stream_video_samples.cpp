// Samples of the stream and camera video carvers, built from the formats'
// published layouts: frame, packet, unit, block and atom headers are real,
// payloads are seeded random bytes.
#include <algorithm>

#include "tests/deepscan/archive_samples.h"
#include "tests/deepscan/samples/sample_writer.h"

namespace qx::test {

Bytes MakeDvStream(int frames, uint64_t seed, bool frames625) {
  SampleWriter w(seed);
  for (int i = 0; i < frames; ++i) {
    // Byte 3 of the header block: the DSF bit set in 625/50 frames.
    w.Raw({0x1F, 0x07, 0x00, static_cast<uint8_t>(frames625 ? 0xBF : 0x3F)}).Random(1).Raw({0x78, 0x78, 0x78});
    w.Random((frames625 ? 144000 : 120000) - 8);
  }
  return w.bytes();
}

Bytes MakeTransportStream(int packets, bool tshv, uint64_t seed) {
  SampleWriter w(seed);
  // One elementary stream's packets: PID 0x100, payload only, counting.
  for (int i = 0; i < packets; ++i) w.Raw({0x47, 0x01, 0x00, static_cast<uint8_t>(0x10 | (i & 15))}).Random(184);
  if (tshv) w.PatchText(395, "TSHV");
  return w.bytes();
}

Bytes MakeTimecodedStream(int packets, const char* mark, int markShift, uint64_t seed) {
  SampleWriter w(seed);
  for (int i = 0; i < packets; ++i)
    w.Random(4).Raw({0x47, 0x01, 0x00, static_cast<uint8_t>(0x10 | (i & 15))}).Random(184);
  if (mark[0] != 0) w.PatchText(207 + markShift, mark);
  return w.bytes();
}

Bytes MakeProgramStream(int packets, uint16_t payload, bool endCode, uint64_t seed) {
  SampleWriter w(seed);
  // MPEG-2 pack header without stuffing.
  w.Raw({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
  for (int i = 0; i < packets; ++i) w.Raw({0x00, 0x00, 0x01, 0xE0}).Be16(payload).Random(payload);
  if (endCode) w.Raw({0x00, 0x00, 0x01, 0xB9});
  return w.bytes();
}

namespace {

void MxfPartitionPack(SampleWriter& w, uint8_t kind, uint64_t thisPartition, uint64_t footer) {
  w.Raw({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00});
  w.Raw({88}).Be16(1).Be16(3).Be32(1).Be64(thisPartition).Be64(0).Be64(footer).Be64(0).Be64(0).Be32(0);
  w.Be64(0).Be32(1).Random(16).Be32(0).Be32(16);
}

}  // namespace

Bytes MakeMxf(int essenceKlvs, uint32_t essenceBytes, bool footerOffsetZero, uint64_t seed) {
  // The footer's position is known once the essence is laid out: header
  // pack (105 bytes), then essence KLVs of 16 + 4 + essenceBytes each.
  const uint64_t footer = 105 + uint64_t{20 + essenceBytes} * essenceKlvs;
  SampleWriter w(seed);
  MxfPartitionPack(w, 0x02, 0, footerOffsetZero ? 0 : footer);
  for (int i = 0; i < essenceKlvs; ++i) {
    w.Raw({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00});
    w.Raw({0x83}).Raw({static_cast<uint8_t>(essenceBytes >> 16), static_cast<uint8_t>(essenceBytes >> 8),
                       static_cast<uint8_t>(essenceBytes)});
    w.Random(essenceBytes);
  }
  MxfPartitionPack(w, 0x04, footer, footer);
  // Random index pack: one entry (body SID, offset) per partition, then the
  // pack's overall length.
  w.Raw({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00});
  w.Raw({28}).Be32(0).Be64(0).Be32(0).Be64(footer).Be32(16 + 1 + 28);
  return w.bytes();
}

Bytes MakeMlv(uint32_t total, uint64_t seed) {
  SampleWriter w(seed);
  w.Text("MLVI").Le32(52).Random(52 - 8);
  w.Text("RAWI").Le32(180).Random(180 - 8);
  while (w.size() + 8 < total) {
    const uint32_t block = std::min<uint32_t>(1000, total - static_cast<uint32_t>(w.size()));
    w.Text("VIDF").Le32(block).Random(block - 8);
  }
  return w.bytes();
}

Bytes MakeR3d(int atoms, uint32_t atomBytes, uint64_t seed) {
  SampleWriter w(seed);
  w.Raw({0x00, 0x00, 0x01, 0x44}).Text("RED1").Random(324 - 8);
  for (int i = 0; i < atoms; ++i) w.Be32(atomBytes).Text(i % 2 == 0 ? "REDV" : "REDA").Random(atomBytes - 8);
  return w.Be32(512).Text("RPAD").Zeros(512 - 8).bytes();
}

std::vector<CarverSample> DvSamples(uint64_t seed) {
  return {{"four NTSC frames", "dv", MakeDvStream(4, seed), {}}};
}

std::vector<CarverSample> TransportStreamSamples(uint64_t seed) {
  const Bytes notSync(5, 0x00);  // the next packet position holds no sync byte
  return {
      {"188-byte packets", "ts", MakeTransportStream(30 + static_cast<int>(seed % 5), false, seed), notSync},
      {"188-byte packets marked TSHV", "m2t", MakeTransportStream(25, true, seed + 1), notSync},
      {"192-byte packets marked HDMV", "m2ts",
       MakeTimecodedStream(12, "HDMV", static_cast<int>(seed % 49), seed + 2), notSync},
      {"192-byte packets marked SDVS", "tod", MakeTimecodedStream(9, "SDVS", 48, seed + 3), notSync}};
}

std::vector<CarverSample> ProgramStreamSamples(uint64_t seed) {
  return {{"pack and PES packets to the end code",
           "mpg",
           MakeProgramStream(20 + static_cast<int>(seed % 3), 2000, true, seed),
           {}}};
}

std::vector<CarverSample> MxfSamples(uint64_t seed) {
  return {{"footer and random index pack", "mxf", MakeMxf(3, 4000 + seed % 9, false, seed), {}},
          {"footer offset 0: walked from the first KLV", "mxf", MakeMxf(2, 3000, true, seed + 1), {}}};
}

std::vector<CarverSample> MlvSamples(uint64_t seed) {
  return {
      {"MLVI, RAWI and VIDF blocks", "mlv", MakeMlv(6000 + static_cast<uint32_t>(seed % 7) * 8, seed), {}}};
}

std::vector<CarverSample> R3dSamples(uint64_t seed) {
  return {{"RED atoms", "r3d", MakeR3d(3, 3000 + static_cast<uint32_t>(seed % 5) * 4, seed), {}}};
}

}  // namespace qx::test
