// RecoverFile of CAbstractFileSystem: the copy of one found file into a new
// file, shared by the recovery worker and the disk-image worker.
//
// The copy goes in chunks of at most kChunkBytes through one buffer, whatever
// the unit size (a 128-cluster chunk of a file system with 2 MiB clusters
// would be 256 MiB). A chunk that cannot be read is read again in pieces of
// 128 units, and a piece that fails unit by unit (within a time bound per
// piece, the file system's retryBudget), so that a bad sector costs only
// itself; the units that still fail are written as zeros and logged.
//
// A file whose bytes only the file system can give (resident or compressed
// data, see FileApiReader) is copied the same way from the library's reads
// of its data, byte offsets standing for units; a piece the library cannot
// give (a compression unit whose runs are gone) is written as zeros and the
// copy says how many bytes that cost.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/content/content_check.h"
#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "session/main_frame_state.h"
#include "session/progress_context.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/content_verification.h"
#include "storage/fsscan/extent_reader.h"
#include "storage/fsscan/file_api_reader.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"
#include "storage/model/carved_content_check.h"
#include "storage/model/first_block_check.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {
namespace {

constexpr uint64_t kChunkBytes = 1 << 20;
constexpr uint64_t kRetryUnits = 128;
// The status line is rebuilt only now and then: formatting it costs more
// than copying a small chunk.
constexpr uint64_t kStatusEveryBytes = 8 << 20;
constexpr auto kPauseStep = std::chrono::milliseconds(200);

enum class CopyEnd {
  kDone,
  kCancelled,
  kReadFailedWhileCancelled,
  kWriteFailed,
  kFirstBlockDiffers,
  kCarvedContentDiffers
};

// A found file whose checked bytes hash otherwise than when the scan found it
// lies on a disk that is not the one scanned (a clone, an image replaced
// under the same name): what is there now is another file's bytes.
constexpr char16_t kFirstBlockDiffersText[] =
    u"the disk holds other bytes here now than when the scan found this file";

class FileCopy {
 public:
  FileCopy(CAbstractFileSystem& fs, CAbstractFile& file, CScannerRezult* result, platform::File& target,
           std::vector<FileExtent>* unreadable, const FileApiReader* api)
      : fs_(fs),
        file_(file),
        result_(result),
        target_(target),
        reader_(fs, file.place ? file.place->unit : static_cast<uint8_t>(FileSystemBlocks)),
        api_(api),
        unreadable_(unreadable),
        firstBlock_(file) {
    if (const std::optional<KindedContentCheck> recorded = RecordedContentCheck(file))
      contentCheck_.emplace(file.size, recorded->kind);
    if (file.contentCheckTaken) carvedCheck_.emplace(file.size);
  }

  CopyEnd Run();

  uint64_t Written() const { return written_; }
  uint64_t UnreadableBytes() const { return unreadableBytes_; }
  // Bytes of the file that were placed in the target: written, or holes.
  uint64_t LocatedBytes() const { return written_ - missingBytes_; }
  const FileExtent& FirstUnreadable() const { return firstUnreadable_; }
  const std::string& WriteError() const { return writeError_; }
  const std::string& FailedRead() const { return failedRead_; }
  bool ThroughFileSystem() const { return api_ != nullptr; }
  // The content check of what was copied, of the recorded one's kind, when
  // the file has a recorded one and every byte it covers was copied.
  std::optional<uint64_t> CopiedContentCheck() const {
    if (!contentCheck_ || !contentCheck_->Complete()) return std::nullopt;
    return contentCheck_->Value();
  }

