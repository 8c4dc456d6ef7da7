#include "deepscan/area_scan.h"

#include <algorithm>
#include <cstring>

namespace qx {

class AreaScan::HeldSpansVolume final : public VolumeReader {
 public:
  HeldSpansVolume(AreaScan& scan, const VolumeReader& volume) : scan_(scan), volume_(volume) {}

  uint32_t BlockSize() const override { return volume_.BlockSize(); }
  uint64_t BlockCount() const override { return volume_.BlockCount(); }
  uint64_t LastBlock() const override { return volume_.LastBlock(); }
  size_t ReadAt(uint64_t offset, void* out, size_t length) const override {
    if (scan_.ReadHeld(offset, out, length)) return length;
    return volume_.ReadAt(offset, out, length);
  }

 private:
  AreaScan& scan_;
  const VolumeReader& volume_;
};

AreaScan::AreaScan(CDeepScanner& scanner, const VolumeReader& volume, uint32_t chunkBytes, uint32_t spanBytes)
    : scanner_(scanner), volume_(volume), blockSize_(volume.BlockSize() == 0 ? 512 : volume.BlockSize()) {
  // A block larger than a chunk is carved one block per chunk.
  blocksPerChunk_ = chunkBytes / blockSize_;
  if (blocksPerChunk_ == 0) blocksPerChunk_ = 1;
  chunksPerSpan_ = std::max<uint64_t>(1, spanBytes / (blocksPerChunk_ * blockSize_));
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
    Span span = std::move(request_);
    uint8_t* into = buffers_[requestBuffer_].data() + blockSize_;
    requested_ = false;
    lock.unlock();
    ReadSpan(into, span);
    lock.lock();
    request_ = std::move(span);
    done_ = true;
    wake_.notify_all();
  }
}

void AreaScan::StartReadAhead(int buffer, Span span) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = std::move(span);
    requestBuffer_ = buffer;
    requested_ = true;
    done_ = false;
  }
  wake_.notify_all();
}

AreaScan::Span AreaScan::FinishReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return done_; });
  done_ = false;
  return std::move(request_);
}

const AreaScan::Span& AreaScan::AwaitReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return done_; });
  return request_;
}

uint64_t AreaScan::WholeBytes(const Span& span) const {
  uint64_t bytes = 0;
  for (size_t k = 0; k < span.chunkBytes.size(); ++k) {
    const uint64_t blocks = std::min(blocksPerChunk_, span.blocks - k * blocksPerChunk_);
    if (span.chunkBytes[k] != blocks * blockSize_) break;
    bytes += span.chunkBytes[k];
  }
  return bytes;
}

bool AreaScan::ReadHeld(uint64_t offset, void* out, size_t length) {
  if (length == 0 || heldData_ == nullptr || std::this_thread::get_id() != carvingThread_) return false;
  if (offset < heldStart_ || offset - heldStart_ >= heldBytes_) return false;
  const uint64_t within = offset - heldStart_;
  auto* to = static_cast<uint8_t*>(out);
  const uint64_t fromCarved = std::min<uint64_t>(length, heldBytes_ - within);
  if (fromCarved < length) {
    // The rest is the read-ahead's, when its span starts where this one
    // ends: a read from the volume would wait for the same bytes.
    if (!heldWhole_ || !aheadFollows_) return false;
    if (length - fromCarved > WholeBytes(AwaitReadAhead())) return false;
    std::memcpy(to + fromCarved, aheadData_, length - fromCarved);
  }
  std::memcpy(to, heldData_ + within, fromCarved);
  return true;
}

size_t AreaScan::ReadChunk(uint8_t* into, uint64_t firstBlock, uint64_t blocks) const {
  const size_t want = static_cast<size_t>(blocks * blockSize_);
  const size_t got = volume_.ReadAt(firstBlock * blockSize_, into, want);
  return got / blockSize_ * blockSize_;
}

