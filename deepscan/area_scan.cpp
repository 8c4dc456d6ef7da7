#include "deepscan/area_scan.h"

#include <algorithm>
#include <cstring>

namespace qx {

AreaScan::AreaScan(CDeepScanner& scanner, const VolumeReader& volume, uint32_t chunkBytes)
    : scanner_(scanner), volume_(volume), blockSize_(volume.BlockSize() == 0 ? 512 : volume.BlockSize()) {
  // A block larger than a chunk is carved one block per chunk.
  blocksPerChunk_ = chunkBytes / blockSize_;
  if (blocksPerChunk_ == 0) blocksPerChunk_ = 1;
  buffer_.assign((blocksPerChunk_ + 1) * blockSize_, 0);
  readAhead_.assign(blocksPerChunk_ * blockSize_, 0);
  reader_ = std::thread([this] { ReadAheadLoop(); });
}

AreaScan::~AreaScan() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  reader_.join();
}

void AreaScan::ReadAheadLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return quit_ || requested_; });
    if (quit_) return;
    const ChunkRead request = request_;
    requested_ = false;
    lock.unlock();
    const ChunkRead result = ReadChunk(readAhead_.data(), request.firstBlock, request.blocks);
    lock.lock();
    result_ = result;
    done_ = true;
    wake_.notify_all();
  }
}

void AreaScan::StartReadAhead(uint64_t firstBlock, uint64_t blocks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = {firstBlock, blocks, 0};
    requested_ = true;
    done_ = false;
  }
  wake_.notify_all();
}

AreaScan::ChunkRead AreaScan::FinishReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return done_; });
  done_ = false;
  return result_;
}

AreaScan::ChunkRead AreaScan::ReadChunk(uint8_t* into, uint64_t firstBlock, uint64_t blocks) const {
  const size_t want = static_cast<size_t>(blocks * blockSize_);
  const size_t got = volume_.ReadAt(firstBlock * blockSize_, into, want);
  return {firstBlock, blocks, got / blockSize_ * blockSize_};
}

void AreaScan::LoadLookBehind(uint64_t firstBlock) {
  uint8_t* lookBehind = buffer_.data();
  std::memset(lookBehind, 0, blockSize_);
  if (firstBlock == 0) return;
  if (volume_.ReadAt((firstBlock - 1) * blockSize_, lookBehind, blockSize_) != blockSize_)
    std::memset(lookBehind, 0, blockSize_);
}

AreaPosition AreaScan::Run(const std::vector<AreaRun>& area, AreaPosition from, const FilesHandler& onFiles,
                           const StopCheck& stop) {
  AreaPosition position = from;
  bool haveContiguousLookBehind = false;
  uint64_t nextExpectedBlock = 0;
  bool readAheadPending = false;

  for (; position.run < area.size(); ++position.run, position.offset = 0) {
    const AreaRun& run = area[position.run];
    while (position.offset < run.length) {
      const uint64_t firstBlock = run.start + position.offset;
      const uint64_t blocks = std::min(blocksPerChunk_, run.length - position.offset);

      if (!haveContiguousLookBehind || firstBlock != nextExpectedBlock) {
        // A new run, a resume or a gap: carves cannot cross it, and the
        // look-behind must be the block really before this chunk.
        if (haveContiguousLookBehind) scanner_.DropCarvesAtGap();
        LoadLookBehind(firstBlock);
      }

      uint8_t* data = buffer_.data() + blockSize_;
      ChunkRead chunk;
      if (readAheadPending) {
        chunk = FinishReadAhead();
        readAheadPending = false;
        if (chunk.firstBlock == firstBlock && chunk.blocks == blocks) std::memcpy(data, readAhead_.data(), chunk.bytes);
      }
      // A read-ahead that came short is read again here: the error may
      // have passed.
      if (chunk.firstBlock != firstBlock || chunk.blocks != blocks || chunk.bytes < blocks * blockSize_)
        chunk = ReadChunk(data, firstBlock, blocks);

      // Read the next chunk of this run while this one is carved.
      const uint64_t nextOffset = position.offset + blocks;
      if (nextOffset < run.length) {
        StartReadAhead(run.start + nextOffset, std::min(blocksPerChunk_, run.length - nextOffset));
        readAheadPending = true;
      }

      std::vector<std::unique_ptr<CAbstractFile>>& files =
          scanner_.ScanBuffer(data, static_cast<int32_t>(chunk.bytes), firstBlock);
      if (!files.empty()) {
        onFiles(files);
        files.clear();
      }
      position.bytesScanned += chunk.bytes;
      position.offset = nextOffset;

      if (chunk.bytes < blocks * blockSize_) {
        // Part or all of the chunk could not be read.
        ++failedChunks_;
        if (onBadChunk_) onBadChunk_(firstBlock + chunk.bytes / blockSize_);
        scanner_.DropCarvesAtGap();
        haveContiguousLookBehind = false;
      } else {
        std::memcpy(buffer_.data(), data + (blocks - 1) * blockSize_, blockSize_);
        haveContiguousLookBehind = true;
        nextExpectedBlock = firstBlock + blocks;
      }

      AreaPosition next = position;
      if (next.offset >= run.length) {
        ++next.run;
        next.offset = 0;
      }
      if (stop && stop(next)) {
        if (readAheadPending) FinishReadAhead();
        return next;
      }
    }
  }
  if (readAheadPending) FinishReadAhead();
  return position;
}

}  // namespace qx
