// Audio samples, written from the formats' public descriptions (MIDI, AMR,
// IFF) and from the carvers' own rows for the formats no Debian tool writes.
// Bodies hold no zero byte, so no end marker forms inside them.
#include <algorithm>

#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {

// Each track declares exactly the length of its body, from 300 to 1199 bytes, so the chunks can be
// walked from the 14-byte header to the end of the file. With seed 0, track 1 has 300 + 577 = 877
// bytes and track 2 has 300 + 1154 % 900 = 554.
Bytes MidiFile(size_t tracks, uint64_t seed) {
  Bytes file = Join({Text("MThd"), Be32(6), Be16(1), Be16(static_cast<uint16_t>(tracks)), Be16(96)});
  for (size_t t = 0; t < tracks; ++t) {
    const uint32_t length = 300 + static_cast<uint32_t>((seed * 31 + t * 577) % 900);
    file = Join({file, Text("MTrk"), Be32(length), Body(length, seed + t, true)});
  }
  return file;
}

Bytes AmrFile(bool wide, size_t frames, uint64_t seed) {
  // 12.2 kbit/s narrow band (frame type 7: 31 data bytes) or 23.85 kbit/s
  // wide band (type 8: 60 bytes); the header byte keeps the quality bit.
  Bytes file = Text(wide ? "#!AMR-WB\n" : "#!AMR\n");
  // The frame type sits above the three low bits: type 7 gives 0x3C and type 8 gives 0x44. With
  // the header byte a frame is 32 or 61 bytes long.
  const uint8_t header = wide ? (8 << 3 | 4) : (7 << 3 | 4);
  const size_t data = wide ? 60 : 31;
  for (size_t f = 0; f < frames; ++f) file = Join({file, {header}, Body(data, seed + f, true)});
  return file;
}

// Writes 320 leading bytes, then blocks of two kinds in turn, which keep their length at different
// places and add different amounts to it. A walk has to tell the kinds apart to reach the end.
Bytes ProToolsFile(size_t blocks, uint64_t seed) {
  Bytes file = Body(320, seed, true);
  file[0] = 0;
  file[1] = 'P';
  file[2] = 'T';
  file[3] = 'F';
  for (size_t b = 0; b < blocks; ++b) {
    const uint32_t data = 100 + static_cast<uint32_t>((seed + b * 97) % 700);
    Bytes header = Body(16, seed + 10 + b, true);
    if (b % 2 == 0) {  // a block whose length follows the 5 at byte 4
      header[4] = 5;
      header[5] = 0;
      header[7] = 0;
      StoreLe32(header.data() + 8, data);
      // The whole block is data + 32 bytes, of which the header is already 16: a length of 100
      // makes 132 bytes.
      file = Join({file, header, Body(data + 32 - 16, seed + 20 + b, true)});
    } else {
      header[0] = 3;
      header[1] = 0;
      header[3] = 0;
      header[4] = 1;  // not 5
      StoreLe32(header.data() + 4, data);
      // This kind holds its length at byte 4 and spans data + 64 bytes, so a length of 100 makes
      // 164.
      file = Join({file, header, Body(data + 64 - 16, seed + 20 + b, true)});
    }
  }
  return file;
}

// A FLAC stream of STREAMINFO only, 16 bits per sample: its estimated size
// is exact, so the planted file is what the carver reports.
Bytes FlacFile(uint32_t samples, uint64_t seed) {
  Bytes info = Body(34, seed, true);
  // The rate takes 20 bits: 44100 is 0x0AC44, so its last digit 4 is the high half of byte 12. The
  // three bits after it hold channels - 1, here 0.
  info[10] = 0x0A;  // 44100 Hz, one channel,
  info[11] = 0xC4;
  info[12] = 0x40;  // bits per sample - 1 = 15 (the low bit of 12, the high nibble of 13)
  info[13] = 0xF0;  // total samples: the low nibble of 13, then 14 to 17
  StoreBe32(info.data() + 14, samples);
  // 0x80 marks the last metadata block, of type 0, and the next three bytes give its length of 34.
  // Audio data therefore starts at byte 42.
  Bytes file = Join({Text("fLaC"), {0x80, 0, 0, 34}, info});
  // Two bytes per sample of one channel: 1500 samples give 3000 bytes, and a file of 3042. The
  // size is widened before multiplying so that large counts do not overflow.
  return Join({file, Body(uint64_t{samples} * 16 / 8, seed + 1, false)});
}

