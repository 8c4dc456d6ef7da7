// Helpers of the file-system scan tests: open an image file as the engine
// does, run a headless quick scan, read a found file's bytes back from the
// image, and list what The Sleuth Kit's own fls reports as deleted.
#pragma once

#include <tsk/libtsk.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/walk_batch.h"
#include "tests/support/fixture_status.h"

namespace qx::test {

// An image file opened read-only through the device image, with the file
// system at `offset`. Null members when the library refuses (see error).
struct OpenedImage {
  TSK_IMG_INFO* image = nullptr;
  std::unique_ptr<CAbstractFileSystem> fs;
  std::string error;

  ~OpenedImage();
};
std::unique_ptr<OpenedImage> OpenImage(const std::string& path, uint64_t offset = 0, uint32_t sectorSize = 0);

// The quick scan without a main window: every file comes back at once.
std::vector<std::unique_ptr<CAbstractFile>> QuickScanAll(CAbstractFileSystem& fs,
                                                         bool includeExisting = false);

// The found file's bytes, read from the image file by its place: unit 0 in
// `sectorSize` sectors from the image start, unit 1 in blocks from
// `fsOffset`; holes read as zeros; cut to the file's size.
std::string ReadFoundBytes(const std::string& imagePath, const CAbstractFile& file, uint32_t sectorSize,
                           uint32_t blockSize, uint64_t fsOffset);

// Path in the results as UTF-8 with '/' separators ("/DOCS/a.bin").
std::string PathOf(const CAbstractFile& file);
// True when the last component of `path` ("/a/b.bin") is `name` ("b.bin").
bool PathEndsWithName(const std::string& path, const std::string& name);

// One of the file-system images made by others (tests/fixtures/external:
// HFS+, ext2, ISO 9660), decompressed once per test program into a cached
// folder: `name` is "hfsplus", "ext2" or "iso9660". The path is in `image`.
FixtureStatus ExternalImage(const std::string& name, std::string& image);

struct FlsEntry {
  std::string path;     // "/DOCS/a.bin"
  std::string address;  // the metadata address as icat takes it ("13", "64-128-2")
  uint64_t size = 0;
  bool regular = false;
};
// `fls -rd -l -p [-o sectors]` on the image: the deleted entries.
std::vector<FlsEntry> FlsDeleted(const std::string& imagePath, uint64_t offsetSectors = 0,
                                 int sectorSize = 512);
// `fls -r -l -p`: every entry, allocated or not.
std::vector<FlsEntry> FlsEverything(const std::string& imagePath);
// `icat` of one metadata address: the file's bytes as the library reads them.
std::string IcatBytes(const std::string& imagePath, const std::string& address);

}  // namespace qx::test
