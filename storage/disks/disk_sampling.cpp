/*
 * Takes a fingerprint by hashing small samples of a disk, and later hashes the same places again
 * to tally which ones differ. Both directions go through BoundedReads, which hands one request at
 * a time to a reader thread and stops waiting at a limit. Caller and thread share a
 * reference-counted state, so a hung read can outlive the sampling without touching freed memory.
 * Compare is the common path for attached disks and image files; they differ only in the
 * SampleReader they pass. A place that cannot be read goes to UnreadPlaces and never counts as a
 * difference.
 */
#include "storage/disks/disk_sampling.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error/log_sink.h"
#include "common/thread/end_progress.h"
#include "platform/file/file.h"
#include "storage/disks/disk.h"

namespace qx {
namespace {

constexpr uint64_t kWindowBytes = 32 * 1024;

// Any repeated byte counts as blank, so a run of 0xFF is as blank as a run of zeros. The first
// byte is read unconditionally: `size` must be at least 1.
bool IsBlank(const uint8_t* data, size_t size) {
  return std::all_of(data, data + size, [first = data[0]](uint8_t b) { return b == first; });
}

// Reads exactly `size` bytes at `offset`; false on a short or failed read.
bool ReadDisk(const CDisk* disk, uint64_t offset, uint8_t* data, size_t size) {
  TSK_IMG_INFO* image = disk ? disk->image.get() : nullptr;
  // The offset is checked first, so the subtraction cannot wrap and no sum of offset and size can
  // overflow.
  if (!image || offset > static_cast<uint64_t>(image->size) || size > static_cast<uint64_t>(image->size) - offset)
    return false;
  const ssize_t got = tsk_img_read(image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(data), size);
  return got == static_cast<ssize_t>(size);
}

// Reads exactly `size` bytes at `offset` of what is sampled; false on a
// short or failed read. It owns what it reads through (a disk's hold, an
// open file): a read left running may outlive the sampling.
using SampleReader = std::function<bool(uint64_t offset, uint8_t* data, size_t size)>;

// The lambda copies the hold, so the disk stays claimed for as long as a copy of the reader lives,
// even in a detached thread.
SampleReader DiskReader(const DiskHold& disk) {
  return [disk](uint64_t offset, uint8_t* data, size_t size) {
    return ReadDisk(disk.Disk(), offset, data, size);
  };
}

// The reads of one sampling, each on a reader thread and waited for within
// the limits. After a read that did not answer, every read fails at once.
class BoundedReads {
 public:
  // kFailed costs one place and later reads go on; kNoAnswer ends the sampling for good.
  enum class Outcome { kRead, kFailed, kNoAnswer };

  // The time limit for the whole sampling runs from construction, not from the first read. The
  // reader is stored before the thread starts, so Serve may call it without the lock.
  BoundedReads(SampleReader reader, const SampleReadLimits& limits)
      : shared_(std::make_shared<Shared>()),
        limits_(limits),
        deadline_(std::chrono::steady_clock::now() + limits.whole) {
    shared_->read = std::move(reader);
    try {
      thread_ = std::thread(&BoundedReads::Serve, shared_);
    } catch (const std::system_error& error) {
      // The caller is a worker already: its own reads only cost it time.
      writeProgramRecord__log(stderr, "the disk sample is read without a time bound: no thread: %s", error.what());
    }
  }

  ~BoundedReads() {
    {
      // Set under the lock, so Serve cannot miss it between testing its condition and going to
      // sleep.
      std::lock_guard lock(shared_->mutex);
      shared_->quit = true;
    }
    shared_->changed.notify_all();
    if (!thread_.joinable()) return;
    // A read that did not answer may hang for minutes: its thread ends on
    // its own, holding the disk and the buffer it reads into.
    if (gaveUp_)
      thread_.detach();
    else
      thread_.join();
  }

  BoundedReads(const BoundedReads&) = delete;
  BoundedReads& operator=(const BoundedReads&) = delete;

