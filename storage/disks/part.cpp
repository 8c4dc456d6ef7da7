#include "storage/disks/part.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error/log_sink.h"
#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "storage/disks/disk.h"
#include "storage/disks/partition_discovery.h"
#include "storage/text/system_helpers.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CPart, CAbstract)

namespace {

// The types the file-system scan walks: ext2/3/4, NTFS, HFS+, FAT12/16/32,
// exFAT and UFS.
bool IsScannableType(TSK_FS_TYPE_ENUM type) {
  if (type == TSK_FS_TYPE_UNSUPP) return false;
  return (type & (TSK_FS_TYPE_EXT_DETECT | TSK_FS_TYPE_NTFS | TSK_FS_TYPE_HFS | TSK_FS_TYPE_FAT_DETECT |
                  TSK_FS_TYPE_FFS_DETECT)) != 0;
}

// NTFS and the FAT family (exFAT included) are the types the protection
// service can watch.
bool IsProtectableType(TSK_FS_TYPE_ENUM type) {
  if (type == TSK_FS_TYPE_UNSUPP) return false;
  return (type & (TSK_FS_TYPE_NTFS | TSK_FS_TYPE_FAT_DETECT)) != 0;
}

// The disk key goes into a file name: the id of a loop device is a path, and
// serials may hold anything the device reports.
std::string FileNameSafe(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (!text.empty() && text[0] == '.') text[0] = '_';
  return text;
}

}  // namespace

CPart::CPart() : fileSystem(nullptr) {}

CPart::CPart(CDisk* parentDisk, TskFileSystemPtr openedFileSystem, const std::string* volumeSystemDescription)
    : disk(parentDisk), fileSystem(openedFileSystem.release()) {
  label = LoadUiStringOneLine(kTextNotPartitioned);
  const TSK_FS_INFO* info = fileSystem.fsInfo;
  if (info) {
    fileSystemTypeName = AsciiToUtf16(FileSystemTypeName(info));
    fsOffset = static_cast<uint64_t>(info->offset);
    size = FileSystemSizeBytes(info);
  }
  if (volumeSystemDescription && !volumeSystemDescription->empty())
    label = Utf8ToUtf16(*volumeSystemDescription);
  kindText = u"Partition";
}

CPart::~CPart() = default;

TSK_FS_TYPE_ENUM CPart::FileSystemType() const {
  return fileSystem.fsInfo ? fileSystem.fsInfo->ftype : TSK_FS_TYPE_UNSUPP;
}

bool CPart::IsLostPartition() const { return fileSystem.lostPartition != 0; }

void CPart::ReadNtfsLabel() {
  std::u16string ntfsLabel = ReadNtfsVolumeLabel(fileSystem.fsInfo);
  if (ntfsLabel.empty()) return;
  volumeLabel = ntfsLabel;
  displayName = std::move(ntfsLabel);
}

bool CPart::IsVisible() const {
  return size > kVisiblePartitionMinimumBytes && displayName != u"System Reserved";
}

std::u16string CPart::GetDisplayName() const {
  if (!disk) return {};
  if (disk->wholeDisk.get() == this) return disk->friendlyName;
  const TSK_FS_TYPE_ENUM type = FileSystemType();
  if (label.empty() && (type == TSK_FS_TYPE_RAW || type == TSK_FS_TYPE_UNSUPP))
    return LoadUiString(IsLostPartition() ? kTextLostPartition : kTextNotPartitioned);
  if (!displayName.empty()) return displayName;
  // Windows shows the drive letter here; a mount point is its Linux form.
  // The note that the partition has no name follows its description (the
  // note's text begins with its own blank), so the two read as a phrase
  // rather than run together: "Not partitioned [no partition name]".
  if (mountPath.empty() || HasNoFileSystem()) {
    const std::u16string note = LoadUiString(kTextNoPartitionName);
    if (label.empty()) return note.substr(std::min(note.find_first_not_of(u' '), note.size()));
    return label + note;
  }
  return Utf8ToUtf16(mountPath) + u" " + label;
}

bool CPart::HasNoFileSystem() const {
  return !fileSystem.fsInfo || fileSystem.fsInfo->ftype == TSK_FS_TYPE_RAW;
}

uint64_t CPart::GetFreeSpace() {
  if (HasNoFileSystem() || mountPath.empty()) return size;
  struct statvfs volume {};
  if (statvfs(mountPath.c_str(), &volume) != 0) {
    LogLastError();
    freeBytes = size;
    return freeBytes;
  }
  const uint64_t blocks = volume.f_bfree, blockSize = volume.f_frsize;
  freeBytes = (blockSize != 0 && blocks > UINT64_MAX / blockSize) ? UINT64_MAX : blocks * blockSize;
  return freeBytes;
}

bool CPart::IsFileSystemSupported() const { return fileSystem.fsInfo && IsScannableType(FileSystemType()); }

bool CPart::CanBeProtected() const {
  return !readOnly && !volumeInterfacePath.empty() && !volumeGuidPath.empty() && !mountPath.empty() &&
         fileSystem.fsInfo && IsProtectableType(FileSystemType());
}

ServiceClient& CPart::Service() const { return disk ? disk->Service() : NoService(); }

bool CPart::IsProtectionActive() {
  if (!CanBeProtected() || !Service().isConnected()) return false;
  if (!protectionConf) {
    // A failed request is not cached: the next query asks again instead of
    // showing "not protected" until the program restarts.
    std::optional<VolumeProtectionConf> conf = Service().getConfForVolume(volumeInterfacePath);
    if (!conf) return false;
    protectionConf = conf;
  }
  return protectionConf->hasMdata && protectionConf->isActive;
}

bool CPart::HasProtectedData() {
  if (!CanBeProtected() || !Service().isConnected()) return false;
  return Service().retrieveVaultInfo(volumeInterfacePath, mountPath).deletedFiles > 0;
}

std::string CPart::GetSessionFileName() const {
  if (!fileSystem.fsInfo || !disk) return {};
  return FileNameSafe(disk->GetKey()) + "_" + std::to_string(fsOffset) + "_" +
         std::to_string(FileSystemSizeBytes(fileSystem.fsInfo)) + ".qxwscan";
}

uint32_t CPart::GetPrimaryActionTextId(const std::filesystem::path& dataFolder,
                                       std::chrono::system_clock::time_point now) const {
  const std::string name = GetSessionFileName();
  if (name.empty()) return kTextRecover;
  struct stat status {};
  if (stat((dataFolder / name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return kTextRecover;
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  // A time stamp in the future is as good as unknown: start a new recovery.
  if (written > now) return kTextRecover;
  const int64_t age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
  return age <= kContinueSessionMaxAgeSeconds ? kTextContinue : kTextRecover;
}

}  // namespace qx
