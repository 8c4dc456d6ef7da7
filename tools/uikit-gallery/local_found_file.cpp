/*
 * Wraps a local file as a disk image with a raw file system over it, and describes it as one found
 * file starting at sector 0. Files under 512 bytes go through a padded temporary copy, others are
 * opened directly, and both ways then share the same steps. The object owns the image and the file
 * system.
 */
#include "local_found_file.h"

#include <tsk/libtsk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file/file.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"

namespace qx {

// The file system reads through the image, so it has to go first.
LocalFoundFile::~LocalFoundFile() {
  fileSystem_.reset();
  if (image_ != nullptr) tsk_img_close(image_);
}

std::unique_ptr<LocalFoundFile> LocalFoundFile::Open(const QString& path) {
  std::unique_ptr<LocalFoundFile> found(new LocalFoundFile);
  const std::string local = path.toStdString();
  std::unique_ptr<platform::File> file;
  std::error_code unknown;
  const std::uintmax_t onDisk = std::filesystem::file_size(local, unknown);
  int64_t size = -1;
  if (!unknown && onDisk < 512) {
    std::ifstream in(local, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Taken before padding, so the found file keeps its true length.
    size = static_cast<int64_t>(bytes.size());
    char copy[] = "/tmp/uikit-gallery-XXXXXX";
    const int fd = in.is_open() && !in.bad() ? mkstemp(copy) : -1;
    bool written = fd >= 0;
    if (written) {
      // Rounds up to whole sectors: 100 bytes become (100 + 511) / 512 * 512 = 512.
      bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
      written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      written = written && platform::PosixFileSystem().OpenReadOnly(copy, &file).ok();
      unlink(copy);  // the open descriptor keeps it until the image closes
    }
    if (!written) {
      std::fprintf(stderr, "uikit-gallery: cannot copy %s\n", local.c_str());
      return nullptr;
    }
  } else {
    if (!platform::PosixFileSystem().OpenReadOnly(local, &file).ok()) {
      std::fprintf(stderr, "uikit-gallery: cannot open %s\n", local.c_str());
      return nullptr;
    }
    size = DeviceImageSize(*file);
  }
  found->image_ = OpenDeviceImage(file, 512);
  // The image is already stored in the object, so returning here still closes it.
  if (found->image_ == nullptr || size < 0) {
    std::fprintf(stderr, "uikit-gallery: cannot read %s as an image\n", local.c_str());
    return nullptr;
  }
  if (TSK_FS_INFO* raw = OpenRawFileSystemOverSectors(found->image_, 0, 0))
    found->fileSystem_ = std::make_unique<CAbstractFileSystem>(raw);

  // One extent of whole sectors over the file; its size cuts the last one.
  const QString name = path.section(QLatin1Char('/'), -1);
  found->file_.SetPath(u"\\" + name.toStdU16String());
  found->file_.size = static_cast<uint64_t>(size);
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = DeviceSectors;
  // A size of 1000 gives (1000 + 511) / 512 = 2 sectors.
  place->extents = {{0, (static_cast<uint64_t>(size) + 511) / 512}};
  found->file_.SetPlace(std::move(place));
  return found;
}

}  // namespace qx