 private:
  // Bytes per unit: of the place's unit, or 1 when reading through the file
  // system (offsets in the file's data).
  uint64_t UnitBytes() const { return api_ ? 1 : reader_.UnitBytes(); }
  // How many of the `n` bytes at `at` in the chunk the file needs, of the
  // chunk's `needed`.
  static size_t NeedOf(uint64_t at, size_t n, size_t needed) {
    return at >= needed ? 0 : static_cast<size_t>(std::min<uint64_t>(n, needed - at));
  }
  uint64_t ExtentBytes(const FileExtent& extent) const {
    return api_ ? extent.length : reader_.ExtentBytes(extent);
  }
  // Reads `length` bytes, of which the file needs the first `need`: bytes
  // past the device's end that the file does not need (the rest of a last
  // sector an image cuts short) are zeros, not a failure.
  bool ReadSource(const FileExtent& extent, uint64_t offset, void* buffer, size_t length, size_t need) const {
    if (api_) return api_->Read(extent.start + offset, buffer, length);
    size_t got = 0;
    return reader_.ReadBeforeDeviceEnd(extent, offset, buffer, length, &got) && got >= std::min(need, length);
  }
  // Copies one run of neighbouring extents.
  CopyEnd CopyExtent(const FileExtent& extent);
  bool CancelRequested() const;
  // Waits while the recovery is paused; false when a cancel came meanwhile.
  bool WaitWhilePaused() const;
  // Fills buffer_ with `length` bytes from `offset` in `extent`; unreadable
  // pieces become zeros. False when a read failed because the copy is being
  // cancelled (a vanished disk fails every read).
  bool ReadChunk(const FileExtent& extent, uint64_t offset, size_t length, size_t needed);
  // Reads the failed piece of `n` bytes at `at` in the chunk unit by unit;
  // false as ReadChunk.
  bool SalvagePiece(const FileExtent& extent, uint64_t offset, uint64_t at, size_t n, size_t needed);
  // Zeros `n` bytes at `at` in the chunk, logs them and counts what the file
  // needed of them.
  void MarkUnreadable(const FileExtent& extent, uint64_t offset, uint64_t at, size_t n, size_t needed);
  void ReportProgress(uint64_t bytes);

  CAbstractFileSystem& fs_;
  CAbstractFile& file_;
  CScannerRezult* result_;
  platform::File& target_;
  ExtentReader reader_;
  const FileApiReader* api_;             // set when the bytes come through the file system
  std::vector<FileExtent>* unreadable_;  // the caller's list of zero-filled pieces, or null
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  uint64_t chunks_ = 0;
  uint64_t statusBytes_ = 0;
  uint64_t unreadableBytes_ = 0;
  uint64_t missingBytes_ = 0;   // of extents whose place is unknown: left as zeros
  FileExtent firstUnreadable_;  // unit address and count of the first piece written as zeros
  uint64_t fileEnd_ = 0;        // bytes the target holds: holes are skipped, not written
  uint64_t placedEnd_ = 0;      // the end of the last data or hole placed in the target
  std::string writeError_;
  std::string failedRead_;  // "block: ... count: ..." of the read that failed at a cancel
  // The bytes a recorded content check covers, gathered as they are copied.
  std::optional<ContentCheckBuilder> contentCheck_;
  // The file's first-block check, compared before the bytes it covers are written.
  FirstBlockComparison firstBlock_;
  // The content check the scan took of a carved file, compared once every
  // byte it covers was copied.
  std::optional<CarvedCheckHasher> carvedCheck_;
  size_t chunkUnreadableFrom_ = SIZE_MAX;  // where the chunk being read first had zeros put in
};

bool FileCopy::CancelRequested() const {
  if (fs_.cancelRequested.load()) return true;
  // The window whose dialog runs this copy; a copy outside a dialog has
  // only the file system's request.
  const UPWorkerContext* context = CurrentProgressContext();
  return context && context->frame && context->frame->recoveryCancelRequested.load();
}

bool FileCopy::WaitWhilePaused() const {
  while (result_ && result_->paused.load()) {
    std::this_thread::sleep_for(kPauseStep);
    UPWorkerContext* context = CurrentProgressContext();
    // A paused copy must still end when the dialog is cancelled: nothing else
    // could stop this thread.
    if (CancelRequested() || (context && context->IsTerminating())) return false;
  }
  return true;
}

bool FileCopy::ReadChunk(const FileExtent& extent, uint64_t offset, size_t length, size_t needed) {
  if (ReadSource(extent, offset, buffer_.data(), length, needed)) return true;
  const uint64_t unit = UnitBytes();
  const uint64_t piece = api_                                ? api_->RetryBytes()
                         : unit <= kChunkBytes / kRetryUnits ? unit * kRetryUnits
                                                             : length;
  for (uint64_t at = 0; at < length; at += piece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, length - at));
    if (length > piece && ReadSource(extent, offset + at, buffer_.data() + at, n, NeedOf(at, n, needed))) continue;
    if (!SalvagePiece(extent, offset, at, n, needed)) return false;
  }
  return true;
}