// Returns the samples for one carver class, chosen by its name; an unknown name gives an empty
// list. In each sample the fourth value is a trailer, planted behind the file but not expected
// back with it.
std::vector<CarverSample> AudioSamples(std::string_view className, uint64_t seed) {
  // Varies many of the sizes by 0 to 8 bytes with the seed. The lambda body adds it by itself,
  // while calls to Body must add it by hand, along with any length field that covers it.
  const uint32_t shift = static_cast<uint32_t>(seed % 9);
  const auto body = [&](size_t size, uint64_t s) { return Body(size + shift, seed + s, true); };
  std::vector<CarverSample> samples;
  const auto is = [&](std::string_view name) { return className == name; };
  if (is("CDeepMID")) {
    samples.push_back({"midi, three tracks", "mid", MidiFile(14, seed), Zeros(8)});
    samples.push_back({"midi, one track", "mid", MidiFile(1, seed + 1), Zeros(8)});
  } else if (is("CDeepAA")) {
    Bytes aa = Body(3000 + shift, seed + 1, true);
    // The size must be stored before the copies below, which repeat it at byte 24 and the magic at
    // byte 164.
    StoreBe32(aa.data(), static_cast<uint32_t>(aa.size()));
    const uint8_t magic[4] = {0x57, 0x90, 0x75, 0x36};
    std::copy(magic, magic + 4, aa.begin() + 4);
    std::copy(aa.begin(), aa.begin() + 4, aa.begin() + 24);
    std::copy(aa.begin() + 4, aa.begin() + 8, aa.begin() + 164);
    samples.push_back({"aa", "aa", aa, {}});
  } else if (is("CDeepAIF")) {
    // The FORM length counts what follows its own field: 4 bytes of type plus 1996 make 2000. The
    // two numbers must change together, here and in the three samples below.
    samples.push_back(
        {"aif",
         "aif",
         Join({Text("FORM"), Be32(2000 + shift), Text("AIFF"), Body(1996 + shift, seed + 2, false)}),
         {}});
    samples.push_back(
        {"aifc", "aif", Join({Text("FORM"), Be32(900), Text("AIFC"), Body(896, seed + 1, false)}), {}});
    samples.push_back(
        {"lwo", "lwo", Join({Text("FORM"), Be32(1500), Text("LWO2"), Body(1496, seed + 3, false)}), {}});
    samples.push_back(
        {"lxo", "lxo", Join({Text("FORM"), Be32(1700), Text("LXOB"), Body(1696, seed + 4, false)}), {}});
  } else if (is("CDeepCAF")) {
    Bytes caf = Body(4092 + 700 + shift, seed + 4, false);
    const Bytes head = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    std::copy(head.begin(), head.end(), caf.begin());
    // The chunk size is 64 bits, big endian, hence the four zeros. Tag and size fill bytes 4080 to
    // 4091, and the 700 + shift bytes of data run from 4092 to the end.
    const Bytes data = Join({Text("data"), Zeros(4), Be32(700 + shift)});
    std::copy(data.begin(), data.end(), caf.begin() + 4080);
    samples.push_back({"caf with its data chunk at 4080", "caf", caf, {}});
  } else if (is("CDeepDS2")) {
    Bytes ds2 = Body(2400, seed + 5, false);
    const Bytes head = {0x03, 'd', 's', '2', 0x02, 0x00};
    std::copy(head.begin(), head.end(), ds2.begin());
    StoreLe32(ds2.data() + 512, 600);
    samples.push_back({"ds2", "ds2", ds2, {}});
  } else if (is("CDeepENS")) {
    Bytes ens = Body(1800 + shift, seed + 6, false);
    // The first field holds the size of the whole file, itself included.
    StoreLe32(ens.data(), static_cast<uint32_t>(ens.size()));
    StoreLe32(ens.data() + 8, 1);
    std::copy_n("hsin", 4, ens.begin() + 12);
    std::copy_n("DSIN", 4, ens.begin() + 48);
    samples.push_back({"ens", "ens", ens, {}});
  } else if (is("CDeepFLP")) {
    // The second length stands at byte 18, and its 1300 bytes end the file at 1322.
    samples.push_back(
        {"flp",
         "flp",
         Join({Text("FLhd"), Le32(6), Body(10, seed + 7, false), Le32(1300), Body(1300, seed + 8, false)}),
         {}});
  } else if (is("CDeepRX2")) {
    // The length of 1100 covers the 8 letters after it and the 1092 bytes of body.
    samples.push_back(
        {"rx2", "rx2", Join({Text("CAT "), Be32(1100), Text("REX2HEAD"), Body(1092, seed + 9, false)}), {}});
  } else if (is("CDeepFLAC")) {
    samples.push_back({"flac, STREAMINFO only", "flac", FlacFile(1500 + shift, seed + 10), {}});
  } else if (is("CDeepAMR")) {
    // The zeros behind the last frame differ from the 0x3C or 0x44 that would open another one.
    samples.push_back({"amr, 12.2 kbit/s", "amr", AmrFile(false, 300 + shift, seed), Zeros(4)});
    samples.push_back({"amr-wb", "awb", AmrFile(true, 170, seed + 100), Zeros(4)});
  } else if (is("CDeepPTF")) {
    samples.push_back({"pro tools session", "ptf", ProToolsFile(30, seed), Zeros(16)});
  } else if (is("CDeepRFL")) {
    samples.push_back(
        {"refill", "rfl", Join({Text("Propellerheads ReFill File"), {0x1A}, body(9000, 1)}), Zeros(6)});
    samples.push_back({"reason song", "rns",
                       Join({Text("Propellerheads Reason Song File"), {0x1A}, body(2500, 2)}), Zeros(6)});
  } else if (is("CDeepDPDOC")) {
    samples.push_back(
        {"dpdoc",
         "dpdoc",
         Join({{0x08, 0xD5}, Text("RoyGroth"), body(9000, 3), {0x00, 0x0C}, Text("End of file.")}),
         {}});
  } else if (is("CDeepMUS")) {
    // The closing bytes are in the trailer, so the expected file stops just before them. In dpdoc
    // above and ngrr below the closing bytes belong to the file.
    samples.push_back({"mus",
                       "mus",
                       Join({Text("ENIGMA BINARY FILE"), Zeros(2), body(9200, 4)}),
                       {0x13, 0x00, 0x06, 0x00, 0x00, 0x00}});
  } else if (is("CDeepNGRR")) {
    samples.push_back({"ngrr",
                       "ngrr",
                       Join({Text("-in-"),
                             Le32(2),
                             body(9900, 5),
                             Text("DNSS"),
                             Text("bilz"),
                             Body(22, seed + 6, true),
                             {0x03, 0x32, 0x19, 0x00, 0x11, 0xA5, 0x02, 0x27}}),
                       {}});
  } else if (is("CDeepRNS")) {
    // The first marker is followed by ">>" and does not end the file; the second does. Stopping at
    // the first would lose 2 + 600 + 20 = 622 bytes when shift is 0.
    const Bytes marker = Join({Text(">>>  Chunk End  <<<"), Zeros(1)});
    samples.push_back({"rns with a continued chunk end",
                       "rns",
                       Join({Text("RNS012"), body(8700, 7), marker, Text(">>"), body(600, 8), marker}),
                       {}});
  } else if (is("CDeepSIB")) {
    // Nothing inside the file closes it: the expected end is where the planted zeros begin, as for
    // zvr below.
    samples.push_back({"sib", "sib", Join({{0x0F}, Text("SIBELIUS"), Zeros(1), body(9100, 9)}), Zeros(4)});
  } else if (is("CDeepZVR")) {
    samples.push_back({"zvr", "zvr",
                       Join({{0x5A, 0x56, 0x52, 0x40, 0x80, 0x3E, 0x04, 0x00, 0xF0, 0x00, 0x5A, 0x00, 0x10,
                              0x00, 0x00, 0x00},
                             body(9600, 10)}),
                       Zeros(4)});
  }
  return samples;
}

}  // namespace qx::test