  bool GaveUp() const { return gaveUp_; }

  // For one calling thread at a time, since there is a single request slot. `data` is written only
  // on kRead when the reader thread is used.
  Outcome Read(uint64_t offset, uint8_t* data, size_t size) {
    if (gaveUp_) return Outcome::kNoAnswer;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
      gaveUp_ = true;
      return Outcome::kNoAnswer;
    }
    // Without a reader thread the read runs here and cannot be interrupted; the deadline is then
    // checked only between reads.
    if (!thread_.joinable()) return shared_->read(offset, data, size) ? Outcome::kRead : Outcome::kFailed;
    std::unique_lock lock(shared_->mutex);
    // Serve takes the length of the request from the buffer's size, so it is set before `asked`.
    shared_->buffer.resize(size);
    shared_->offset = offset;
    shared_->asked = true;
    shared_->answered = false;
    shared_->changed.notify_all();
    // With the default limits, a read begun 4.2 seconds into the sampling waits at most 0.8
    // seconds, not 2.
    const auto wait = std::min<std::chrono::steady_clock::duration>(limits_.perRead, deadline_ - now);
    // A late answer lands in the shared buffer, never in the caller's `data`, which may be gone by
    // then.
    if (!shared_->changed.wait_for(lock, wait, [this] { return shared_->answered; })) {
      gaveUp_ = true;
      return Outcome::kNoAnswer;
    }
    // A save before the program's end samples the disk: an answer is progress.
    NoteEndProgress();
    if (!shared_->ok) return Outcome::kFailed;
    std::copy(shared_->buffer.begin(), shared_->buffer.end(), data);
    return Outcome::kRead;
  }

 private:
  // The mutex guards every field but `read`, which is not changed once the thread runs. `asked`
  // passes a request to the thread and `answered` passes the result back.
  struct Shared {
    SampleReader read;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> buffer;
    uint64_t offset = 0;
    bool asked = false;
    bool answered = false;
    bool ok = false;
    bool quit = false;
  };

