// CDeepScanner: the deep-scan engine of one volume.
//
// It holds one registered carver per file type that the exclusion list leaves,
// the pattern carvers and the partition finders; the carves in progress; the
// found files of the buffer being carved; and the blocks met that begin with
// the meta page of one of the protection service's databases. The deep-scan
// worker hands it the area chunk by chunk (ScanBuffer) and takes the found
// files after each chunk. It is saved and loaded with the scan result, carves
// in progress included, so that a stopped scan can resume.
//
// Each block is offered to the carves in progress (last to first), then to
// the registered carvers whose first bytes it holds (first_bytes.h), last
// registered first. Carves that finish during a call are removed after it.
// Carvers that only collect (the catalog collectors) take each buffer whole
// before its blocks are offered to the others.
//
// Not thread-safe: one thread (the carving task) uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "deepscan/deep_abstract.h"
#include "deepscan/carved_file.h"
#include "deepscan/volume_reader.h"

namespace qx {

// First 8 bytes of the meta page of the service's "dead.db" and "live.db"; the
// u32 at byte 24 of that page is the database's page size.
inline constexpr uint8_t kDeadDbTag[8] = {0xBC, 0xCD, 0xE8, 0x3F, 0x11, 0x1B, 0x40, 0xB5};
inline constexpr uint8_t kLiveDbTag[8] = {0x92, 0x10, 0x8D, 0xD1, 0x4D, 0x91, 0x02, 0x81};

class CDeepScanner : public CAbstract {
  QX_DECLARE_SERIAL(CDeepScanner)

 public:
  // A scanner with neither volume nor exclusion list; a load fills it.
  CDeepScanner();
  // `volume` may be null (then the block size and the largest file size come
  // from a load); `exclusions` holds extensions without the dot, or is null.
  CDeepScanner(VolumeReader* volume, const std::vector<std::u16string>* exclusions);
  ~CDeepScanner() override;

  void Serialize(Archive& archive) override;

  // Carves `length` bytes of whole blocks starting with block `firstBlock`; the
  // block before `data` must be readable (the last block of the previous
  // chunk, or zeros). Returns the files found in this buffer; the caller may
  // move them out. A buffer shorter than one block (a chunk whose read failed)
  // offers nothing to any carver, and a trailing partial block is not carved.
  std::vector<std::unique_ptr<CAbstractFile>>& ScanBuffer(const uint8_t* data, int32_t length, uint64_t firstBlock);

  // Whether a block of the scan begins with the first bytes a registered
  // carver declares: a file of a known kind may start there. For carves that
  // follow a file of no fixed size and must end before the next one.
  bool KnownFileMayStartAt(const uint8_t* block) const {
    return blockSize > 0 && dispatch_.AnyDeclaredMatch(block, static_cast<size_t>(blockSize));
  }

  // Drops every carve in progress that cannot go on over blocks it did not
  // see: the worker calls it where the blocks it carves stop being contiguous
  // (a failed read, a gap between extents of the area).
  void DropCarvesAtGap();

  // A loaded scanner's carvers of several kinds get the exclusion list again:
  // their saved forms do not hold every permission flag, and the flags they
  // do not hold are restored (RebuildRegisteredAfterLoad, run by SetVolume)
  // from this list rather than taken as permitted. Call it before SetVolume.
  void RestoreExclusions(const std::vector<std::u16string>& exclusions);

  // Points the scanner at a volume (a new scan or a resume): block size when
  // none is known yet, and the largest file size. The first volume a loaded
  // scanner gets also runs RebuildAfterLoad on every loaded carve, then
  // RebuildRegisteredAfterLoad on every loaded registered carver.
  void SetVolume(VolumeReader* newVolume);

  // Called by FinishCarve: a carve is waiting to be removed.
  void NoteCarveFinished() { ++finishedCarves_; }
  // Destroys the carves marked finished, keeping the others' order. ScanBuffer
  // does it after every feed and test of a block, and a save before storing.
  void RemoveFinishedCarves();

