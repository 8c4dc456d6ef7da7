// CDeepFat32: the FAT32 catalog rebuild as a member of the deep scan. It
// reports nothing while the scan runs: every block it is offered goes to its
// Fat32Scanner, which keeps what reads as FAT directory sectors. After the
// last block BuildFileList rebuilds the folder tree from them and lists every
// file found, live or deleted, with its name, size, time and folder.
//
// It has no run-time class of its own: a saved scan stores it as a plain
// CDeepAbstract (its scanner's state is not saved).
//
// Not thread-safe: fed on the deep scan's carving task, listed after it.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "deepscan/deep_abstract.h"
#include "storage/fat/fat32_scanner.h"

namespace qx {

// What the collector needs to know of the volume the deep scan reads.
struct Fat32CatalogVolume {
  uint64_t length = 0;                    // bytes
  uint32_t blockSize = 512;               // the file system's block size (the sector size on FAT)
  bool fat32 = false;                     // The Sleuth Kit opened it as FAT32
  std::optional<Fat32BootGeometry> boot;  // from a boot sector that passed the FAT32 check
  uint64_t fsOffset = 0;                  // byte offset of the volume in the image
  uint32_t imageSectorSize = 512;         // the unit of the extents listed
};

// The volume under a file system of The Sleuth Kit; the boot sector is read
// and checked when the library reports FAT32.
Fat32CatalogVolume CatalogVolumeOf(TSK_FS_INFO* fs);

class CDeepFat32 : public CDeepAbstract {
 public:
  explicit CDeepFat32(CDeepScanner* owner = nullptr);
  ~CDeepFat32() override;

  // Makes a new scanner (any earlier one is dropped) for the scanned file system.
  void CreateCatalogScanner(TSK_FS_INFO* fs);
  void CreateCatalogScanner(const Fat32CatalogVolume& volume);

  // Feeds the block to the scanner; never reports a file.
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  bool OnlyCollects() const override { return true; }
  void TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock) override;

  // The rebuilt files (group 2, extents in image sectors), once the last
  // block was fed. Empty, with a line on stderr, when there is no scanner or
  // the list was built already.
  std::vector<std::unique_ptr<CAbstractFile>> BuildFileList();

  Fat32Scanner* Scanner() const { return scanner_.get(); }

 private:
  std::unique_ptr<Fat32Scanner> scanner_;
  Fat32CatalogVolume volume_;
};

// Appends a collector to the scanner's registered carvers (after those there)
// and makes its catalog scanner for `fs`; the scanner owns it.
CDeepFat32& AppendFat32Collector(CDeepScanner& scanner, TSK_FS_INFO* fs);
CDeepFat32& AppendFat32Collector(CDeepScanner& scanner, const Fat32CatalogVolume& volume);

}  // namespace qx
