// An image of seeded random bytes opened as a raw file system (its blocks are
// the image's sectors), so that tests can point hand-made places at known
// bytes without any file-system tool. Reads may go through a fault-injecting
// file system to make sectors unreadable.
#pragma once

#include <tsk/libtsk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file/file.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/abstract_file.h"

namespace qx::test {

struct RawImage {
  std::string path;
  std::string bytes;  // what the image holds
  TSK_IMG_INFO* image = nullptr;
  std::unique_ptr<CAbstractFileSystem> fs;

  ~RawImage();
  // The bytes of `place` as a reader should see them: holes as zeros, cut
  // at `size` (places must lie inside the image).
  std::string Expected(const CAbstractFilePlace& place, uint64_t size) const;
};

// Writes `size` random bytes (from `seed`) to `path` and opens them with
// `sectorSize`-byte sectors through `files`. Null fs on failure.
std::unique_ptr<RawImage> MakeRawImage(const std::string& path, size_t size, uint64_t seed,
                                       uint32_t sectorSize = 512,
                                       platform::FileSystem& files = platform::PosixFileSystem());

// A found file over `extents` (unit 0, device sectors) of `size` bytes at `resultsPath`.
std::unique_ptr<CAbstractFile> MakePlacedFile(const std::u16string& resultsPath,
                                              std::vector<FileExtent> extents, uint64_t size,
                                              uint8_t unit = DeviceSectors);

}  // namespace qx::test