  // Test-only: offer every block to every registered carver (the dispatch
  // tests compare it with the first-bytes dispatch, which is the default).
  void SetCallEveryCarver(bool callEvery) { callEveryCarver_ = callEvery; }

  // The registered carver of `carver`'s class (by run-time class name). A class
  // without one gets a counter-only stand-in owned by the scanner, so the map
  // never points at a carve that may be destroyed.
  CDeepAbstract* RegisteredCarverFor(const CDeepAbstract& carver);
  // The registered carver whose class is named `className`, or null.
  CDeepAbstract* RegisteredCarverNamed(std::u16string_view className) const;

  // The scanner owns its carvers, its carves and its found files; others see
  // them read-only and change them only through the calls below, so that the
  // class map, the first-bytes index and the finished-carve count stay true.

  // The carves in progress, the first started first. A carve finished during
  // a call stays listed until RemoveFinishedCarves.
  const std::vector<std::unique_ptr<CDeepAbstract>>& ActiveCarves() const { return activeCarves; }
  // Takes a carve in progress (CDeepAbstract::StartCarve); it is fed from the
  // next block on. Returns the carve. When the carve's kind already has as
  // many carves in progress as it may (MostCarvesOfKind), the oldest of them
  // end (EndAtGap), never `starter`, the carve whose call starts this one.
  CDeepAbstract* AddCarve(std::unique_ptr<CDeepAbstract> carve, const CDeepAbstract* starter = nullptr);
  // Whether `reporter` may report a file over the volume's bytes [first,
  // end). A registered carver reporting from a header is refused while
  // MostCarvesOfKind of its earlier claims still run at `first` (overlapping
  // claims beyond that many would write the same bytes again and again);
  // carves, whose files are the bytes they followed, are always admitted.
  // The claims are not saved: a resumed scan starts with none.
  bool AdmitClaim(const CDeepAbstract& reporter, uint64_t first, uint64_t end);
  // Files refused by AdmitClaim, so far.
  uint64_t ClaimsRefused() const { return claimsRefused_; }
  // Carves ended to make room for a newer one of their kind, so far.
  uint64_t CarvesCrowdedOut() const { return carvesCrowdedOut_; }
  // FeedBlock calls the engine has made to carves in progress, so far: the
  // carving work beyond the per-block tests, bounded by the blocks scanned
  // times the carves a kind may keep.
  uint64_t CarveFeeds() const { return carveFeeds_; }
  // Calls `visit(T&)` on each unfinished carve in progress of class T (or of
  // a class derived from it), the last started first, until it returns false.
  // Carves that `visit` starts are not visited. Returns false when `visit`
  // stopped the walk.
  template <class T, class Visit>
  bool ForEachCarveOf(Visit&& visit) {
    for (size_t c = activeCarves.size(); c-- > 0;) {
      auto* carve = dynamic_cast<T*>(activeCarves[c].get());
      if (carve == nullptr || carve->IsFinished()) continue;
      if (!visit(*carve)) return false;
    }
    return true;
  }

  // The registered carvers, in the order they are offered blocks (last first).
  const std::vector<std::unique_ptr<CDeepAbstract>>& RegisteredCarvers() const { return registeredCarvers; }
  // Appends a registered carver (the worker's catalog collectors); it maps its
  // class from now on. Returns the carver.
  CDeepAbstract* AddRegisteredCarver(std::unique_ptr<CDeepAbstract> carver);
  // Removes the registered carvers `drop` selects; returns how many went.
  template <class Drop>
  size_t RemoveRegisteredCarversIf(Drop&& drop) {
    const size_t removed = std::erase_if(registeredCarvers, [&](const std::unique_ptr<CDeepAbstract>& carver) {
      return drop(static_cast<const CDeepAbstract&>(*carver));
    });
    if (removed > 0) RebuildClassMap();
    return removed;
  }
  // Removes the registered carvers that a load brought back as bare stand-ins
  // of the base class (the catalog collectors, whose catalogs are not saved:
  // they cannot go on). Returns how many went.
  size_t DropStandIns();

