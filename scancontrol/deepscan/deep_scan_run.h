// RunDeepScan: one deep scan of an image or device from start to end (or to
// a stop), the way the headless driver runs it and the deep-scan worker will:
// open the source read-only, choose the file system (a byte offset, a
// partition number, or the whole image as raw sectors), scan its free space
// with AreaScan, copy every found file below the destination through the
// recovery copy, and save the scan result (scanner, area and resume position
// included) when asked.
//
// A resume loads a saved scan, checks that it belongs to this image (the
// disk key is the MD5 of the image's canonical path and its size, so a saved
// scan cannot name its image: the caller gives it) and to the same file
// system, hands every file found before the stop to `onFile` (and copies it),
// and continues from the saved position. What the saved form does not hold
// is lost at a resume: the exFAT and FAT32 catalog rebuilds see only the
// blocks scanned after it.
//
// Errors: a one-line `error` and nothing written (the source is never
// written, a destination or save path on the storage being read is refused).
//
// Not thread-safe; runs on the calling thread (plus AreaScan's read-ahead).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx {

class CAbstractFile;

struct DeepScanJob {
  std::string image;                       // image file or device
  std::optional<uint64_t> offset;          // byte offset of the file system (or raw area)
  std::optional<int> part;                 // 1-based partition number instead
  std::string out;                         // destination folder; empty: nothing copied
  std::vector<std::u16string> exclusions;  // extensions without the dot
  std::string saveTo;                      // saved scan written at a stop or at the end; empty: none
  std::optional<uint64_t> stopAfterBytes;  // stop once this many bytes are scanned (over all sessions)
  std::string resumeFrom;                  // saved scan to continue; empty: a new scan
  bool fat32Rebuild = true;                // the FAT32 catalog rebuild; off only to measure its cost
};

struct DeepScanOutcome {
  std::string error;                // why the scan could not run; empty when it ran
  bool destinationRefused = false;  // the error is a refused destination or save path
  bool stopped = false;             // ended at stopAfterBytes, not at the area's end
  bool writeFailed = false;         // a found file or the saved scan could not be written
  uint64_t files = 0;               // files handed to onFile (resumed ones included)
  uint64_t bytesScanned = 0;        // over all sessions
  uint64_t failedChunks = 0;
  double seconds = 0;  // this session
};

// `onFile` sees every found file once, after its copy (when `out` is set);
// `log` gets progress and diagnostic lines.
DeepScanOutcome RunDeepScan(const DeepScanJob& job, const std::function<void(const CAbstractFile&)>& onFile,
                            std::FILE* log);

// The key under which a saved scan names the image at `path` of `size`
// bytes: the MD5 of its canonical path and the size. Empty when the path
// cannot be hashed.
std::u16string ImageDiskKey(const std::string& path, uint64_t size);

}  // namespace qx