bool FileCopy::SalvagePiece(const FileExtent& extent, uint64_t offset, uint64_t at, size_t n, size_t needed) {
  // A bad sector fails the whole read around it: read the piece unit by unit
  // so that only the units that fail are lost, as long as the time bound
  // allows (a failing disk can take seconds per read); what the bound leaves
  // unread is lost with the units that failed.
  const uint64_t unit = UnitBytes();
  const uint64_t step = api_ ? n : std::min<uint64_t>(unit, n);
  const auto deadline = std::chrono::steady_clock::now() + fs_.retryBudget;
  uint64_t lostFrom = 0, lostBytes = 0;  // the run of failed units not yet reported
  auto reportLost = [&] {
    if (lostBytes > 0) MarkUnreadable(extent, offset, lostFrom, static_cast<size_t>(lostBytes), needed);
    lostBytes = 0;
  };
  for (uint64_t sub = 0; sub < n; sub += step) {
    const size_t m = static_cast<size_t>(std::min<uint64_t>(step, n - sub));
    // One step is the piece that already failed: nothing to learn by reading it again.
    const bool read = step < n && std::chrono::steady_clock::now() < deadline &&
                      ReadSource(extent, offset + at + sub, buffer_.data() + at + sub, m, NeedOf(at + sub, m, needed));
    if (read) {
      reportLost();
      continue;
    }
    if (CancelRequested()) {
      failedRead_ = "block: " + std::to_string(extent.start + (offset + at + sub) / unit) +
                    " count: " + std::to_string((m + unit - 1) / unit);
      return false;
    }
    if (lostBytes == 0) lostFrom = at + sub;
    lostBytes += m;
  }
  reportLost();
  return true;
}

void FileCopy::MarkUnreadable(const FileExtent& extent, uint64_t offset, uint64_t at, size_t n,
                              size_t needed) {
  const uint64_t unit = UnitBytes();
  const uint64_t block = extent.start + (offset + at) / unit;
  const uint64_t count = (n + unit - 1) / unit;
  if (api_)
    writeProgramRecord__log(stderr, "Read data error, file byte: %llu count: %llu; trying skip it...",
                            static_cast<unsigned long long>(block), static_cast<unsigned long long>(count));
  else
    writeProgramRecord__log(stderr, "Read data error, block: %llu count: %llu; trying skip it...",
                            static_cast<unsigned long long>(block), static_cast<unsigned long long>(count));
  std::memset(buffer_.data() + at, 0, n);
  chunkUnreadableFrom_ = std::min<size_t>(chunkUnreadableFrom_, at);
  if (at < needed) {
    if (unreadableBytes_ == 0) firstUnreadable_ = {block, count};
    unreadableBytes_ += std::min<uint64_t>(n, needed - at);
    if (unreadable_) unreadable_->push_back({block, count});
  }
}

void FileCopy::ReportProgress(uint64_t bytes) {
  UPWorkerContext* context = CurrentProgressContext();
  if (!result_) {
    if (context && file_.size != 0) context->SetProgress(static_cast<int>(written_ * 100 / file_.size));
    return;
  }
  result_->currentFileDone += bytes;
  result_->bytesRecovered += bytes;
  if (!context) return;
  if (chunks_ == 0 || statusBytes_ >= kStatusEveryBytes) {
    statusBytes_ = 0;
    context->SetText(RecoveryStatusText(*result_));
  }
  statusBytes_ += bytes;
  context->SetProgress(RecoveryPercent(*result_));
}

