// CPart: one partition of a disk, the whole disk seen as one
// pseudo-partition, or a lost partition found later. It carries the opened
// file system through which every scan, read and recovery of the partition
// goes, and the volume information of the mounted file system, if any.
//
// Thread-safety: a partition is fully built before it is published in its
// disk's arrays and its file system never changes afterwards; scan threads
// read it through the file system. The volume fields (mount path, display
// name, read-only flag, free space, the cached protection configuration) are
// written and read on the user-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "storage/archive/serializable.h"
#include "storage/disks/service_client.h"
#include "storage/disks/tsk_handles.h"
#include "storage/fsscan/abstract_file_system.h"

namespace qx {

class CDisk;

// Partitions of at most this size are hidden by the drive list's filter.
inline constexpr uint64_t kVisiblePartitionMinimumBytes = 0x10000000;  // 256 MiB, exclusive

// String-table ids the disk list uses.
inline constexpr uint32_t kTextNotPartitioned = 11266;   // "Not\npartitioned"
inline constexpr uint32_t kTextLostPartition = 10958;    // "Lost\npartition"
inline constexpr uint32_t kTextNoPartitionName = 10764;  // " [no partition name]"
inline constexpr uint32_t kTextContinue = 10645;
inline constexpr uint32_t kTextRecover = 10164;

// A saved scan younger than this (in seconds, inclusive) is offered to be
// continued instead of starting a new recovery.
inline constexpr int64_t kContinueSessionMaxAgeSeconds = 604799;

class CPart : public CAbstract {
  QX_DECLARE_SERIAL(CPart)

 public:
  CPart();
  // Takes ownership of `fileSystem` (may be null); `volumeSystemDescription`
  // is the partition table's description of the entry, null without one.
  CPart(CDisk* disk, TskFileSystemPtr fileSystem, const std::string* volumeSystemDescription);
  ~CPart() override;
  CPart(const CPart&) = delete;
  CPart& operator=(const CPart&) = delete;

  CDisk* disk = nullptr;
  uintptr_t treeItem = 0;             // the window's row handle; 0 until shown
  std::u16string kindText;            // "Partition"
  std::u16string fileSystemTypeName;  // The Sleuth Kit's name of the type: "ntfs", "fat32", "raw", ...
  std::atomic<int32_t> removed{0};    // set when the disk went away while it was scanned
  uint64_t size = 0;                  // file-system blocks times block size
  uint64_t fsOffset = 0;              // byte offset of the file system on the disk
  uint64_t freeBytes = 0;             // free bytes last read from the mounted volume
  std::u16string label;               // the table's description, or "Not partitioned" / "Lost partition"
  bool readOnly = false;              // mounted read-only
  std::optional<VolumeProtectionConf> protectionConf;  // asked once from the service
  CAbstractFileSystem fileSystem;
  std::string volumeGuidPath;       // the volume's device node ("/dev/sdb1")
  std::string mountPath;            // where the volume is mounted; empty when it is not
  std::u16string displayName;       // the volume label, or the label with the mount point
  std::string volumeInterfacePath;  // how the protection service names the volume
  std::u16string volumeLabel;       // the file system's own label (NTFS label read at discovery)

  // Sets `displayName` (and `volumeLabel`) from the NTFS volume label when
  // the file system is NTFS and has one.
  void ReadNtfsLabel();

  // The partition passes the drive list's filter: larger than 256 MiB and
  // not the "System Reserved" volume of a Windows installation.
  bool IsVisible() const;

  std::u16string GetDisplayName() const;
  bool HasNoFileSystem() const;
  uint64_t GetFreeSpace();
  bool IsFileSystemSupported() const;
  bool CanBeProtected() const;
  bool IsProtectionActive();
  bool HasProtectedData();
  // "<disk key>_<offset>_<size>.qxwscan", the disk key made safe for a file
  // name; empty without a file system.
  std::string GetSessionFileName() const;
  // kTextContinue when the automatic saved scan in `dataFolder` is at most a
  // week old, else kTextRecover.
  uint32_t GetPrimaryActionTextId(
      const std::filesystem::path& dataFolder,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  bool IsLostPartition() const;
  // The file system's type, TSK_FS_TYPE_UNSUPP without one.
  TSK_FS_TYPE_ENUM FileSystemType() const;

 private:
  ServiceClient& Service() const;
};

}  // namespace qx
