// Structured document samples: PDFs from ghostscript and qpdf and an
// Illustrator file (make_document_samples.py); the rest written from the
// formats' public descriptions (tape format descriptor blocks and streams,
// Jet pages, RIFX, shell links, resource forks) and, where there is none to
// go by, from the carvers' rules (FileMaker, Guitar Pro).
#include <algorithm>

#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/samples/tool_samples.h"

namespace qx::test {

namespace {

Bytes PadTo4(Bytes bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  return bytes;
}

// A tape-format descriptor block: tag, attributes, the offset of its first
// stream (its step), then the rest of its common header and body.
Bytes Descriptor(std::string_view tag, uint16_t step, uint64_t seed) {
  Bytes block = Join({Text(tag), Le32(0), Le16(step), Body(step - 10, seed)});
  std::fill(block.begin() + 20, block.begin() + 28, 0);  // TAPE: the 64-bit 0 at 20
  std::fill(block.begin() + 36, block.begin() + 40, 0);  // and the 32-bit 0 at 36
  block[48] = 1;
  return block;
}

// A stream: its 22-byte header (tag, attributes, 64-bit length, ...) and
// data, padded to 4 bytes.
Bytes Stream(std::string_view tag, uint64_t length, uint64_t seed) {
  return PadTo4(Join({Text(tag), Le32(0), Le64(length), Body(6, seed), Body(length, seed + 1)}));
}

}  // namespace

Bytes BackupFile(uint64_t dataLength, uint64_t seed) {
  return Join({Descriptor("TAPE", 1024, seed), Descriptor("SSET", 512, seed + 1),
               Descriptor("VOLB", 256, seed + 2), Descriptor("DIRB", 128, seed + 3),
               Descriptor("FILE", 200, seed + 4), Stream("STAN", dataLength, seed + 5),
               Stream("SPAD", 90, seed + 6), Descriptor("ESET", 300, seed + 7)});
}

Bytes JetFile(size_t pages, uint64_t seed) {
  Bytes file = Put(Body(4096, seed), 0, Join({{0x00, 0x01, 0x00, 0x00}, Text("Standard Jet DB"), {0}}));
  const uint8_t types[][2] = {{1, 1}, {2, 1}, {4, 1}, {5, 1}, {3, 1}, {0, 0}};
  for (size_t p = 0; p < pages; ++p) {
    Bytes page = Body(4096, seed + 1 + p);
    page[0] = types[p % 6][0];
    page[1] = types[p % 6][1];
    file = Join({file, page});
  }
  return file;
}

Bytes FileMakerFile(bool fmp12, uint8_t b9, uint8_t b10, uint8_t b11, uint64_t seed) {
  const uint64_t size = (uint64_t{b9 < 15 ? b9 : 0u} * 65536 + b10 * 256u + b11 + 1) * 4096;
  Bytes file =
      Put(Body(size, seed), 0,
          {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0});
  file = Put(file, 546, Text(fmp12 ? "12.0" : "7.0 "));
  file[4105] = b9;
  file[4106] = b10;
  file[4107] = b11;
  return file;
}

Bytes AfterEffectsFile(uint32_t containerBody, size_t packetBytes, uint64_t seed) {
  Bytes file = Join({Text("RIFX"), Be32(containerBody + 4), Text("Egg!"), Body(containerBody, seed)});
  if (packetBytes == 0) return file;
  Bytes packet =
      Text("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">");
  while (packet.size() < packetBytes) packet.push_back(static_cast<uint8_t>('a' + packet.size() % 26));
  packet.resize(packetBytes);
  return Join({file, packet});
}

// A shell link: the header, an item-ID list, a link info block, a Unicode
// name, and `extraBlocks` extra-data blocks before the terminal one.
Bytes ShellLink(size_t extraBlocks, uint64_t seed) {
  const Bytes header =
      Join({Le32(0x4C),
            {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
            Le32(0x1 | 0x2 | 0x4 | 0x80),  // ID list, link info, name, Unicode
            Body(36, seed, true),          // attributes, times, file size, icon index
            Le32(1),
            Le16(0),
            Zeros(10)});  // show command, hot key, reserved
  const Bytes item = Join({Le16(22), Body(20, seed + 1, true)});
  const Bytes idList = Join({Le16(static_cast<uint16_t>(item.size() + 2)), item, Le16(0)});
  const Bytes linkInfo = Join({Le32(60), Le32(28), Body(52, seed + 2, true)});
  const std::u16string name = u"Quarterly report";
  Bytes nameField = Le16(static_cast<uint16_t>(name.size()));
  for (char16_t c : name) nameField = Join({nameField, Le16(c)});
  Bytes extra;
  for (size_t b = 0; b < extraBlocks; ++b) {
    const uint32_t size = 16 + static_cast<uint32_t>((seed + b * 37) % 200) * 4;
    extra =
        Join({extra, Le32(size), Le32(0xA0000002 + static_cast<uint32_t>(b)), Body(size - 8, seed + 3 + b)});
  }
  return Join({header, idList, linkInfo, nameField, extra, Le32(0)});
}

// A text clipping's resource fork: data at 256, then the map, which opens
// with a copy of the fork's header and lists the "TEXT" type.
Bytes TextClipping(uint32_t dataLength, uint32_t mapLength, uint64_t seed) {
  const uint32_t mapOffset = 256 + dataLength;
  const Bytes head = Join({Be32(256), Be32(mapOffset), Be32(dataLength), Be32(mapLength)});
  Bytes map = Join({head, Zeros(12), Be16(28), Be16(50), Be16(0), Text("TEXT"), Be16(0), Be16(10)});
  map = Join({map, Body(mapLength - map.size(), seed + 1, true)});
  return Join({head, Zeros(240), Body(dataLength, seed), map});
}

std::vector<CarverSample> StructuredDocumentSamples(std::string_view className, uint64_t seed) {
  const uint32_t shift = static_cast<uint32_t>(seed % 9);
  const auto is = [&](std::string_view name) { return className == name; };
  std::vector<CarverSample> samples;
  if (is("CDeepPDF")) {
    for (CarverSample& sample : ToolSamples("document-samples", "make_document_samples.py")) {
      if (sample.extension != "pdf" && sample.extension != "ai") continue;
      // "incremental" is a file updated in place: it comes back with every
      // revision, up to its last "%%EOF".
      samples.push_back(std::move(sample));
    }
    // The plain one first: it is large enough to cross the first chunk's end.
    std::stable_sort(samples.begin(), samples.end(), [](const CarverSample& a, const CarverSample& b) {
      return a.file.size() > b.file.size();
    });
  } else if (is("CDeepBKF")) {
    samples.push_back({"bkf", "bkf", BackupFile(9000 + shift, seed), Zeros(4)});
    samples.push_back({"bkf, small", "bkf", BackupFile(1, seed + 1), Zeros(4)});
  } else if (is("CDeepMDB")) {
    samples.push_back({"mdb", "mdb", JetFile(5 + shift % 3, seed), {0x00, 0x02}});
  } else if (is("CDeepFP7")) {
    samples.push_back({"fmp12", "fmp12", FileMakerFile(true, 0, 0, 3, seed), {}});
    samples.push_back({"fp7", "fp7", FileMakerFile(false, 0, 0, 1, seed + 1), {}});
    samples.push_back(
        {"fp7, high byte 15 and over ignored", "fp7", FileMakerFile(false, 20, 0, 2, seed + 2), {}});
  } else if (is("CDeepGPX")) {
    samples.push_back(
        {"gpx", "gpx", Join({Text("BCFZ"), Le32(4), Body(9000 + shift, seed, true), Zeros(2)}), Zeros(2)});
    for (char version : {'3', '4', '5'}) {
      const Bytes head =
          Join({{0x18}, Text("FICHIER GUITAR PRO v"), {static_cast<uint8_t>(version)}, Text(".00")});
      // Its end is looked for once the carve passed 1024 bytes, so past the
      // first block even of 4096 bytes.
      samples.push_back({std::string("gp") + version, std::string("gp") + version,
                         Join({head, Body(9000 + shift, seed + version, true), Zeros(16)}), Zeros(32)});
    }
  } else if (is("CDeepAEP")) {
    samples.push_back({"aep with its XMP packet", "aep", AfterEffectsFile(9000 + shift, 700, seed), {0}});
    samples.push_back({"aep", "aep", AfterEffectsFile(3000 + shift, 0, seed + 1), Zeros(10)});
  } else if (is("CDeepLNK")) {
    for (size_t extra : {0, 1, 3}) {
      samples.push_back(
          {"lnk with " + std::to_string(extra) + " extra blocks", "lnk", ShellLink(extra, seed + extra), {}});
    }
  } else if (is("CDeepTEXTCLIPPING")) {
    samples.push_back({"textClipping", "textClipping", TextClipping(0x1000 + shift, 100, seed), {}});
  }
  return samples;
}

}  // namespace qx::test
