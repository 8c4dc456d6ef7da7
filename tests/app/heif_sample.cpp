#include "tests/app/heif_sample.h"

#include "common/byte_order.h"

namespace qx::test {

std::string BigEndianField(std::uint32_t value, int width) {
  std::string out(4, '\0');
  StoreBe32(reinterpret_cast<std::uint8_t*>(out.data()), value);
  return out.substr(static_cast<std::size_t>(4 - width));
}

std::string HeifBox(const std::string& type, const std::string& payload) {
  return BigEndianField(static_cast<std::uint32_t>(8 + payload.size()), 4) + type + payload;
}

std::string HeifFullBox(const std::string& type, unsigned version, std::uint32_t flags,
                        const std::string& payload) {
  return HeifBox(type, BigEndianField(version, 1) + BigEndianField(flags, 3) + payload);
}

namespace {

std::string Infe(std::uint16_t id, const std::string& type) {
  return HeifFullBox("infe", 2, 0,
                     BigEndianField(id, 2) + BigEndianField(0, 2) + type + std::string(1, '\0'));
}

}  // namespace

std::string MakeHeifWithDerivedPrimary(const HeifDerivedSample& sample) {
  const int field = sample.wideFields ? 4 : 2;
  std::string derived = BigEndianField(0, 1) + BigEndianField(sample.wideFields ? 1 : 0, 1);
  if (sample.type == "grid") {
    derived += BigEndianField(0, 1) + BigEndianField(0, 1);  // one row, one column
  } else {
    derived += std::string(8, '\0');  // the canvas's fill values
  }
  derived += BigEndianField(sample.canvasWidth, field) + BigEndianField(sample.canvasHeight, field);
  if (sample.type == "iovl")
    derived += BigEndianField(0, field) + BigEndianField(0, field);  // where the tile lies

  const std::string ftyp = HeifBox("ftyp", std::string("heic") + BigEndianField(0, 4) + "mif1heic");
  const std::string hdlr =
      HeifFullBox("hdlr", 0, 0, BigEndianField(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  const std::string pitm = HeifFullBox("pitm", 0, 0, BigEndianField(2, 2));
  const std::string iinf =
      HeifFullBox("iinf", 0, 0, BigEndianField(2, 2) + Infe(1, "hvc1") + Infe(2, sample.type));
  const std::string iref = HeifFullBox(
      "iref", 0, 0, HeifBox("dimg", BigEndianField(2, 2) + BigEndianField(1, 2) + BigEndianField(1, 2)));
  const std::string hvcC =
      HeifBox("hvcC", BigEndianField(1, 1) + std::string(21, '\0') + BigEndianField(0, 1));
  const std::string ispe = HeifFullBox(
      "ispe", 0, 0, BigEndianField(sample.reportedWidth, 4) + BigEndianField(sample.reportedHeight, 4));
  const std::string ipma = HeifFullBox(
      "ipma", 0, 0,
      BigEndianField(2, 4) + BigEndianField(1, 2) + BigEndianField(2, 1) + BigEndianField(0x81, 1) +
          BigEndianField(2, 1) +                                                // the tile: hvcC, ispe
          BigEndianField(2, 2) + BigEndianField(1, 1) + BigEndianField(2, 1));  // the derived: ispe
  const std::string iprp = HeifBox("iprp", HeifBox("ipco", hvcC + ispe) + ipma);
  const std::string idat = sample.inIdat ? HeifBox("idat", derived) : std::string();
  const std::string tile(64, '\x5A');  // coded bytes that are not a picture

  // The item locations point into "mdat", which follows "meta": its offset
  // depends on the size of "iloc", which is the same whatever offsets it holds.
  const auto iloc = [&](std::uint32_t mdatData) {
    const unsigned version = sample.inIdat ? 1 : sample.ilocVersion;
    std::string body = BigEndianField(0x44, 1) + BigEndianField(0x00, 1) + BigEndianField(2, 2);
    const auto item = [&](std::uint16_t id, unsigned method, std::uint32_t offset, std::size_t length) {
      std::string entry = BigEndianField(id, 2);
      if (version >= 1) entry += BigEndianField(method, 2);
      return entry + BigEndianField(0, 2) + BigEndianField(1, 2) + BigEndianField(offset, 4) +
             BigEndianField(static_cast<std::uint32_t>(length), 4);
    };
    body += item(1, 0, mdatData, tile.size());
    body += sample.inIdat ? item(2, 1, 0, derived.size())
                          : item(2, 0, mdatData + static_cast<std::uint32_t>(tile.size()), derived.size());
    return HeifFullBox("iloc", version, 0, body);
  };
  const auto meta = [&](std::uint32_t mdatData) {
    return HeifFullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + idat + iloc(mdatData));
  };
  const auto mdatData = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  const std::string mdat = HeifBox("mdat", sample.inIdat ? tile : tile + derived);
  return ftyp + meta(mdatData) + mdat;
}

}  // namespace qx::test
