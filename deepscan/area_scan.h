// Reads an area of a volume (a list of block runs) chunk by chunk and hands
// each chunk to a CDeepScanner, the way a deep scan runs: 64 KiB chunks, one
// look-behind block before every chunk, and the chunks read ahead on another
// thread while the current ones are carved.
//
// The read-ahead reads spans of many chunks (up to 1 MiB of one run) straight
// into one of two buffers, and the chunks are carved in place: a chunk's
// look-behind is the block before it in the same buffer, so no chunk is
// copied, and the two threads meet once per span rather than once per chunk.
// What the scanner sees does not depend on the span: the same chunks, in the
// same order, with the same look-behind blocks and the same stop points.
//
// Where the carved blocks stop being contiguous (a read that failed, a gap
// between two runs of the area) the carves in progress that follow file bytes
// are dropped, and the look-behind block is read from the volume (zeros when
// that fails) instead of being carried over, so no carver ever sees bytes that
// are not the volume's at the position it believes. A span whose read comes
// short is read again chunk by chunk, and a chunk that still comes short is
// read once more when its turn comes (the error may have passed).
//
// While Run carves, the scanner reads through the scan (in place of the
// volume it was given, when that is the scan's own): a carver's read of bytes
// that the span being carved, or the span read ahead after it, holds whole is
// copied from there instead of being read from the volume a second time.
// Every other read goes to the volume as before; the bytes are the same.
//
// Not thread-safe; one AreaScan runs on one thread (plus its read-ahead).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "deepscan/deep_scanner.h"
#include "deepscan/volume_reader.h"

namespace qx {

struct AreaRun {
  uint64_t start = 0;   // first block
  uint64_t length = 0;  // blocks
};

struct AreaPosition {
  size_t run = 0;          // index of the run being scanned
  uint64_t offset = 0;     // blocks of that run already carved
  uint64_t bytesScanned = 0;
};

// The most bytes the read-ahead reads at once. 1 MiB scanned a 2 GiB image
// from the page cache about 15% faster than 4 MiB (the two buffers stay
// closer in cache) and as fast as 512 KiB, with a quarter of the thread
// hand-offs.
inline constexpr uint32_t kAreaReadSpanBytes = 1u << 20;

class AreaScan {
 public:
  using FilesHandler = std::function<void(std::vector<std::unique_ptr<CAbstractFile>>& files)>;
  // Asked after every chunk with the position of the next one; true stops.
  using StopCheck = std::function<bool(const AreaPosition& next)>;
  // Told the first block that could not be read of every chunk that could
  // not be read whole.
  using BadChunkHandler = std::function<void(uint64_t firstUnreadBlock)>;

  // `spanBytes`: the most the read-ahead reads at once (rounded down to whole
  // chunks, at least one).
  AreaScan(CDeepScanner& scanner, const VolumeReader& volume, uint32_t chunkBytes = 65536,
           uint32_t spanBytes = kAreaReadSpanBytes);
  ~AreaScan();
  AreaScan(const AreaScan&) = delete;
  AreaScan& operator=(const AreaScan&) = delete;

  // Scans `area` from `from` to its end or until `stop` says so; found files
  // go to `onFiles` after each chunk (moved out of the scanner). Returns the
  // position reached (the area's end, or the next chunk to scan).
  AreaPosition Run(const std::vector<AreaRun>& area, AreaPosition from, const FilesHandler& onFiles,
                   const StopCheck& stop = {});

  // Chunks whose read failed, so far.
  uint64_t FailedChunks() const { return failedChunks_; }
  void SetBadChunkHandler(BadChunkHandler handler) { onBadChunk_ = std::move(handler); }

 private:
  // Ends the carves that cannot cross a gap; a carve that holds a whole
  // file reports it there, and those files go to `onFiles`.
  void EndCarvesAtGap(const FilesHandler& onFiles);
  // Consecutive chunks of one run, read at once.
  struct Span {
    size_t run = 0;
    uint64_t offset = 0;  // blocks of the run before the span
    uint64_t firstBlock = 0;
    uint64_t blocks = 0;
    // Whole-block bytes read of each chunk (filled by the read).
    std::vector<size_t> chunkBytes;
  };

  // The span that starts at `position` (moved past empty runs and run ends);
  // false at the area's end.
  bool SpanAt(const std::vector<AreaRun>& area, AreaPosition& position, Span& span) const;
  void ReserveBuffers(const std::vector<AreaRun>& area, const AreaPosition& from);
  void LoadLookBehind(uint8_t* into, uint64_t firstBlock) const;
  size_t ReadChunk(uint8_t* into, uint64_t firstBlock, uint64_t blocks) const;
  void ReadSpan(uint8_t* into, Span& span) const;
  // The read-ahead runs on one thread that lives as long as the scan: a
  // thread per span would cost more than the read.
  void StartReadAhead(int buffer, Span span);
  Span FinishReadAhead();
  void ReadAheadLoop();

  // The reads of the scanner's carvers during Run.
  class HeldSpansVolume;
  // True when the spans in memory hold [offset, offset + length) whole: the
  // bytes are copied to `out`. Only on the carving thread.
  bool ReadHeld(uint64_t offset, void* out, size_t length);
  // Waits for the span being read ahead and leaves it for FinishReadAhead.
  const Span& AwaitReadAhead();
  // The bytes of the span at `data` whose chunks were all read whole, from
  // its first on.
  uint64_t WholeBytes(const Span& span) const;

  CDeepScanner& scanner_;
  const VolumeReader& volume_;
  // What Run holds in memory: the span being carved (its bytes from
  // heldStart_ whose chunks were read whole) and the span read ahead, when
  // one is and it follows on from it.
  std::thread::id carvingThread_;
  const uint8_t* heldData_ = nullptr;
  uint64_t heldStart_ = 0;
  uint64_t heldBytes_ = 0;
  bool heldWhole_ = false;
  const uint8_t* aheadData_ = nullptr;
  bool aheadFollows_ = false;
  uint32_t blockSize_;
  uint64_t blocksPerChunk_;
  uint64_t chunksPerSpan_;
  // Two buffers, each one look-behind block and one span: one is carved
  // while the read-ahead fills the other.
  std::vector<uint8_t> buffers_[2];
  uint64_t failedChunks_ = 0;
  BadChunkHandler onBadChunk_;

  // Set when the scan stops with a span being read: the chunks that span's
  // read did not cover are then not read one by one (on a failing disk each
  // could take seconds, and the stop waits for the read-ahead).
  std::atomic<bool> abandon_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool done_ = false;
  bool quit_ = false;
  int requestBuffer_ = 0;
  Span request_;
  std::thread reader_;
};

}  // namespace qx
