#include "tests/app/heif_sample.h"

#include "common/byte_order.h"

namespace qx::test {
namespace {

// A big-endian field of 1, 2, 3 or 4 bytes.
std::string Be(std::uint32_t value, int width) {
  std::string out(4, '\0');
  StoreBe32(reinterpret_cast<std::uint8_t*>(out.data()), value);
  return out.substr(static_cast<std::size_t>(4 - width));
}

std::string Box(const std::string& type, const std::string& payload) {
  return Be(static_cast<std::uint32_t>(8 + payload.size()), 4) + type + payload;
}

std::string FullBox(const std::string& type, unsigned version, std::uint32_t flags, const std::string& payload) {
  return Box(type, Be(version, 1) + Be(flags, 3) + payload);
}

std::string Infe(std::uint16_t id, const std::string& type) {
  return FullBox("infe", 2, 0, Be(id, 2) + Be(0, 2) + type + std::string(1, '\0'));
}

}  // namespace

std::string MakeHeifWithDerivedPrimary(const HeifDerivedSample& sample) {
  const int field = sample.wideFields ? 4 : 2;
  std::string derived = Be(0, 1) + Be(sample.wideFields ? 1 : 0, 1);
  if (sample.type == "grid") {
    derived += Be(0, 1) + Be(0, 1);  // one row, one column
  } else {
    derived += std::string(8, '\0');  // the canvas's fill values
  }
  derived += Be(sample.canvasWidth, field) + Be(sample.canvasHeight, field);
  if (sample.type == "iovl") derived += Be(0, field) + Be(0, field);  // where the tile lies

  const std::string ftyp = Box("ftyp", std::string("heic") + Be(0, 4) + "mif1heic");
  const std::string hdlr = FullBox("hdlr", 0, 0, Be(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  const std::string pitm = FullBox("pitm", 0, 0, Be(2, 2));
  const std::string iinf = FullBox("iinf", 0, 0, Be(2, 2) + Infe(1, "hvc1") + Infe(2, sample.type));
  const std::string iref = FullBox("iref", 0, 0, Box("dimg", Be(2, 2) + Be(1, 2) + Be(1, 2)));
  const std::string hvcC = Box("hvcC", Be(1, 1) + std::string(21, '\0') + Be(0, 1));
  const std::string ispe = FullBox("ispe", 0, 0, Be(sample.reportedWidth, 4) + Be(sample.reportedHeight, 4));
  const std::string ipma = FullBox("ipma", 0, 0,
                                   Be(2, 4) + Be(1, 2) + Be(2, 1) + Be(0x81, 1) + Be(2, 1) +  // the tile: hvcC, ispe
                                       Be(2, 2) + Be(1, 1) + Be(2, 1));                    // the derived: ispe
  const std::string iprp = Box("iprp", Box("ipco", hvcC + ispe) + ipma);
  const std::string idat = sample.inIdat ? Box("idat", derived) : std::string();
  const std::string tile(64, '\x5A');  // coded bytes that are not a picture

  // The item locations point into "mdat", which follows "meta": its offset
  // depends on the size of "iloc", which is the same whatever offsets it holds.
  const auto iloc = [&](std::uint32_t mdatData) {
    const unsigned version = sample.inIdat ? 1 : sample.ilocVersion;
    std::string body = Be(0x44, 1) + Be(0x00, 1) + Be(2, 2);
    const auto item = [&](std::uint16_t id, unsigned method, std::uint32_t offset, std::size_t length) {
      std::string entry = Be(id, 2);
      if (version >= 1) entry += Be(method, 2);
      return entry + Be(0, 2) + Be(1, 2) + Be(offset, 4) + Be(static_cast<std::uint32_t>(length), 4);
    };
    body += item(1, 0, mdatData, tile.size());
    body += sample.inIdat ? item(2, 1, 0, derived.size()) : item(2, 0, mdatData + static_cast<std::uint32_t>(tile.size()), derived.size());
    return FullBox("iloc", version, 0, body);
  };
  const auto meta = [&](std::uint32_t mdatData) {
    return FullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + idat + iloc(mdatData));
  };
  const auto mdatData = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  const std::string mdat = Box("mdat", sample.inIdat ? tile : tile + derived);
  return ftyp + meta(mdatData) + mdat;
}

}  // namespace qx::test
