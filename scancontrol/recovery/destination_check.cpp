/*
 * Compares the storage a file system is read from with the storage a write would land on.
 * SourceStorage yields the pieces being read, and the other checks set them against what lies
 * below a folder or behind an existing file. Each check returns its first problem as text, and an
 * empty string lets the caller go on. Nothing is kept between calls, so an answer holds only for
 * the moment it was asked.
 */
#include "scancontrol/recovery/destination_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/image/device_image.h"

namespace qx {

std::vector<platform::StoragePiece> SourceStorage(const CAbstractFileSystem& fs) {
  TSK_FS_INFO* info = fs.FsInfo();
  TSK_IMG_INFO* image = info ? info->img_info : nullptr;
  if (!image) return {};
  // A negative offset counts as 0.
  const uint64_t start = info->offset > 0 ? static_cast<uint64_t>(info->offset) : 0;
  uint64_t length = 0;
  // The range is offset plus block count times block size: offset 1048576 with 1000 blocks of 4096
  // bytes gives 1048576 to 5144576. A product that overflows, is zero or runs past 64 bits says
  // nothing usable about the end, so the range is widened to the largest offset rather than cut
  // short.
  if (__builtin_mul_overflow(static_cast<uint64_t>(info->block_count),
                             static_cast<uint64_t>(info->block_size), &length) ||
      length == 0 || length > UINT64_MAX - start)
    length = UINT64_MAX - start;
  const uint64_t end = start + length;
  // Our own device images know their descriptor; images the library opened
  // by name are opened again.
  if (platform::File* device = DeviceImageFile(image))
    return platform::StorageReadThrough(device->Descriptor(), start, end);
  std::vector<platform::StoragePiece> pieces;
  for (int i = 0; i < image->num_img && image->images; ++i) {
    // Opened without blocking, so that a name that turns out to be a pipe cannot hang the check.
    int fd = open(image->images[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // A split image's pieces hold different byte ranges: each counts whole.
    std::vector<platform::StoragePiece> more =
        image->num_img == 1 ? platform::StorageReadThrough(fd, start, end) : platform::StorageReadThrough(fd);
    close(fd);
    pieces.insert(pieces.end(), more.begin(), more.end());
  }
  return pieces;
}

std::string DestinationFolderProblem(const std::vector<platform::StoragePiece>& source,
                                     const std::string& folder) {
  struct stat info {};
  // stat follows links, so a link to a folder is judged by the folder it leads to.
  if (stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  if (platform::StorageOverlaps(source, platform::StorageWrittenBelow(folder)))
    return "the destination folder " + folder +
           " lies on the device the files are recovered from; writing there would overwrite the data "
           "being recovered. Choose a folder on another disk.";
  return {};
}

std::string MakeDestinationFolder(const std::vector<platform::StoragePiece>& source,
                                  const std::string& folder) {
  if (folder.empty()) return "no destination folder given";
  std::error_code error;
  // Made absolute first, so that climbing from a relative path can reach the folders above the
  // working directory.
  std::filesystem::path existing = std::filesystem::absolute(folder, error).lexically_normal();
  if (error) return folder + ": " + error.message();
  // With only /media/usb existing, /media/usb/a/b climbs to /media/usb, whose device would take
  // the new folders. The root is its own parent, which ends the loop.
  while (!std::filesystem::exists(existing, error) && !error && existing.has_parent_path() &&
         existing != existing.parent_path())
    existing = existing.parent_path();
  if (error) return folder + ": " + error.message();
  std::string problem = DestinationFolderProblem(source, existing.string());
  if (!problem.empty()) return problem;
  std::filesystem::create_directories(folder, error);
  if (error) return "cannot make " + folder + ": " + error.message();
  // The climb worked on normalised text; this looks at the finished folder by the path as given,
  // with its links followed.
  return DestinationFolderProblem(source, folder);
}

std::string OutputFileProblem(const std::vector<platform::StoragePiece>& source, const std::string& path) {
  if (path.empty()) return "no file name given";
  const std::string name = platform::NameOf(path);
  // A path ending in a slash has no name to write to, and the two dot names are folders.
  if (name.empty() || name == "." || name == "..") return path + ": not a file name";
  const std::string folder = platform::FolderOf(path);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  if (platform::StorageOverlaps(source, platform::StorageWrittenBelow(folder)))
    return "the folder " + folder +
           " lies on the device being read; writing there would overwrite the data being rescued. "
           "Choose a folder on another disk.";
  // The target itself, when it is the image being read: renaming over it
  // would destroy the source. Only a regular file is looked into (opening a
  // device can have effects of its own); other kinds are the writer's to
  // refuse.
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // The flags repeat the lstat's conditions in case the name changed since: a link is not followed
  // and a pipe does not block.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return {};
  std::vector<platform::StoragePiece> target = platform::StorageReadThrough(fd);
  close(fd);
  if (platform::StorageOverlaps(source, target))
    return path + " is the storage being read; choose another file name.";
  return {};
}

std::u16string RecoveryDestinationProblem(const CAbstractFileSystem& fs, const std::string& destination) {
  const std::string problem = DestinationFolderProblem(SourceStorage(fs), destination);
  return problem.empty() ? std::u16string() : RecoveryErrorText(Utf8ToUtf16(problem));
}

}  // namespace qx