// True when `next` continues `run` on the device (or both are holes), so
// that both read as one: FAT chains come listed cluster by cluster.
bool Continues(const FileExtent& run, const FileExtent& next) {
  uint64_t end = 0, length = 0;
  if (__builtin_add_overflow(run.length, next.length, &length)) return false;
  if (HasNoPlace(run)) return next.start == run.start;
  return !__builtin_add_overflow(run.start, run.length, &end) && next.start == end;
}

CopyEnd FileCopy::Run() {
  // One run over the file's data, as the library gives it.
  if (api_) return CopyExtent({0, file_.size});
  const std::vector<FileExtent>& extents = file_.place->extents;
  for (size_t i = 0; i < extents.size() && written_ < file_.size;) {
    FileExtent run = extents[i++];
    while (i < extents.size() && Continues(run, extents[i])) run.length += extents[i++].length;
    const CopyEnd end = CopyExtent(run);
    if (end != CopyEnd::kDone) return end;
  }
  if (carvedCheck_ && carvedCheck_->Complete() && carvedCheck_->Value() != file_.contentCheck) {
    // Nothing of another file's bytes is left behind under this one's name.
    (void)target_.Truncate(0);
    return CopyEnd::kCarvedContentDiffers;
  }
  // A hole at the end was skipped: the target still needs its length. Data
  // missing at the end is not padded: the target ends with what was found.
  if (fileEnd_ < placedEnd_) {
    platform::IoStatus status = target_.Truncate(placedEnd_);
    if (!status.ok()) {
      writeError_ = std::strerror(status.error());
      return CopyEnd::kWriteFailed;
    }
  }
  return CopyEnd::kDone;
}

CopyEnd FileCopy::CopyExtent(const FileExtent& extent) {
  const uint64_t unit = UnitBytes();
  // Whole units per chunk while a unit fits; a larger unit is read in parts.
  const uint64_t chunkBytes = unit <= kChunkBytes ? kChunkBytes / unit * unit : kChunkBytes;
  const uint64_t extentBytes = ExtentBytes(extent);
  for (uint64_t offset = 0; offset < extentBytes && written_ < file_.size;) {
    if (fs_.cancelRequested.load()) return CopyEnd::kCancelled;
    if (!WaitWhilePaused()) return CopyEnd::kCancelled;
    UPWorkerContext* context = CurrentProgressContext();
    if (context && context->IsTerminating()) {
      if (context->frame) context->frame->recoveryCancelRequested = 1;
      return CopyEnd::kCancelled;
    }
    if (CancelRequested()) return CopyEnd::kCancelled;

    const uint64_t needed = file_.size - written_;
    // Read whole units up to what the file still needs; never past the extent.
    const uint64_t neededUnits =
        needed > UINT64_MAX - (unit - 1) ? UINT64_MAX : (needed + unit - 1) / unit * unit;
    // Missing data costs no reading: it is passed over at once.
    const uint64_t most = extent.start == kMissingStart ? UINT64_MAX : chunkBytes;
    const size_t length = static_cast<size_t>(std::min({most, extentBytes - offset, neededUnits}));
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(length, needed));
    if (extent.start == kMissingStart) {
      missingBytes_ += keep;
      firstBlock_.Add(written_, nullptr, keep);
      if (carvedCheck_) carvedCheck_->Lose(written_, keep);
    } else if (extent.start == kHoleStart) {
      if (contentCheck_) contentCheck_->Add(written_, nullptr, keep);
      firstBlock_.Add(written_, nullptr, keep);
      if (carvedCheck_) carvedCheck_->Add(written_, nullptr, keep);
    } else {
      if (buffer_.size() < length) buffer_.resize(length);
      chunkUnreadableFrom_ = SIZE_MAX;
      if (!ReadChunk(extent, offset, length, keep)) return CopyEnd::kReadFailedWhileCancelled;
      if (firstBlock_.Pending()) {
        // Zeros put in for unreadable bytes tell nothing about the disk.
        const size_t read = std::min(keep, chunkUnreadableFrom_);
        firstBlock_.Add(written_, buffer_.data(), read);
        firstBlock_.Add(written_ + read, nullptr, keep - read);
        if (firstBlock_.Differs()) return CopyEnd::kFirstBlockDiffers;
      }
      if (carvedCheck_) {
        const size_t read = std::min(keep, chunkUnreadableFrom_);
        carvedCheck_->Add(written_, buffer_.data(), read);
        carvedCheck_->Lose(written_ + read, keep - read);
      }
      if (contentCheck_) contentCheck_->Add(written_, buffer_.data(), keep);
      platform::IoStatus status = target_.WriteAt(written_, buffer_.data(), keep);
      if (!status.ok()) {
        writeError_ = std::strerror(status.error());
        return CopyEnd::kWriteFailed;
      }
      fileEnd_ = written_ + keep;
    }
    if (extent.start != kMissingStart) placedEnd_ = written_ + keep;
    written_ += keep;
    offset += length;
    ReportProgress(keep);
    ++chunks_;
  }
  return CopyEnd::kDone;
}

