// Hand-built shapes of the media formats, for samples and for the carvers'
// own tests: an ISO-media atom, a RIFF file, an EBML document.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/deepscan/carver_samples.h"

namespace qx::test {

// An atom with a 32-bit size: size, type, body.
Bytes Atom(std::string_view type, const Bytes& body);
// An "ftyp" atom with this major brand and two compatible brands.
Bytes Ftyp(std::string_view majorBrand);
// "RIFF", the little-endian size of what follows it, the form type, the body.
Bytes RiffFile(std::string_view form, const Bytes& body);
// An EBML document: the header with this DocType, then a Segment holding
// `segmentBody`, its size in an 8-byte vint.
Bytes EbmlDocument(std::string_view docType, const Bytes& segmentBody);
// An ASF object: the GUID, its little-endian size, the body.
Bytes AsfObject(const std::array<uint8_t, 16>& guid, const Bytes& body);
// An ASF file: the header object holding `headerObjects`, then the other
// top-level objects.
Bytes AsfFile(const std::vector<Bytes>& headerObjects, const std::vector<Bytes>& topLevelAfterHeader);

}  // namespace qx::test
