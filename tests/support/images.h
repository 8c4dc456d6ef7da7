// File-system images made with the real tools, filled with given files, and
// files deleted from them afterwards (what a recovery test starts from).
//
// Paths inside an image use '/' and no leading slash: "DCIM/100/photo.jpg".
// Parent folders are made as needed; an entry whose path ends in '/' is an
// empty folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture_status.h"

namespace qx::test {

struct ImageFile {
  std::string path;
  std::string content;
};

struct FatOptions {
  int fatBits = 32;           // 12, 16 or 32
  uint64_t sizeBytes = 0;     // whole image
  int sectorSize = 512;       // logical sector size written in the boot sector
  int sectorsPerCluster = 0;  // 0: mkfs.vfat chooses
  std::string label = "QXTEST";
};
FixtureStatus MakeFatImage(const std::string& image, const FatOptions& options,
                           const std::vector<ImageFile>& files);
// mdel of single files / mdeltree of whole folders.
FixtureStatus DeleteFatFiles(const std::string& image, const std::vector<std::string>& paths);
FixtureStatus DeleteFatTree(const std::string& image, const std::string& folder);

struct Ext4Options {
  uint64_t sizeBytes = 0;
  int blockSize = 4096;
  std::string label = "qxtest";
  int blocksPerGroup = 0;  // 0: mkfs.ext4 chooses (a whole block bitmap)
};
FixtureStatus MakeExt4Image(const std::string& image, const Ext4Options& options,
                            const std::vector<ImageFile>& files);
// debugfs -w "rm" (files) on the unmounted image.
FixtureStatus DeleteExt4Files(const std::string& image, const std::vector<std::string>& paths);

struct NtfsOptions {
  uint64_t sizeBytes = 0;
  int sectorSize = 512;
  int clusterSize = 0;  // 0: mkntfs chooses
  std::string label = "QXTEST";
};
// mkntfs on the file, then filled through an ntfs-3g mount (needs root and FUSE).
FixtureStatus MakeNtfsImage(const std::string& image, const NtfsOptions& options,
                            const std::vector<ImageFile>& files);
// Deletes files or whole folders through an ntfs-3g mount.
FixtureStatus DeleteNtfsFiles(const std::string& image, const std::vector<std::string>& paths);

struct ExfatOptions {
  uint64_t sizeBytes = 0;
  int sectorSize = 512;  // other sizes are made through a loop device with that sector size
  std::string clusterSize;  // mkfs.exfat -c value ("4K"); empty: the tool chooses
  std::string label = "QXTEST";
};
// mkfs.exfat, then filled through an exfat-fuse mount (needs root and FUSE).
FixtureStatus MakeExfatImage(const std::string& image, const ExfatOptions& options,
                             const std::vector<ImageFile>& files);
FixtureStatus DeleteExfatFiles(const std::string& image, const std::vector<std::string>& paths);

// Writes `files` under `folder` on the local file system (used to stage them).
void WriteTree(const std::string& folder, const std::vector<ImageFile>& files);

}  // namespace qx::test