void AreaScan::ReadSpan(uint8_t* into, Span& span) const {
  const uint64_t chunks = (span.blocks + blocksPerChunk_ - 1) / blocksPerChunk_;
  span.chunkBytes.assign(chunks, 0);
  const size_t want = static_cast<size_t>(span.blocks * blockSize_);
  const size_t got = volume_.ReadAt(span.firstBlock * blockSize_, into, want);
  for (uint64_t k = 0; k < chunks; ++k) {
    const uint64_t first = k * blocksPerChunk_;
    const uint64_t blocks = std::min(blocksPerChunk_, span.blocks - first);
    const size_t end = static_cast<size_t>((first + blocks) * blockSize_);
    // The chunks the span's read covered whole are the bytes a read of the
    // chunk alone gives; the others are read again alone (the error may
    // have passed, or the reader returns nothing of a read that fails).
    if (end <= got)
      span.chunkBytes[k] = static_cast<size_t>(blocks * blockSize_);
    else if (!abandon_.load(std::memory_order_relaxed))
      span.chunkBytes[k] = ReadChunk(into + first * blockSize_, span.firstBlock + first, blocks);
  }
}

bool AreaScan::SpanAt(const std::vector<AreaRun>& area, AreaPosition& position, Span& span) const {
  while (position.run < area.size() && position.offset >= area[position.run].length) {
    ++position.run;
    position.offset = 0;
  }
  if (position.run >= area.size()) return false;
  const AreaRun& run = area[position.run];
  span.run = position.run;
  span.offset = position.offset;
  span.firstBlock = run.start + position.offset;
  span.blocks = std::min(chunksPerSpan_ * blocksPerChunk_, run.length - position.offset);
  span.chunkBytes.clear();
  return true;
}

void AreaScan::ReserveBuffers(const std::vector<AreaRun>& area, const AreaPosition& from) {
  // No larger than the longest span this area needs: a scan of a few blocks
  // (the tests') costs no span-sized buffers.
  const uint64_t spanBlocks = chunksPerSpan_ * blocksPerChunk_;
  uint64_t needed = 0;
  for (size_t r = from.run; r < area.size() && needed < spanBlocks; ++r) {
    const uint64_t skipped = r == from.run ? std::min(from.offset, area[r].length) : 0;
    needed = std::max(needed, std::min(spanBlocks, area[r].length - skipped));
  }
  const size_t bytes = static_cast<size_t>((needed + 1) * blockSize_);
  for (std::vector<uint8_t>& buffer : buffers_)
    if (buffer.size() < bytes) buffer.assign(bytes, 0);
}

void AreaScan::LoadLookBehind(uint8_t* into, uint64_t firstBlock) const {
  std::memset(into, 0, blockSize_);
  if (firstBlock == 0) return;
  if (volume_.ReadAt((firstBlock - 1) * blockSize_, into, blockSize_) != blockSize_)
    std::memset(into, 0, blockSize_);
}

void AreaScan::EndCarvesAtGap(const FilesHandler& onFiles) {
  scanner_.DropCarvesAtGap();
  if (!scanner_.FoundFiles().empty()) {
    std::vector<std::unique_ptr<CAbstractFile>> found = scanner_.TakeFoundFiles();
    onFiles(found);
  }
}

