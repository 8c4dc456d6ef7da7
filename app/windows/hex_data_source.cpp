#include "app/windows/hex_data_source.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "storage/fsscan/abstract_file_system.h"

namespace qx {

MemoryHexSource::MemoryHexSource(const uint8_t* bytes, uint64_t length)
    : bytes_(length > 0 ? std::make_unique_for_overwrite<uint8_t[]>(length) : nullptr), length_(length) {
  if (length > 0) std::memcpy(bytes_.get(), bytes, length);
}

MemoryHexSource::MemoryHexSource(std::unique_ptr<uint8_t[]> bytes, uint64_t length)
    : bytes_(std::move(bytes)), length_(bytes_ ? length : 0) {}

bool MemoryHexSource::Read(uint64_t offset, void* buffer, size_t length) {
  if (offset > length_ || length > length_ - offset) return false;
  std::memcpy(buffer, bytes_.get() + offset, length);
  return true;
}

FoundFileHexSource::FoundFileHexSource(const CAbstractFile& file, const CAbstractFileSystem* fileSystem)
    : file_(file), fileSystem_(fileSystem) {}

uint64_t FoundFileHexSource::Size() const { return std::min(file_.size, kShownBytes); }

bool FoundFileHexSource::Read(uint64_t offset, void* buffer, size_t length) {
  if (fileSystem_ == nullptr || length > INT32_MAX) return false;
  if (offset > Size() || length > Size() - offset) return false;
  const int32_t got = fileSystem_->ReadFileData(file_, offset, buffer, static_cast<uint32_t>(length));
  // Fewer bytes than asked inside the file's size means the place ends
  // early: the rest is not the file's, so it is not shown as if it were.
  return got >= 0 && static_cast<size_t>(got) == length;
}

}  // namespace qx
