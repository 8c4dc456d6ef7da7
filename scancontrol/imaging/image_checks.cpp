/*
 * Proposes a path for a disk image and decides whether the image may be written to the path
 * chosen. The checks go from the target itself to its folder, and the first that fails sets the
 * verdict and returns; passing them all leaves the default, accepted. The storage comparison is
 * shared with recovery, while file system type and free space are asked through replaceable
 * probes.
 */
#include "scancontrol/imaging/image_checks.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "storage/disks/part.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/text/path_helpers.h"
#include "storage/text/system_helpers.h"

namespace qx {
namespace {

// A failed statfs gives 0, which differs from the FAT number, so an unknown type does not lead to
// the FAT refusal.
uint64_t StatfsType(const std::string& folder) {
  struct statfs info {};
  return statfs(folder.c_str(), &info) == 0 ? static_cast<uint64_t>(info.f_type) : 0;
}

std::u16string Reason(const std::string& text) { return RecoveryErrorText(Utf8ToUtf16(text)); }

}  // namespace

std::u16string ProposedImageName(const CPart& part) {
  return CleanFoundPath(part.GetDisplayName() + u".dmg");
}

std::string ProposedImagePath(const CPart& part, const std::string& lastImagePath,
                              const std::string& defaultFolder) {
  const std::string folder = lastImagePath.empty() ? defaultFolder : platform::FolderOf(lastImagePath);
  const std::string name = Utf16ToUtf8(ProposedImageName(part));
  if (folder.empty()) return name;
  // A folder ending in a slash, such as the root, gets no second one.
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

ImageDestinationCheck CheckImageDestination(const CAbstractFileSystem& source, uint64_t imageBytes,
                                            const std::string& imagePath,
                                            const ImageDestinationProbes& probes) {
  ImageDestinationCheck check;
  const std::string folder = platform::FolderOf(imagePath);
  struct stat info {};
  if (!imagePath.empty() && lstat(imagePath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // Only a regular file is replaced: never a device, a link or a folder.
    check.verdict = ImageDestinationVerdict::kUnusable;
    check.reason = Reason(imagePath + " exists and is not a regular file");
    return check;
  }
  if (std::string problem = OutputFileProblem(SourceStorage(source), imagePath); !problem.empty()) {
    // The problem comes back only as text, so the folder is looked at again to choose the verdict.
    const bool missing = stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    check.verdict = missing ? ImageDestinationVerdict::kUnusable : ImageDestinationVerdict::kOnSource;
    check.reason = Reason(problem);
    return check;
  }
  const auto fileSystemType = probes.fileSystemType ? probes.fileSystemType : StatfsType;
  // 4294967295 bytes still pass on FAT, 4294967296 do not.
  if (imageBytes > kFatLargestFileBytes && fileSystemType(folder) == kMsdosSuperMagic) {
    check.verdict = ImageDestinationVerdict::kFatTooSmall;
    return check;
  }
  const auto usableFreeSpace = probes.usableFreeSpace ? probes.usableFreeSpace : GetUsableFreeSpace;
  if (usableFreeSpace(folder) < imageBytes) check.verdict = ImageDestinationVerdict::kNotEnoughSpace;
  return check;
}

}  // namespace qx
