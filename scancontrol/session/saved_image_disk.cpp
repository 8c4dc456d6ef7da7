/*
 * Works back from a saved scan's disk key, or from its sampled bytes, to an image file that exists
 * now. ImageDiskOfKey splits the key into a path hash and a size; FindSavedImage tests candidate
 * paths against both, FilesOfItsSize against the size alone, and FindImageBySample against the
 * bytes alone. The functions share no state, and their answers hold only for the moment the file
 * was looked at.
 */
#include "scancontrol/session/saved_image_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "scancontrol/imaging/hand_over.h"
#include "storage/disks/disk_sampling.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/hash_path_md5.h"

namespace qx {

std::optional<SavedImageDisk> ImageDiskOfKey(std::u16string_view diskKey) {
  // "<32 hex digits>-<decimal size>"
  constexpr size_t kHashDigits = 32;
  const std::string key = Utf16ToUtf8(diskKey);
  // The shortest key that passes has 34 characters: 32 hash digits, the dash and one size digit.
  // The length is tested first, so key[32] is in range.
  if (key.size() < kHashDigits + 2 || key[kHashDigits] != '-') return std::nullopt;
  SavedImageDisk image;
  image.pathHash = key.substr(0, kHashDigits);
  if (!std::all_of(image.pathHash.begin(), image.pathHash.end(),
                   [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const std::string size = key.substr(kHashDigits + 1);
  // Digits only, because strtoull would also take a sign or leading spaces. Twenty digits is the
  // length of the largest 64-bit value, 18446744073709551615; a 20-digit number above it gets
  // through here and is refused by ERANGE below.
  if (size.size() > 20 || !std::all_of(size.begin(), size.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  // strtoull leaves errno alone on success, so an ERANGE left by an earlier call would refuse a
  // good key.
  errno = 0;
  const unsigned long long value = std::strtoull(size.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  image.size = value;
  return image;
}

std::optional<std::string> FindSavedImage(const SavedImageDisk& image, const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const std::string path = ImagePathOf(candidate);
    const std::optional<std::string> hash = HashPathMd5(path);
    if (!hash || *hash != image.pathHash) continue;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<uint64_t>(info.st_size) != image.size) continue;
    return path;
  }
  return std::nullopt;
}

std::vector<std::string> FilesOfItsSize(const SavedImageDisk& image, const std::vector<std::string>& files,
                                        const std::string& name) {
  std::vector<std::string> named, others;
  for (const std::string& file : files) {
    struct stat info {};
    if (file.empty() || stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<uint64_t>(info.st_size) != image.size) continue;
    const std::string path = ImagePathOf(file);
    // Compared after ImagePathOf, so two spellings that it turns into one path count once.
    if (std::find(named.begin(), named.end(), path) != named.end() ||
        std::find(others.begin(), others.end(), path) != others.end())
      continue;
    const bool hasTheName = !name.empty() && std::filesystem::path(path).filename() == name;
    (hasTheName ? named : others).push_back(path);
  }
  named.insert(named.end(), others.begin(), others.end());
  return named;
}

ImageSampleSearch FindImageBySample(const std::vector<std::string>& candidates, const DiskFingerprint& sample) {
  ImageSampleSearch search;
  if (!HasDataSamples(sample)) return search;
  for (const std::string& candidate : candidates) {
    const FingerprintComparison comparison = CompareWithImageFile(candidate, sample);
    // Taken by its bytes alone: every sampled place must hold them.
    if (comparison.Unchanged()) {
      writeProgramRecord__log(stderr, "the disk image %s holds the bytes the saved scan sampled (%u places)",
                              candidate.c_str(), comparison.placesCompared);
      search.found = candidate;
      return search;
    }
    writeProgramRecord__log(
        stderr, "the disk image %s is not the one the saved scan was made on: %s", candidate.c_str(),
        comparison.CannotTell() ? comparison.unread.Describe().c_str() : comparison.DescribePlaces().c_str());
    // Keeps the first candidate that was compared and differs; one that could not be compared is
    // only logged. It stays set when a later candidate is found.
    if (!comparison.CannotTell() && search.differing.empty()) {
      search.differing = candidate;
      search.difference = comparison.DescribePlaces();
    }
  }
  return search;
}

std::vector<std::string> DiskImagesIn(const std::string& folder, size_t limit) {
  std::vector<std::string> images;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied,
                                              error);
  // A folder that cannot be opened gives an empty list, and a failed step keeps the images
  // gathered so far. The limit counts images kept, not entries passed.
  for (; !error && entries != std::filesystem::directory_iterator() && images.size() < limit;
       entries.increment(error)) {
    const std::string path = entries->path().string();
    if (IsDiskImagePath(path)) images.push_back(path);
  }
  return images;
}

}  // namespace qx