  // The files found since the last ScanBuffer began (or since they were
  // taken); carvers add theirs with AddFoundFile, which takes the file's
  // checks from the volume (found_file_checks.h), or when the volume cannot
  // give its covered bytes, gives a file without a first-block check one when
  // its first block is in hand.
  const std::vector<std::unique_ptr<CAbstractFile>>& FoundFiles() const { return foundFiles; }
  void AddFoundFile(std::unique_ptr<CAbstractFile> file);
  // The bytes of `block` (blockSize of them) while ScanBuffer carves a
  // buffer that holds it; null otherwise. What a found file's first-block
  // check is taken from: no extra read.
  const uint8_t* BlockInHand(uint64_t block) const;
  std::vector<std::unique_ptr<CAbstractFile>> TakeFoundFiles() { return std::exchange(foundFiles, {}); }

  // Fields.
  std::unique_ptr<CAbstractFilePlace> deadDbPages;
  std::unique_ptr<CAbstractFilePlace> liveDbPages;
  VolumeReader* volume = nullptr;
  int32_t reservedValue = 0;
  int32_t blockSize = 0;
  uint64_t maxFileSize = 0;
  bool groupFolders = false;

 private:
  // Rebuilds `carverByClassName` from the registered carvers (later entries
  // of one class name replace earlier ones).
  void RebuildClassMap();
  void RegisterCarvers(const std::vector<std::u16string>* exclusions);
  void NoteDatabasePage(const uint8_t* block, uint64_t blockNumber);
  // Ends the oldest carves of `carve`'s kind beyond the most it may keep,
  // counting `carve` itself.
  void MakeRoomForCarve(const CDeepAbstract& carve, const CDeepAbstract* starter);
  void FeedCarves(const uint8_t* block, uint64_t number);
  // Every registered carver, last first (SetCallEveryCarver).
  void TestCarvers(const uint8_t* block, uint64_t number);
  // The candidates the dispatch named for the block (candidates_).
  void TestCandidates(const uint8_t* block, uint64_t number);
  // Rebuilds the first-bytes index when the registered carvers changed (a
  // load, a collector appended by the worker) or the volume did.
  void RefreshDispatch();

  std::vector<std::unique_ptr<CDeepAbstract>> activeCarves;
  std::vector<std::unique_ptr<CDeepAbstract>> registeredCarvers;
  std::unordered_map<std::u16string, CDeepAbstract*> carverByClassName;
  std::vector<std::unique_ptr<CAbstractFile>> foundFiles;
  // Counter-only carvers of classes with no registered carver.
  std::vector<std::unique_ptr<CDeepAbstract>> counterStandIns_;
  size_t finishedCarves_ = 0;
  uint64_t carvesCrowdedOut_ = 0;
  uint64_t carveFeeds_ = 0;
  uint64_t claimsRefused_ = 0;
  // The ends of the claims of each registered carver that reports from
  // headers, those still running at its last report.
  std::unordered_map<const CDeepAbstract*, std::vector<uint64_t>> openClaims_;
  bool callEveryCarver_ = false;
  bool rebuildAfterLoad_ = false;
  FirstBytesIndex dispatch_;
  std::vector<const CDeepAbstract*> dispatchBuiltFor_;
  // The registered carvers that take whole buffers (OnlyCollects) and the
  // others, which the dispatch names by their index here; both in the
  // registered order.
  std::vector<CDeepAbstract*> collectors_;
  std::vector<CDeepAbstract*> dispatched_;
  std::vector<uint64_t> marks_;  // per block of the buffer (FirstBytesIndex::MarkBuffer)
  // The buffer ScanBuffer carves, while it does (BlockInHand).
  const uint8_t* handData_ = nullptr;
  uint64_t handFirstBlock_ = 0;
  uint64_t handBlocks_ = 0;
  std::vector<uint32_t> candidates_;
};

}  // namespace qx
