/*
 * Builds the known-content images that the read and recovery tests compare against. MakeRawImage
 * writes seeded random bytes to disk, keeps a copy in memory and opens the file as a raw file
 * system; MakePlacedFile makes a file with chosen extents; Expected works out from the copy in
 * memory what reading such a file must give.
 */
#include "tests/storage/fsscan/raw_image.h"

#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "tests/support/samples.h"

namespace qx::test {

// The file system reads through the image, so it has to go first. Left to the members' own
// destruction, it would outlive the closed image.
RawImage::~RawImage() {
  fs.reset();
  if (image) tsk_img_close(image);
}

std::string RawImage::Expected(const CAbstractFilePlace& place, uint64_t size) const {
  const uint64_t unit = place.unit == DeviceSectors ? image->sector_size : fs->blockSize;
  std::string out;
  for (const FileExtent& extent : place.extents) {
    if (out.size() >= size) break;
    if (extent.start == kHoleStart)
      out += std::string(extent.length * unit, '\0');
    else
      out += bytes.substr(extent.start * unit, extent.length * unit);
  }
  if (out.size() > size) out.resize(size);
  return out;
}

std::unique_ptr<RawImage> MakeRawImage(const std::string& path, size_t size, uint64_t seed,
                                       uint32_t sectorSize, platform::FileSystem& files) {
  auto raw = std::make_unique<RawImage>();
  raw->path = path;
  raw->bytes = RandomBytes(size, seed);
  WriteFile(path, raw->bytes);
  std::unique_ptr<platform::File> file;
  // Failures return the object with `fs` still null, never a null pointer, so callers test
  // raw->fs.
  if (!files.OpenReadOnly(path, &file).ok()) return raw;
  raw->image = OpenDeviceImage(file, sectorSize);
  if (!raw->image) return raw;
  TSK_FS_INFO* info = OpenRawFileSystemOverSectors(raw->image, 0, 0);
  if (info) raw->fs = std::make_unique<CAbstractFileSystem>(info);
  return raw;
}

std::unique_ptr<CAbstractFile> MakePlacedFile(const std::u16string& resultsPath,
                                              std::vector<FileExtent> extents, uint64_t size, uint8_t unit) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(resultsPath);
  file->size = size;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = unit;
  place->extents = std::move(extents);
  file->SetPlace(std::move(place));
  return file;
}

}  // namespace qx::test
