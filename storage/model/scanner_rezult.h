// CScannerRezult: one scan session and the root object of a saved scan
// (".qxwscan"): the method that produced it, the file system it covers, every
// found file, the deep-scan area and how far the deep scan got, the deep
// scanner's state, the offsets of lost partitions, and the counters of a
// running recovery.
//
// Found files: `files` is guarded by `lock` (the array, not the files). Scans
// append batches with AppendFiles; the UI thread copies the list with
// SnapshotFiles (or takes `lock` itself) before it rebuilds the results tree.
// The result owns every file; pointers handed around stay valid until the
// result is destroyed, because files are only ever appended.
//
// The other fields are read and written without the lock; those shared
// between running threads (state flags, recovery counters) are atomic.
//
// Archive form (object schema s; every save writes 8):
//   1 area          optional CAbstractFilePlace
//   2 deepScanner   optional CDeepScanner form (the deep scan's own)
//   3 files         found-file array form (file_array.h); must be present
//   4 lostPartitionOffsets  s >= 3: Count, then CVarObj forms;
//                            s <= 2 (read only): Count, then 18-byte images
//                            whose bytes 8..15 are the u64 offset
//   5 completed u32, 6 fsOffset u64, 7 fsSize u64, 8 diskKey wide string,
//   9 resumeExtent u32, 10 resumeOffset u64, 11 bytesScanned double,
//   12 elapsedSeconds double, 13 kind u32;
//   then, only when the result has one, the disk fingerprint's form
//   (disk_fingerprint.h), and only when a file has one, the found files'
//   first-block checks (first_block_check.h), which a reader that stops
//   after item 13 never sees.
// Storing holds `lock` for the whole form, so no half-changed result is saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/result_lock.h"
#include "session/session_result.h"
#include "storage/archive/serializable.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_file_place.h"
#include "storage/model/disk_fingerprint.h"
#include "storage/model/file_array.h"
#include "storage/model/first_block_check.h"
#include "storage/model/var_obj.h"

namespace qx {

// Values of CScannerRezult::kind: the scan method.
enum ScanKind : uint32_t {
  ScanKindDeep = 0,
  ScanKindQuick = 1,
  ScanKindProtectedData = 2,
  ScanKindAllMethods = 16,
  ScanKindDeepNotSetUp = 32,  // a deep scan whose area is not yet set up
};

// Class name under which the deep-scan engine registers its scanner. A saved
// scan with deep-scan state can only be loaded by a program that links it.
inline constexpr char kDeepScannerClassName[] = "CDeepScanner";

class CScannerRezult : public CAbstract, public SessionResult {
  QX_DECLARE_SERIAL(CScannerRezult)
 public:
  CScannerRezult();
  ~CScannerRezult() override;
  CScannerRezult(const CScannerRezult&) = delete;
  CScannerRezult& operator=(const CScannerRezult&) = delete;

  // Appends a batch of found files under the lock and clears `saved`.
  void AppendFiles(FileArray batch);
  // The same, moving the files out of `batch` and leaving it empty with its
  // storage, which the caller keeps (a walk's batch goes back to its walk).
  void MoveFilesFrom(FileArray& batch);
  void AppendFile(std::unique_ptr<CAbstractFile> file);
  // The files' pointers, copied under the lock.
  std::vector<CAbstractFile*> SnapshotFiles() const;
  size_t FileCount() const;

  // Appends a U64 CVarObj with the byte offset unless one with that value is
  // already there.
  void AddLostPartitionOffset(uint64_t byteOffset);

  // The deep scanner (class "CDeepScanner" of the deep-scan engine), or null.
  CAbstract* GetDeepScanner() const { return deepScanner.get(); }
  void SetDeepScanner(std::unique_ptr<CAbstract> scanner) { deepScanner = std::move(scanner); }

  void Serialize(Archive& ar) override;

  // What the session that owns the result asks of it.
  bool ScanRunning() const override { return scanning.load() != 0; }
  bool RecoveryRunning() const override { return recovering.load() != 0; }
  CScannerRezult* ScannerRezult() override { return this; }

  // ---- archived ----
  uint32_t kind = 0;                          // ScanKind
  uint32_t completed = 0;                     // the scan ran to its end
  uint64_t fsOffset = 0;                      // byte offset of the scanned file system on its disk
  uint64_t fsSize = 0;                        // its byte size
  FileArray files;                            // guarded by `lock`
  std::unique_ptr<CAbstractFilePlace> area;   // the deep-scan area, or null
  std::u16string diskKey;                     // "%s-%llu" of the disk's id and size
  std::unique_ptr<CAbstract> deepScanner;     // see GetDeepScanner
  uint32_t resumeExtent = 0;                  // index of the area extent the deep scan stands at
  uint64_t resumeOffset = 0;                  // position inside that extent, in its units
  double bytesScanned = 0;                    // bytes the deep scan has read
  std::vector<CVarObj> lostPartitionOffsets;  // U64 byte offsets
  double elapsedSeconds = 0;                  // seconds the scan ran, over all its sessions
  DiskFingerprint diskFingerprint;            // the scanned disk's bytes sampled at a save; may be empty

  // ---- not archived ----
  std::atomic<uint32_t> scanning{0};    // a scan worker is filling the result
  std::atomic<uint32_t> recovering{0};  // a recovery runs on the result
  std::atomic<uint32_t> paused{0};      // the user paused the recovery
  std::atomic<uint32_t> saved{0};       // 1 after a save; cleared when files are added
  std::atomic<uint64_t> filesRecovered{0};
  std::atomic<uint64_t> filesToRecover{0};
  std::atomic<uint64_t> errorCount{0};
  std::atomic<uint64_t> bytesRecovered{0};
  std::atomic<uint64_t> bytesToRecover{0};
  std::atomic<uint64_t> currentFileDone{0};
  std::atomic<uint64_t> currentFileSize{0};
  void* currentFileItem = nullptr;  // results-tree item of the file being copied
  std::u16string errorReport;       // the recovery's list of failed files
  // What happened to the destination as a whole, with the counts; or empty.
  std::u16string destinationProblem;
  // Set by a load whose disk holds other bytes at sampled places than when
  // the scan was saved: "N of M sampled places hold other bytes since the
  // scan"; empty otherwise. A recovery then calls every file without a
  // check of its own unverified, and a save keeps the sample it loaded.
  std::string diskChangedSinceScan;
  mutable ResultLock lock;          // guards `files`

 private:
  // Reads what follows the last field: the disk sample and the files'
  // checks, each when there.
  void LoadExtensions(Archive& ar);
};

// The result a session handed back (MainFrameState::TakeCurrentResult), as
// the scan result it is; null stays null.
std::unique_ptr<CScannerRezult> AsScannerRezult(std::unique_ptr<SessionResult> result);

}  // namespace qx
