// CAbstractFileSystem: a file system of The Sleuth Kit as the rest of the
// program sees it (every partition embeds one). It runs the quick scan, which
// turns every regular file the scan options keep into a found file whose
// extents are converted to device sectors; the program's own walk for exFAT;
// the free-space map (the unallocated blocks, the deep scan's area); and the
// conversion of extents from file-system blocks to device sectors.
//
// Scan options: deleted files are always kept; existing files only on a lost
// or unmounted partition. A kept file is in group 2 (found) when deleted or
// on a lost partition, else in group 1 (existing).
//
// Reading found files (file_data_reading.cpp, recover_file.cpp): the bytes
// of a found file's extents, by their unit: unit 1 through the file system
// (block x block size), unit 0 through its image (sector x the image's
// sector size); holes read as zeros. A file that carries a metadata address
// (resident or compressed data) is read through the file system's file
// interface instead (FileApiReader). RecoverFile copies a found file into a
// new file, ReadFileData serves the hex view and the preview, ReadBlocks the
// deep scan.
//
// Threads: the walks and the map run on the scan worker and reach the
// user-interface thread only by posting through the bridge their worker hands
// them (WalkReporting); they never look the main window up, so a walk always
// reports to the window (and the session) of the worker that runs it.
// cancelRequested is polled by the recovery copy. The reads may run on any
// thread (the library serialises its image cache).
#pragma once

#include <tsk/libtsk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/file.h"
#include "session/cancelable_file_system.h"
#include "storage/archive/serializable.h"
#include "storage/fsscan/walk_batch.h"
#include "storage/model/abstract_file_place.h"

namespace qx {

class CAbstractFile;
class CScannerRezult;
class UiBridge;
class WalkedFolders;

// What the quick scan and the free-space map are handed by the worker that
// runs them (a scan worker takes both from its ScanJob).
struct WalkReporting {
  // Found files and progress are posted here as the walk goes (the bridge
  // binds them to the worker's session); null: nothing is posted, and every
  // file found comes back in the walk's returned batch. Must outlive the
  // walk.
  UiBridge* bridge = nullptr;
  // Files of this size or more are not reported (the size of the partition
  // chosen when the scan started); 0: the file system's own size.
  uint64_t sizeLimit = 0;
};

// What RecoverFile does with a target that exists already.
enum class ExistingTarget {
  kReplace,  // delete it first (a disk image the user chose to overwrite)
  kKeep,     // fail the copy: the caller picked a free name, and a file that
             // appeared there since is someone's, not ours to replace
};

class CAbstractFileSystem : public CAbstract, public CancelableFileSystem {
 public:
  // Takes ownership of `fs` (may be null: a partition without a file system).
  explicit CAbstractFileSystem(TSK_FS_INFO* fs = nullptr);
  ~CAbstractFileSystem() override;
  CAbstractFileSystem(const CAbstractFileSystem&) = delete;
  CAbstractFileSystem& operator=(const CAbstractFileSystem&) = delete;

  // Replaces the file system (the previous one is closed).
  void Reset(TSK_FS_INFO* fs);

  // What the session rules of the main window ask of the selected one.
  void RequestCancel() override { cancelRequested = 1; }
  CAbstractFileSystem* FileSystem() override { return this; }

  // Walks the whole tree. Files found are posted to the user-interface thread
  // in batches as the walk goes (when `reporting` has a bridge); the files
  // found since the last post are returned. Null when there is no file
  // system or a stop was requested before the start.
  std::unique_ptr<WalkBatch> QuickScan(const WalkReporting& reporting);

  // The program's own recursive walk (used for exFAT): the files below
  // `folderAddress`, whose results path is `folderPath`. `visited` holds the
  // folders on the way down; a walk from the top (walkDepth 0) also walks
  // every folder once, however many entries name it (see WalkedFolders).
  // Null when the folder could not be walked at all.
  std::unique_ptr<WalkBatch> WalkFolder(const std::u16string& folderPath, std::vector<TSK_INUM_T>& visited,
                                        TSK_INUM_T folderAddress);

  // The unallocated blocks as a place in unit 1 (one extent over everything
  // for a raw file system); null when there is no file system or a stop was
  // requested. The block count is sent and the progress posted through
  // `reporting`'s bridge when it has one (its size limit is not used).
  std::unique_ptr<CAbstractFilePlace> BuildFreeSpaceMap(const WalkReporting& reporting);