// Whether the copy holds the bytes the protection service recorded for the
// file, as far as its content check tells. A file whose copy holds others is
// marked overwritten. A copy already short of bytes (unreadable, not
// located) says so by itself and is not compared.
enum class CopiedContent { kNotRecorded, kNotCompared, kCheckNotMade, kVerified, kUnverified, kDiffers };
CopiedContent CompareCopiedContent(const FileCopy& copy, CAbstractFile& file) {
  if (file.Group() != FoundFileGroup::Pellisk) return CopiedContent::kNotRecorded;
  const std::optional<KindedContentCheck> recorded = RecordedContentCheck(file);
  if (!recorded) return CopiedContent::kUnverified;
  if (copy.UnreadableBytes() > 0 || copy.LocatedBytes() < file.size) return CopiedContent::kNotCompared;
  const std::optional<uint64_t> copied = copy.CopiedContentCheck();
  // Not every covered byte passed through the copy: nothing is told either way.
  if (!copied) return CopiedContent::kCheckNotMade;
  if (*copied == recorded->value) return CopiedContent::kVerified;
  file.condition = ConditionOverwritten;
  return CopiedContent::kDiffers;
}

// Why a copy that ran to its end is still not the whole file, or not known
// to be; empty when it is. `result`: the scan the file was found by, or null.
std::u16string IncompleteCopyText(const FileCopy& copy, CAbstractFile& file, const CScannerRezult* result) {
  const uint64_t size = file.size;
  std::u16string reasons;
  const bool overwrittenBefore = file.condition == ConditionOverwritten;
  const CopiedContent content = CompareCopiedContent(copy, file);
  if (content == CopiedContent::kDiffers)
    reasons = kContentDiffersText;
  else if (overwrittenBefore && copy.LocatedBytes() == 0)
    // Nothing was copied: the scan left the taken blocks out.
    reasons = u"the file's blocks were taken by other data after it was deleted";
  else if (overwrittenBefore)
    // The scan found its blocks taken since the deletion: what was copied is
    // at best part of the file.
    reasons =
        u"the file's blocks were taken by other data after it was deleted; the copy holds what they hold now";
  else if (content == CopiedContent::kUnverified)
    reasons = kContentUnverifiedText;
  else if (content == CopiedContent::kCheckNotMade)
    reasons = kContentNotComparedText;
  else if (IsUncheckedCarvedFile(file))
    reasons = kCarvedUnverifiedText;
  else if (result && !result->diskChangedSinceScan.empty() && file.size > 0 && !HasCheckOfItsOwn(file))
    reasons = kChangedDiskUnverifiedText;
  if (!reasons.empty() && copy.UnreadableBytes() > 0) reasons += u"; ";
  if (copy.UnreadableBytes() > 0 && copy.ThroughFileSystem())
    reasons += FormatString(
        u"the file system could not give back %llu byte(s) of the file's data (the first at byte %llu), "
        u"written as zeros",
        copy.UnreadableBytes(), copy.FirstUnreadable().start);
  else if (copy.UnreadableBytes() > 0)
    reasons +=
        FormatString(u"Read data error, block: %llu count: %llu; %llu unreadable byte(s) written as zeros",
                     copy.FirstUnreadable().start, copy.FirstUnreadable().length, copy.UnreadableBytes());
  if (copy.LocatedBytes() < size) {
    if (!reasons.empty()) reasons += u"; ";
    reasons += FormatString(u"only %llu of %llu bytes could be located", copy.LocatedBytes(), size);
  }
  return reasons.empty() ? reasons : RecoveryErrorText(reasons);
}

}  // namespace

