#include "scancontrol/session/saved_image_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/text/text_codec.h"
#include "scancontrol/imaging/hand_over.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/hash_path_md5.h"

namespace qx {

std::optional<SavedImageDisk> ImageDiskOfKey(std::u16string_view diskKey) {
  // "<32 hex digits>-<decimal size>"
  constexpr size_t kHashDigits = 32;
  const std::string key = Utf16ToUtf8(diskKey);
  if (key.size() < kHashDigits + 2 || key[kHashDigits] != '-') return std::nullopt;
  SavedImageDisk image;
  image.pathHash = key.substr(0, kHashDigits);
  if (!std::all_of(image.pathHash.begin(), image.pathHash.end(),
                   [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const std::string size = key.substr(kHashDigits + 1);
  if (size.size() > 20 || !std::all_of(size.begin(), size.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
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

std::vector<std::string> DiskImagesIn(const std::string& folder, size_t limit) {
  std::vector<std::string> images;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied,
                                              error);
  for (; !error && entries != std::filesystem::directory_iterator() && images.size() < limit;
       entries.increment(error)) {
    const std::string path = entries->path().string();
    if (IsDiskImagePath(path)) images.push_back(path);
  }
  return images;
}

}  // namespace qx
