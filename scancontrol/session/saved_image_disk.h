// The disk image a saved scan was made on, as far as its disk key and its
// disk sample tell. An attached image is keyed by the MD5 of its path and
// its size ("%s-%llu", see CDisk::GetKey), so a saved scan does not name its
// image; but a path can be checked against the key, the size is the
// image's own, and a moved or copied image still holds the bytes the scan
// sampled (disk_sampling.h). The program remembers where it attached
// images (KnownImagePaths) and looks there and beside the saved scan for
// the one a load needs.
//
// Thread-safe: pure functions, and file-system queries of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disks/disk_sampling.h"
#include "storage/model/disk_fingerprint.h"

namespace qx {

struct SavedImageDisk {
  std::string pathHash;  // the MD5 of the image's path, lower-case hex
  uint64_t size = 0;     // the image's size in bytes
};

// The image a disk key names; null when the key is not an image's (a
// physical disk's key starts with its serial or hardware path).
std::optional<SavedImageDisk> ImageDiskOfKey(std::u16string_view diskKey);

// The first of `candidates` that is the saved scan's image: its path hashes
// to the key's and it is a regular file of the key's size now. Null when
// none is.
std::optional<std::string> FindSavedImage(const SavedImageDisk& image, const std::vector<std::string>& candidates);

// Of `files`, the regular files of the image's size, those whose file name
// is `name` first (the name the image had when it was attached; may be
// empty), each once.
std::vector<std::string> FilesOfItsSize(const SavedImageDisk& image, const std::vector<std::string>& files,
                                        const std::string& name);

// The first of `candidates` that holds the bytes `sample` was taken from at
// every sampled place (FingerprintComparison::Unchanged: a file taken by its
// bytes alone proves itself wholly), for a sample that holds data
// (HasDataSamples; none found otherwise), and the first compared that holds
// other bytes, with how many places differ. Reads every candidate at the
// sampled places, each read bounded: a worker's call. Each one compared is
// logged.
struct ImageSampleSearch {
  std::optional<std::string> found;
  std::string differing;   // a candidate of the size whose bytes differ; empty when none
  std::string difference;  // "N of M sampled places hold other bytes"
};
ImageSampleSearch FindImageBySample(const std::vector<std::string>& candidates, const DiskFingerprint& sample);

// The disk images in `folder` (the extensions IsDiskImagePath knows), at
// most `limit` of them, for a saved scan kept beside its image.
std::vector<std::string> DiskImagesIn(const std::string& folder, size_t limit = 256);

}  // namespace qx
