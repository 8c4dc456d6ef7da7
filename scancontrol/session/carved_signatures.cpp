/*
 * Samples the carved files of a scan result and counts those whose first bytes no longer match the
 * signature expected for their extension. CheckCarvedSignatures picks reconstructed files with a
 * known extension, spreads its samples over them, reads each head through the file system and
 * compares it with the table. The counts come back in a SignatureCheck, which can put them into
 * words.
 */
#include "scancontrol/session/carved_signatures.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

struct Signature {
  std::string_view extension;  // lower case, without the dot
  uint32_t offset;
  // The sv literals keep embedded zero bytes, so "II*\0" is compared over four bytes, not three.
  std::string_view bytes;
};

using namespace std::string_view_literals;

// Several rows for one extension are alternatives.
constexpr Signature kSignatures[] = {
    {"jpg", 0, "\xFF\xD8\xFF"sv},
    {"jpeg", 0, "\xFF\xD8\xFF"sv},
    {"png", 0, "\x89PNG\r\n\x1A\n"sv},
    {"gif", 0, "GIF8"sv},
    {"pdf", 0, "%PDF"sv},
    {"zip", 0, "PK\x03\x04"sv},
    {"docx", 0, "PK\x03\x04"sv},
    {"xlsx", 0, "PK\x03\x04"sv},
    {"pptx", 0, "PK\x03\x04"sv},
    {"odt", 0, "PK\x03\x04"sv},
    {"ods", 0, "PK\x03\x04"sv},
    {"odp", 0, "PK\x03\x04"sv},
    {"jar", 0, "PK\x03\x04"sv},
    {"epub", 0, "PK\x03\x04"sv},
    {"doc", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {"xls", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {"ppt", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {"msg", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {"rar", 0, "Rar!\x1A\x07"sv},
    {"7z", 0, "7z\xBC\xAF\x27\x1C"sv},
    {"gz", 0, "\x1F\x8B"sv},
    {"sqlite", 0, "SQLite format 3\0"sv},
    {"mkv", 0, "\x1A\x45\xDF\xA3"sv},
    {"webm", 0, "\x1A\x45\xDF\xA3"sv},
    {"flac", 0, "fLaC"sv},
    {"ogg", 0, "OggS"sv},
    {"wav", 0, "RIFF"sv},
    {"avi", 0, "RIFF"sv},
    {"webp", 0, "RIFF"sv},
    {"tif", 0, "II*\0"sv},
    {"tif", 0, "MM\0*"sv},
    {"tiff", 0, "II*\0"sv},
    {"tiff", 0, "MM\0*"sv},
    {"psd", 0, "8BPS"sv},
};

// Both the number of bytes read from each file and the smallest size sampled. The sqlite row sets
// it: 15 characters and a zero byte. A row reaching further must raise it, or its files would
// always count as missing.
constexpr size_t kLongestSignature = 16;

std::string LowerExtension(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'\\');
  // A dot before the last backslash belongs to a folder: "a.b\file" has no extension.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::string extension;
  for (size_t i = dot + 1; i < path.size(); ++i) {
    const char16_t c = path[i];
    // The table holds only ASCII extensions, so any other character means no match; the empty
    // string returned matches no row.
    if (c >= 0x80) return {};
    extension.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
  }
  return extension;
}

// Keeps files of unlisted kinds out of the sample, since StartsWithSignature would return false
// for them and they would count as missing.
bool HasSignature(const std::string& extension) {
  return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                     [&](const Signature& s) { return s.extension == extension; });
}

bool StartsWithSignature(const std::string& extension, const uint8_t* bytes, size_t length) {
  for (const Signature& s : kSignatures)
    if (s.extension == extension && s.offset + s.bytes.size() <= length &&
        std::memcmp(bytes + s.offset, s.bytes.data(), s.bytes.size()) == 0)
      return true;
  return false;
}

}  // namespace

std::string SignatureCheck::Describe() const {
  return std::to_string(missing) + " of " + std::to_string(checked) +
         " carved files sampled no longer start with their kind's signature";
}

SignatureCheck CheckCarvedSignatures(const CAbstractFileSystem& fs, const CScannerRezult& result) {
  std::vector<const CAbstractFile*> candidates;
  for (const CAbstractFile* file : result.SnapshotFiles())
    if (file && file->Group() == FoundFileGroup::Reconstructed && file->size >= kLongestSignature &&
        HasSignature(LowerExtension(file->GetPath())))
      candidates.push_back(file);
  SignatureCheck check;
  // Spreads the samples over the list: with ten times as many candidates as samples, every tenth
  // is tried. The minimum of 1 keeps the loop moving when there are fewer candidates than samples.
  const size_t step = std::max<size_t>(1, candidates.size() / kSignatureSamples);
  for (size_t i = 0; i < candidates.size() && check.checked < kSignatureSamples; i += step) {
    const CAbstractFile& file = *candidates[i];
    uint8_t head[kLongestSignature] = {};
    // An unreadable file says nothing either way.
    if (fs.ReadFileData(file, 0, head, sizeof head) != static_cast<int32_t>(sizeof head)) continue;
    // Counted only after a full read, so `missing` never exceeds `checked`, and a later candidate
    // can take an unreadable one's place.
    ++check.checked;
    if (!StartsWithSignature(LowerExtension(file.GetPath()), head, sizeof head)) ++check.missing;
  }
  return check;
}

}  // namespace qx