  // `place` in device sectors (unit 0). The arithmetic is done in bytes; when
  // an extent does not fall on whole sectors (blocks smaller than sectors,
  // a file system at an odd offset) the place is returned in unit 1
  // unchanged, which every reader handles. Holes stay holes. Null without a
  // file system.
  std::unique_ptr<CAbstractFilePlace> ToDeviceSectors(const CAbstractFilePlace& place) const;
  // The same conversion in place; false (and `place` unchanged) when it
  // stays in blocks or there is no file system.
  bool ConvertToDeviceSectors(CAbstractFilePlace& place) const;

  // Copies the found file's extents, concatenated and cut at its size, into
  // a new file at `target` (a Linux path), in bounded chunks, with pause
  // (`result->paused`), cancel (cancelRequested, the progress dialog
  // terminating) and progress (the result's counters, or the dialog's
  // percentage without a result). Unreadable chunks are written as zeros and
  // logged. True when the copy ran to its end; `errorText` then says when
  // bytes were unreadable or could not be located (the copy is usable but not
  // whole). False, with the reason in `errorText`, when the target could not
  // be made or written (disk full, I/O error) or the copy was cancelled; an
  // unfinished target stays for the caller to delete.
  bool RecoverFile(CAbstractFile* file, const std::string& target, CScannerRezult* result,
                   ExistingTarget existing = ExistingTarget::kReplace);
  // The same copy into `target`, a new empty file the caller created (see
  // platform::OutputFolder).
  // `unreadable`, when given, receives every piece written as zeros:
  // {first unit, unit count} in the place's units, in file order.
  bool RecoverFile(CAbstractFile* file, platform::File& target, CScannerRezult* result,
                   std::vector<FileExtent>* unreadable = nullptr);

  // Copies up to `length` bytes of the found file from byte `offset` into
  // `buffer` (cut at its size; lengths above INT32_MAX are cut to it).
  // Returns the bytes copied, 0 at or past the end or without a place, -1
  // when a read fails. Where the device ends inside the range (an image
  // whose size is not a multiple of 512 ends inside the file's last sector),
  // the bytes before its end are copied and counted, and a request that
  // starts past it fails; nothing is read past the end.
  int32_t ReadFileData(const CAbstractFile& file, uint64_t offset, void* buffer, uint32_t length) const;

  // Reads `count` whole blocks from block `firstBlock` of the file system.
  // The bytes read, or 0 without a file system, for a count of 0, a request
  // beyond INT32_MAX bytes or a read that returned anything else.
  int32_t ReadBlocks(uint64_t firstBlock, void* buffer, uint64_t count) const;

  // Where RecoverFile creates its targets (tests put a fault-injecting file
  // system here); the real one by default. Must outlive this object.
  void SetTargetFileSystem(platform::FileSystem& files) { targetFiles_ = &files; }
  platform::FileSystem& TargetFileSystem() const { return *targetFiles_; }

  TSK_FS_INFO* FsInfo() const { return fsInfo; }
  // Sector size of the image under the file system (512 without one).
  uint32_t SectorSize() const;

  uint32_t blockSize = 512;
  uint64_t fsOffset = 0;
  int32_t walkDepth = 0;
  std::atomic<int32_t> foundCount{0};
  TSK_FS_INFO* fsInfo = nullptr;
  std::atomic<uint8_t> cancelRequested{0};
  uint8_t lostPartition = 0;
  uint8_t unmounted = 0;
  // How long the copy may spend reading a failed piece of 128 units again
  // unit by unit; what is left unread then is lost as if it had failed.
  std::chrono::milliseconds retryBudget{std::chrono::seconds(30)};
  // The own walk's trace ("Processing <folder>/<name>" per entry on standard
  // error): off unless asked for, since it buries every other line.
  bool traceWalk = false;

 private:
  platform::FileSystem* targetFiles_ = &platform::PosixFileSystem();
  // The folders the running own walk has walked, and the files it counted.
  std::unique_ptr<WalkedFolders> walkedFolders_;
  uint64_t walkRows_ = 0;
};

}  // namespace qx
