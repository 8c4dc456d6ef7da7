// Reads an area of a volume (a list of block runs) chunk by chunk and hands
// each chunk to a CDeepScanner, the way a deep scan runs: 64 KiB chunks, the
// next chunk read ahead on another thread while the current one is carved, and
// one look-behind block before every chunk.
//
// Where the carved blocks stop being contiguous (a read that failed, a gap
// between two runs of the area) the carves in progress that follow file bytes
// are dropped, and the look-behind block is read from the volume (zeros when
// that fails) instead of being carried over, so no carver ever sees bytes that
// are not the volume's at the position it believes.
//
// Not thread-safe; one AreaScan runs on one thread (plus its read-ahead).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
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

class AreaScan {
 public:
  using FilesHandler = std::function<void(std::vector<std::unique_ptr<CAbstractFile>>& files)>;
  // Asked after every chunk with the position of the next one; true stops.
  using StopCheck = std::function<bool(const AreaPosition& next)>;
  // Told the first block that could not be read of every chunk that could
  // not be read whole.
  using BadChunkHandler = std::function<void(uint64_t firstUnreadBlock)>;

  AreaScan(CDeepScanner& scanner, const VolumeReader& volume, uint32_t chunkBytes = 65536);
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
  struct ChunkRead {
    uint64_t firstBlock = 0;
    uint64_t blocks = 0;
    size_t bytes = 0;  // whole blocks read
  };

  void LoadLookBehind(uint64_t firstBlock);
  ChunkRead ReadChunk(uint8_t* into, uint64_t firstBlock, uint64_t blocks) const;
  // The read-ahead runs on one thread that lives as long as the scan: a
  // thread per chunk would cost more than the read.
  void StartReadAhead(uint64_t firstBlock, uint64_t blocks);
  ChunkRead FinishReadAhead();
  void ReadAheadLoop();

  CDeepScanner& scanner_;
  const VolumeReader& volume_;
  uint32_t blockSize_;
  uint64_t blocksPerChunk_;
  std::vector<uint8_t> buffer_;     // look-behind block + one chunk
  std::vector<uint8_t> readAhead_;  // the next chunk
  uint64_t failedChunks_ = 0;
  BadChunkHandler onBadChunk_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool done_ = false;
  bool quit_ = false;
  ChunkRead request_;
  ChunkRead result_;
  std::thread reader_;
};

}  // namespace qx
