#include "service/store/content_reader.h"

#include <sys/stat.h>

#include <vector>

#include "common/content/content_check.h"

namespace qx::service {
namespace {

bool ReadWhole(platform::File& file, uint64_t offset, uint64_t length, ContentCheckBuilder& builder) {
  std::vector<uint8_t> bytes(length);
  size_t done = 0;
  while (done < length) {
    size_t got = 0;
    if (!file.ReadAt(offset + done, bytes.data() + done, length - done, &got).ok() || got == 0) return false;
    done += got;
  }
  builder.Add(offset, bytes.data(), length);
  return true;
}

}  // namespace

std::optional<uint64_t> ReadContentCheck(platform::FileSystem& files, const std::string& path, uint64_t size) {
  std::unique_ptr<platform::File> file;
  if (!files.OpenUntrusted(path, &file).ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(file->Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ContentCheckBuilder builder(size);
  for (const ContentCheckRange& range : builder.ranges())
    if (!ReadWhole(*file, range.begin, range.end - range.begin, builder)) return std::nullopt;
  if (!builder.Complete()) return std::nullopt;
  return builder.Value();
}

}  // namespace qx::service