AreaPosition AreaScan::Run(const std::vector<AreaRun>& area, AreaPosition from, const FilesHandler& onFiles,
                           const StopCheck& stop) {
  if (from.run >= area.size()) return from;
  // The carvers read through the spans held in memory while this runs; the
  // scanner reads from its own volume again on every way out.
  HeldSpansVolume held(*this, volume_);
  struct ScannerVolume {
    CDeepScanner& scanner;
    VolumeReader* own;
    AreaScan& scan;
    ~ScannerVolume() {
      scan.heldData_ = nullptr;
      scan.aheadFollows_ = false;
      if (own) scanner.volume = own;
    }
  } restore{scanner_, scanner_.volume == &volume_ ? scanner_.volume : nullptr, *this};
  if (restore.own) scanner_.volume = &held;
  carvingThread_ = std::this_thread::get_id();
  AreaPosition position = from;
  bool haveContiguousLookBehind = false;
  uint64_t nextExpectedBlock = 0;

  AreaPosition ahead = position;
  Span first;
  const bool any = SpanAt(area, ahead, first);
  if (any) {
    ReserveBuffers(area, ahead);
    StartReadAhead(0, std::move(first));
  }
  for (int current = 0; any; current = 1 - current) {
    const Span span = FinishReadAhead();
    uint8_t* spanData = buffers_[current].data() + blockSize_;
    // Read the next span (of this run or the next) while this one is carved.
    ahead = {span.run, span.offset + span.blocks, 0};
    Span next;
    const bool readAheadPending = SpanAt(area, ahead, next);
    heldData_ = spanData;
    heldStart_ = span.firstBlock * blockSize_;
    heldBytes_ = WholeBytes(span);
    heldWhole_ = heldBytes_ == span.blocks * blockSize_;
    aheadData_ = buffers_[1 - current].data() + blockSize_;
    aheadFollows_ = readAheadPending && next.firstBlock == span.firstBlock + span.blocks;
    if (readAheadPending) StartReadAhead(1 - current, std::move(next));

    const uint64_t runLength = area[span.run].length;
    for (size_t k = 0; k < span.chunkBytes.size(); ++k) {
      const uint64_t inSpan = k * blocksPerChunk_;
      const uint64_t firstBlock = span.firstBlock + inSpan;
      const uint64_t blocks = std::min(blocksPerChunk_, span.blocks - inSpan);
      uint8_t* data = spanData + inSpan * blockSize_;
      position.run = span.run;
      position.offset = span.offset + inSpan;

      if (!haveContiguousLookBehind || firstBlock != nextExpectedBlock) {
        // A new run, a resume or a gap: carves cannot cross it, and the
        // look-behind must be the block really before this chunk. (Inside a
        // span the block before is the previous chunk's last, already
        // carved.)
        if (haveContiguousLookBehind) EndCarvesAtGap(onFiles);
        LoadLookBehind(data - blockSize_, firstBlock);
      }
      // A chunk that came short was already tried twice, with its span and
      // alone: on a failing disk each more try can take seconds.
      const size_t bytes = span.chunkBytes[k];

      std::vector<std::unique_ptr<CAbstractFile>>& files =
          scanner_.ScanBuffer(data, static_cast<int32_t>(bytes), firstBlock);
      if (!files.empty()) {
        onFiles(files);
        files.clear();
      }
      position.bytesScanned += bytes;
      position.offset += blocks;

      if (bytes < blocks * blockSize_) {
        // Part or all of the chunk could not be read.
        ++failedChunks_;
        if (onBadChunk_) onBadChunk_(firstBlock + bytes / blockSize_);
        EndCarvesAtGap(onFiles);
        haveContiguousLookBehind = false;
      } else {
        haveContiguousLookBehind = true;
        nextExpectedBlock = firstBlock + blocks;
      }

      AreaPosition next = position;
      if (next.offset >= runLength) {
        ++next.run;
        next.offset = 0;
      }
      if (stop && stop(next)) {
        if (readAheadPending) {
          abandon_ = true;
          FinishReadAhead();
          abandon_ = false;
        }
        return next;
      }
    }
    if (!readAheadPending) break;
    // The read-ahead fills the other buffer after its look-behind block,
    // which takes this span's last block.
    if (haveContiguousLookBehind)
      std::memcpy(buffers_[1 - current].data(), spanData + (span.blocks - 1) * blockSize_, blockSize_);
  }
  position.run = area.size();
  position.offset = 0;
  return position;
}

}  // namespace qx