  static void Serve(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->changed.wait(lock, [&] { return shared->quit || shared->asked; });
      if (shared->quit) return;
      shared->asked = false;
      const uint64_t offset = shared->offset;
      // The read fills a buffer of the thread's own with the lock released. Were the lock held,
      // the caller's timed wait could not return, as it must take the mutex again, and the
      // destructor would block too.
      std::vector<uint8_t> buffer(shared->buffer.size());
      lock.unlock();
      const bool ok = shared->read(offset, buffer.data(), buffer.size());
      lock.lock();
      if (shared->quit) return;
      shared->buffer = std::move(buffer);
      shared->ok = ok;
      shared->answered = true;
      shared->changed.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  SampleReadLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  // Never reset once set. Only the caller's side uses it, so it needs no lock.
  bool gaveUp_ = false;
};

std::string NameOf(const DiskHold& disk) {
  const CDisk* held = disk.Disk();
  return held ? held->devicePath : std::string("a disk");
}

void LogUnread(const std::string& name, const char* what, const UnreadPlaces& unread) {
  if (unread.count == 0) return;
  writeProgramRecord__log(stderr, "%s of %s: %s", what, name.c_str(), unread.Describe().c_str());
}

FingerprintComparison Compare(const std::string& name, SampleReader reader,
                              const DiskFingerprint& fingerprint, const SampleReadLimits& limits) {
  FingerprintComparison comparison;
  // An unusable sample size gives an empty comparison, for which CannotTell() is true; the upper
  // bound also limits the buffer allocated below.
  if (fingerprint.sampleBytes == 0 || fingerprint.sampleBytes > 65536) return comparison;
  // Blank samples tell which disk it is only when no sample had data (a disk
  // wiped and one never written look the same there); they are read all the
  // same: one that holds data now is a place written since the scan.
  const bool anyData = HasDataSamples(fingerprint);
  std::vector<uint8_t> bytes(fingerprint.sampleBytes);
  BoundedReads reads(std::move(reader), limits);
  for (const DiskFingerprint::Sample& sample : fingerprint.samples) {
    // An unreadable place (a bad sector) says nothing either way.
    if (reads.Read(sample.offset, bytes.data(), bytes.size()) != BoundedReads::Outcome::kRead) {
      comparison.unread.Add(sample.offset);
      continue;
    }
    const bool differs = FnvHash(bytes.data(), bytes.size()) != sample.hash;
    comparison.places.push_back({sample.offset, sample.blank, differs});
    ++comparison.placesCompared;
    if (differs) ++comparison.placesDiffering;
    // With 20 data and 12 blank samples all read back, placesCompared is 32 and `compared` 20, so
    // SameDisk() still holds with 10 differing. If no data sample can be read, `compared` stays 0
    // even when blank ones were.
    if (anyData && sample.blank) continue;
    ++comparison.compared;
    if (differs) ++comparison.differing;
  }
  comparison.unread.timedOut = reads.GaveUp();
  LogUnread(name, "the disk sample compared", comparison.unread);
  return comparison;
}

}  // namespace

void UnreadPlaces::Add(uint64_t offset) {
  // The count goes on past the named offsets; Describe shows the rest as "...".
  ++count;
  if (offsets.size() < kNamedPlaces) offsets.push_back(offset);
}

std::string UnreadPlaces::Describe() const {
  std::string text = std::to_string(count) + (count == 1 ? " place" : " places") + " could not be read";
  if (!offsets.empty()) {
    text += " (at byte" + std::string(offsets.size() == 1 ? " " : "s ");
    for (size_t i = 0; i < offsets.size(); ++i) text += (i ? ", " : "") + std::to_string(offsets[i]);
    if (count > offsets.size()) text += ", ...";
    text += ")";
  }
  if (timedOut) text += ", the disk did not answer in time";
  return text;
}

DiskFingerprint TakeDiskFingerprint(const DiskHold& disk, uint64_t offset, uint64_t size,
                                    const std::vector<uint64_t>& dataOffsets, UnreadPlaces* unread,
                                    const SampleReadLimits& limits) {
  DiskFingerprint fingerprint;
  UnreadPlaces missed;
  const CDisk* held = disk.Disk();
  const TSK_IMG_INFO* image = held ? held->image.get() : nullptr;
  // The returns here and below leave `unread` as the caller passed it.
  if (!image || image->size <= 0) return fingerprint;
  const uint64_t diskSize = static_cast<uint64_t>(image->size);
  if (offset >= diskSize) return fingerprint;
  if (size == 0 || size > diskSize - offset) size = diskSize - offset;
  const uint64_t sampleBytes = kFingerprintSampleBytes;
  std::vector<uint8_t> window(kWindowBytes);
  BoundedReads reads(DiskReader(disk), limits);
  uint64_t lastStart = UINT64_MAX;
  for (uint32_t i = 0; size >= sampleBytes && i < kFingerprintSampleCount; ++i) {
    // Evenly spread, on sample-size steps from the range's start.
    const uint64_t at = offset + (size / kFingerprintSampleCount * i) / sampleBytes * sampleBytes;
    // In a small range several steps round to the same start. For 10000 bytes the step is 312, so
    // i = 0 and i = 1 both give 0, and i = 2 gives 512 with 512-byte samples.
    if (at == lastStart) continue;
    lastStart = at;
    const uint64_t length = std::min<uint64_t>(kWindowBytes, offset + size - at) / sampleBytes * sampleBytes;
    // Happens when less than one sample is left: in a 600-byte range, a start at 512 leaves 88
    // bytes.
    if (length == 0) continue;
    if (reads.Read(at, window.data(), length) != BoundedReads::Outcome::kRead) {
      missed.Add(at);
      continue;
    }
    uint64_t chosen = 0;
    while (chosen < length && IsBlank(window.data() + chosen, sampleBytes)) chosen += sampleBytes;
    DiskFingerprint::Sample sample;
    sample.blank = chosen == length;
    // `chosen` equals `length` here, the end of what was read, so an all-blank window is
    // represented by its first sample.
    if (sample.blank) chosen = 0;
    sample.offset = at + chosen;
    sample.hash = FnvHash(window.data() + chosen, sampleBytes);
    fingerprint.samples.push_back(sample);
  }
  // These come after the spread samples and fill only the room left under the cap. If the spread
  // reads gave up, each one fails at once and is counted as missed.
  for (uint64_t at : dataOffsets) {
    if (fingerprint.samples.size() >= kMaxFingerprintSamples) break;
    if (reads.Read(at, window.data(), sampleBytes) != BoundedReads::Outcome::kRead) {
      missed.Add(at);
      continue;
    }
    if (IsBlank(window.data(), sampleBytes)) continue;
    fingerprint.samples.push_back({at, false, FnvHash(window.data(), sampleBytes)});
  }
  missed.timedOut = reads.GaveUp();
  LogUnread(NameOf(disk), "the disk sample taken", missed);
  if (unread) *unread = std::move(missed);
  return fingerprint;
}

std::string FingerprintComparison::Describe() const {
  std::string text = std::to_string(differing) + " of " + std::to_string(compared) + " sampled places hold other bytes";
  if (unread.count > 0) text += "; " + unread.Describe();
  return text;
}

std::string FingerprintComparison::DescribePlaces() const {
  return std::to_string(placesDiffering) + " of " + std::to_string(placesCompared) +
         " sampled places hold other bytes";
}

std::string FingerprintComparison::ChangedText() const { return DescribePlaces() + " since the scan"; }

// Counts anew from `places`, so repeated calls do not add up. Only an exact offset match is set
// aside. With 12 data places of which 8 differ, SameDisk() is false; setting aside 6 of the
// differing ones leaves 2 of 6, and it becomes true.
void FingerprintComparison::SetAsideFromIdentity(const std::vector<uint64_t>& offsets) {
  auto setAside = [&offsets](const Place& place) {
    return !place.blank && std::find(offsets.begin(), offsets.end(), place.offset) != offsets.end();
  };
  uint32_t keptCompared = 0, keptDiffering = 0;
  for (const Place& place : places) {
    if (place.blank || setAside(place)) continue;
    ++keptCompared;
    if (place.differs) ++keptDiffering;
  }
  // Only the deleted files held data: they are all there is to tell by.
  if (keptCompared == 0) return;
  compared = keptCompared;
  differing = keptDiffering;
}

bool HasDataSamples(const DiskFingerprint& fingerprint) {
  return std::any_of(fingerprint.samples.begin(), fingerprint.samples.end(),
                     [](const DiskFingerprint::Sample& s) { return !s.blank; });
}

FingerprintComparison CompareWithDisk(const DiskHold& disk, const DiskFingerprint& fingerprint,
                                      const SampleReadLimits& limits) {
  return Compare(NameOf(disk), DiskReader(disk), fingerprint, limits);
}

FingerprintComparison CompareWithImageFile(const std::string& path, const DiskFingerprint& fingerprint,
                                           const SampleReadLimits& limits) {
  std::unique_ptr<platform::File> opened;
  if (platform::IoStatus status = platform::PosixFileSystem().OpenReadOnly(path, &opened); !status.ok()) {
    writeProgramRecord__log(stderr, "the disk sample is not compared with %s: %s", path.c_str(),
                            status.message().c_str());
    // Every place counts as unread: nothing tells either way.
    return Compare(
        path, [](uint64_t, uint8_t*, size_t) { return false; }, fingerprint, limits);
  }
  // Shared, because std::function needs a copyable callable and a read left running must keep the
  // file open.
  std::shared_ptr<platform::File> file(std::move(opened));
  SampleReader reader = [file](uint64_t offset, uint8_t* data, size_t size) {
    return platform::ReadExactAt(*file, offset, data, size).ok();
  };
  return Compare(path, std::move(reader), fingerprint, limits);
}

}  // namespace qx