bool CAbstractFileSystem::RecoverFile(CAbstractFile* file, const std::string& target, CScannerRezult* result,
                                      ExistingTarget existing) {
  if (!file) return false;
  if (target.empty()) {
    file->errorText = RecoveryErrorText(u"no target file");
    return false;
  }
  platform::FileSystem& files = *targetFiles_;
  if (existing == ExistingTarget::kReplace && files.Exists(target)) {
    platform::IoStatus removed = files.Remove(target);
    if (!removed.ok()) {
      file->errorText = RecoveryErrorText(Utf8ToUtf16(std::strerror(removed.error())));
      return false;
    }
  }
  platform::WriteOptions options;
  options.exclusive = true;  // whatever appeared at the name since is not ours
  options.no_follow = true;  // nor is a link someone planted there
  std::unique_ptr<platform::File> output;
  platform::IoStatus opened = files.OpenForWriting(target, options, &output);
  if (!opened.ok()) {
    file->errorText = RecoveryErrorText(Utf8ToUtf16(std::strerror(opened.error())));
    return false;
  }
  return RecoverFile(file, *output, result);
}

bool CAbstractFileSystem::RecoverFile(CAbstractFile* file, platform::File& output, CScannerRezult* result,
                                      std::vector<FileExtent>* unreadable) {
  if (!file) return false;
  std::unique_ptr<FileApiReader> api;
  if (ReadsThroughFileSystem(*file) && file->size > 0) {
    std::string why;
    api = FileApiReader::Open(*this, *file, &why);
    if (!api) {
      file->errorText = RecoveryErrorText(Utf8ToUtf16(why));
      return false;
    }
  } else if (!file->place || file->place->extents.empty()) {
    // An empty file is copied whole by creating it; any other file without
    // a known place has nothing that could be copied.
    if (file->size == 0) return true;
    file->errorText = RecoveryErrorText(u"the location of the file's data is unknown");
    return false;
  }

  if (result) {
    result->currentFileDone = 0;
    result->currentFileSize = file->size;
    result->currentFileItem = file->treeItem;
  } else if (UPWorkerContext* context = CurrentProgressContext()) {
    context->SetProgress(0);
  }

  FileCopy copy(*this, *file, result, output, unreadable, api.get());
  switch (copy.Run()) {
    case CopyEnd::kDone:
      file->errorText = IncompleteCopyText(copy, *file, result);
      return true;
    case CopyEnd::kCancelled:
      file->errorText = CanceledByUserText();
      return false;
    case CopyEnd::kReadFailedWhileCancelled:
      file->errorText = RecoveryErrorText(Utf8ToUtf16("Read data error, " + copy.FailedRead()));
      return false;
    case CopyEnd::kWriteFailed:
      writeProgramRecord__log(stderr, "write error: %.255s", copy.WriteError().c_str());
      file->errorText = RecoveryErrorText(Utf8ToUtf16("write error: " + copy.WriteError()));
      return false;
    case CopyEnd::kFirstBlockDiffers:
      writeProgramRecord__log(stderr, "%s: the disk holds other bytes at its start than when it was found",
                              Utf16ToUtf8(file->GetPath()).c_str());
      file->errorText = RecoveryErrorText(kFirstBlockDiffersText);
      return false;
    case CopyEnd::kCarvedContentDiffers:
      writeProgramRecord__log(stderr, "%s: the disk holds other bytes in it than when it was found",
                              Utf16ToUtf8(file->GetPath()).c_str());
      file->errorText = RecoveryErrorText(kFirstBlockDiffersText);
      return false;
  }
  return false;
}

}  // namespace qx
