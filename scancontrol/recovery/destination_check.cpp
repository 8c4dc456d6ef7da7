#include "scancontrol/recovery/destination_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/storage_overlap.h"
#include "platform/text/text_codec.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/image/device_image.h"

namespace qx {
namespace {

// What reading through the file system's image reads: our own device images
// know their descriptor, images the library opened by name are opened again.
std::vector<platform::StoragePiece> SourceStorage(const CAbstractFileSystem& fs) {
  TSK_FS_INFO* info = fs.FsInfo();
  TSK_IMG_INFO* image = info ? info->img_info : nullptr;
  if (!image) return {};
  if (platform::File* device = DeviceImageFile(image))
    return platform::StorageReadThrough(device->Descriptor());
  std::vector<platform::StoragePiece> pieces;
  for (int i = 0; i < image->num_img && image->images; ++i) {
    int fd = open(image->images[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    std::vector<platform::StoragePiece> more = platform::StorageReadThrough(fd);
    close(fd);
    pieces.insert(pieces.end(), more.begin(), more.end());
  }
  return pieces;
}

}  // namespace

std::u16string RecoveryDestinationProblem(const CAbstractFileSystem& fs, const std::string& destination) {
  struct stat info {};
  if (stat(destination.c_str(), &info) != 0)
    return RecoveryErrorText(Utf8ToUtf16(destination + ": " + std::strerror(errno)));
  if (!S_ISDIR(info.st_mode))
    return RecoveryErrorText(Utf8ToUtf16(destination + ": " + std::strerror(ENOTDIR)));
  if (platform::StorageOverlaps(SourceStorage(fs), platform::StorageWrittenBelow(destination)))
    return RecoveryErrorText(
        Utf8ToUtf16("the destination folder " + destination +
                    " lies on the device the files are recovered from; writing there would "
                    "overwrite the data being recovered. Choose a folder on another disk."));
  return {};
}

}  // namespace qx
