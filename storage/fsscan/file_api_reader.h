// FileApiReader: reads a found file's bytes through The Sleuth Kit's file
// interface, by the metadata address the scan stored with it, for files whose
// bytes their extents do not hold as they are: data kept inside the metadata
// record (NTFS resident data) and compressed data (NTFS LZNT1, HFS+), which
// the library decompresses as it reads.
//
// Opening checks that the address still holds the file the scan saw (the
// same size and, on NTFS, the same sequence number): a record reused since
// would give another file's bytes.
//
// Thread-safety: one reader per thread; the library serialises its image
// cache.
#pragma once

#include <tsk/libtsk.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;

// True when the found file's bytes are read through the file system (it
// carries a metadata address) rather than from its extents.
bool ReadsThroughFileSystem(const CAbstractFile& file);

class FileApiReader {
 public:
  ~FileApiReader();
  FileApiReader(const FileApiReader&) = delete;
  FileApiReader& operator=(const FileApiReader&) = delete;

  // Null, with the reason in `why`, when the file system is not open, the
  // address cannot be opened or it no longer holds the file.
  static std::unique_ptr<FileApiReader> Open(const CAbstractFileSystem& fs, const CAbstractFile& file,
                                             std::string* why);

  // Reads `length` bytes from byte `offset` of the file's data. True only
  // when every byte arrived (ranges past the end of the data fail).
  bool Read(uint64_t offset, void* buffer, size_t length) const;

  // The piece a failed read is retried in: the compression unit of a
  // compressed file (so one damaged unit costs only itself), else a block.
  uint64_t RetryBytes() const { return retryBytes_; }

 private:
  FileApiReader() = default;

  TSK_FS_FILE* file_ = nullptr;
  const TSK_FS_ATTR* data_ = nullptr;
  uint64_t retryBytes_ = 4096;
};

}  // namespace qx
