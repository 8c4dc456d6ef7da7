// CDeepExfat: the exFAT rebuild of the deep scan. A carver that never reports
// a file while the scan runs: every block it is offered goes to the layout
// guesser as 512-byte sectors, and the entry sets the guesser assembles go
// to the catalog collector (storage/exfat). After the last block
// BuildFileList settles the heap position, rebuilds the folder tree and
// lists every file as one run of device sectors.
//
// It has no run-time class of its own: a saved scan stores it as a plain
// CDeepAbstract, and nothing of the rebuild is saved. Not thread-safe; the
// carving task feeds it, the deep-scan worker asks for the list.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "deepscan/deep_abstract.h"
#include "storage/exfat/exfat_collector.h"
#include "storage/exfat/exfat_guesser.h"
#include "storage/model/abstract_file.h"

namespace qx {

// The scanned volume as the rebuild needs it.
struct ExfatScanVolume {
  TSK_FS_INFO* fs = nullptr;       // its file system of The Sleuth Kit, when there is one
  uint64_t offset = 0;             // byte offset of the volume in its image
  uint32_t imageSectorSize = 512;  // the unit of the rebuilt files' extents
  uint64_t length = 0;             // bytes, for the estimate when there is no file system
};

// The volume of a file system The Sleuth Kit opened: its offset, the image's
// sector size and the image's size.
ExfatScanVolume ExfatScanVolumeOf(TSK_FS_INFO* fs);

class CDeepExfat : public CDeepAbstract, private ExfatEntrySetSink {
 public:
  CDeepExfat(CDeepScanner* owner, const ExfatScanVolume& volume);
  ~CDeepExfat() override;

  // Feeds the block to the guesser; always false (the rebuild reports its
  // files only through BuildFileList).
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  bool OnlyCollects() const override { return true; }
  void TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock) override;

  // After the scan: the rebuilt files (result group 2), in the order their
  // entry sets were met; empty when there are none or memory ran out.
  std::vector<std::unique_ptr<CAbstractFile>> BuildFileList();

  ExfatGuesser guesser;
  ExfatCollector collector;

 private:
  void OnEntrySet(const ExfatEntrySet& set) override;
  std::unique_ptr<CAbstractFilePlace> PlaceOf(const ExfatNode& node) const;

  uint64_t volumeOffset_;
  uint32_t imageSectorSize_;
};

// Makes the rebuild for `volume`, with its first layout read through the
// file system (or estimated), and appends it to the scanner's registered
// carvers. The scanner owns it; the pointer stays valid as long as the scanner.
CDeepExfat* AppendDeepExfat(CDeepScanner& scanner, const ExfatScanVolume& volume);

}  // namespace qx
