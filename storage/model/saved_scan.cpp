#include "common/byte_order.h"
#include "storage/model/saved_scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/error/log_sink.h"
#include "common/thread/end_progress.h"
#include "common/thread/pending_files.h"
#include "platform/file/output_folder.h"
#include "storage/archive/archive.h"

namespace qx {
namespace {

constexpr size_t kTrailerSize = 8;
constexpr size_t kReadBuffer = 64 * 1024;

// Writes at a running offset of an open file.
class ScanFileSink final : public ByteSink {
 public:
  explicit ScanFileSink(platform::File& file) : file_(file) {}
  bool Write(const void* data, size_t size) override {
    platform::IoStatus status = file_.WriteAt(offset_, data, size);
    if (!status.ok()) {
      error_ = status.message();
      return false;
    }
    offset_ += size;
    // A save before the program's end: each chunk written is progress.
    NoteEndProgress();
    return true;
  }
  std::string Error() const override { return error_; }

 private:
  platform::File& file_;
  uint64_t offset_ = 0;
  std::string error_;
};

// Reads [0, limit) of an open file through a buffer. A read error ends the
// data (the archive then reports the end) and is kept for the message.
class FileSource final : public ByteSource {
 public:
  FileSource(platform::File& file, uint64_t limit) : file_(file), limit_(limit) {}
  bool Read(void* data, size_t size) override {
    if (size > Remaining()) return false;
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
      if (bufferPos_ == bufferLen_ && !Fill()) return false;
      size_t take = std::min(size, bufferLen_ - bufferPos_);
      std::memcpy(out, buffer_.data() + bufferPos_, take);
      bufferPos_ += take;
      position_ += take;
      out += take;
      size -= take;
    }
    return true;
  }
  uint64_t Remaining() const override { return limit_ - position_; }
  const std::string& ReadError() const { return error_; }

 private:
  bool Fill() {
    const uint64_t fileOffset = position_;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBuffer, limit_ - fileOffset));
    buffer_.resize(kReadBuffer);
    platform::IoStatus status = platform::ReadExactAt(file_, fileOffset, buffer_.data(), want);
    if (!status.ok()) {
      error_ = status.message();
      return false;
    }
    bufferPos_ = 0;
    bufferLen_ = want;
    return want > 0;
  }

  platform::File& file_;
  uint64_t limit_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  size_t bufferPos_ = 0, bufferLen_ = 0;
  std::string error_;
};

void WriteTrailer(Archive& ar) {
  ar.WriteI32(-1);
  ar.WriteI32(static_cast<int32_t>(kCurrentObjectSchema));
}

struct Trailer {
  bool present = false;
  uint32_t schema = 1;
};

Trailer ParseTrailer(const uint8_t* last8) {
  Trailer trailer;
  if (static_cast<int32_t>(LoadLe32(last8)) == -1) {
    trailer.present = true;
    trailer.schema = LoadLe32(last8 + 4);
  }
  return trailer;
}

// Reads a result from `source` (the bytes before the trailer).
SavedScanLoad LoadFrom(ByteSource& source, const Trailer& trailer) {
  SavedScanLoad load;
  load.schema = trailer.schema;
  if (trailer.schema > kCurrentObjectSchema) {
    load.error = "saved by a newer version of the program (schema " + std::to_string(trailer.schema) + ")";
    return load;
  }
  try {
    Archive ar = Archive::ForLoading(source);
    ar.SetObjectSchema(trailer.schema);
    auto result = std::make_unique<CScannerRezult>();
    result->Serialize(ar);
    if (ar.BytesLeft() != 0)
      throw ArchiveError(std::to_string(ar.BytesLeft()) + " bytes of unknown data after the scan");
    load.result = std::move(result);
  } catch (const ArchiveError& e) {
    load.error = std::string("damaged saved scan: ") + e.what();
  } catch (const std::bad_alloc&) {
    load.error = "not enough memory to load the saved scan";
  }
  return load;
}

}  // namespace

std::vector<uint8_t> SaveObjectToBytes(CAbstract& object) {
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  ar.SetObjectSchema(kCurrentObjectSchema);
  object.Serialize(ar);
  WriteTrailer(ar);
  ar.Flush();
  return sink.Take();
}

bool SaveObjectToFile(CAbstract& object, const std::string& path, std::string* error,
                      platform::FileSystem& fs) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  const std::string name = platform::NameOf(path);
  if (name.empty() || name == "." || name == "..") return fail("cannot save the scan: " + path + " is no file name");
  if (platform::IsPendingName(name))
    return fail("cannot save the scan: " + path + " has the form of a file being written (\".NAME" +
                platform::kPendingSuffix + "\"), which a later image, save or recovery would remove as " +
                "left unfinished");
  std::unique_ptr<platform::OutputFolder> folder;
  platform::IoStatus status = fs.OpenOutputFolder(platform::FolderOf(path), &folder);
  if (!status.ok()) return fail("cannot create the saved scan: " + status.message());
  // Only a regular file is replaced: the rename would put the scan in the
  // place of a device node, a FIFO or a link (not what it points to).
  platform::EntryKind kind = platform::EntryKind::kMissing;
  status = folder->Kind(name, &kind);
  if (!status.ok()) return fail("cannot save the scan: " + status.message());
  if (kind != platform::EntryKind::kMissing && kind != platform::EntryKind::kRegular)
    return fail("cannot save the scan: " + path + " is " +
                (kind == platform::EntryKind::kFolder ? "a folder"
                 : kind == platform::EntryKind::kLink ? "a symbolic link"
                                                      : "a device, FIFO or socket") +
                ", not a regular file; only a regular file is replaced");

  // What killed runs left in the folder goes; those of saves running now
  // are marked and stay.
  std::vector<std::string> removed;
  folder->RemoveAbandoned(platform::IsPendingName, &removed);
  for (const std::string& left : removed)
    writeProgramRecord__log(stderr, "removed %.255s/%.255s, left unfinished by an earlier run",
                            folder->Path().c_str(), left.c_str());

  // A hidden new file next to the target, marked as being written; its name
  // is numbered when taken, so concurrent saves never share one.
  std::unique_ptr<platform::File> file;
  std::string temporary;
  bool marked = false;
  status = platform::CreatePendingFile(*folder, {name}, &file, &temporary, &marked);
  if (!status.ok()) return fail("cannot create the saved scan: " + status.message());
  const std::string temporaryName = platform::NameOf(temporary);
  // Counted until named or removed: an end cut short says what it leaves.
  NotePendingFileMade();

  std::string failure;
  try {
    ScanFileSink sink(*file);
    Archive ar = Archive::ForStoring(sink);
    ar.SetObjectSchema(kCurrentObjectSchema);
    object.Serialize(ar);
    WriteTrailer(ar);
    ar.Flush();
  } catch (const ArchiveError& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = "not enough memory";
  }
  if (!failure.empty()) {
    file.reset();
    // Best effort: the old file at `path` is untouched either way.
    const platform::IoStatus removed = folder->Remove(temporaryName);
    if (removed.ok() || removed.error() == ENOENT) NotePendingFileGone();
    return fail("cannot save the scan: " + failure);
  }
  std::string saved;
  {
    // The file's sync before its name: the kernel writes it out.
    EndWaitOutOfSight sync;
    status = platform::CommitFile(*folder, std::move(file), temporary, name, platform::NameTaken::kReplace,
                                  &saved);
  }
  // Named, or removed by the failed commit (which may have failed to).
  platform::EntryKind left = platform::EntryKind::kMissing;
  if (!saved.empty() || (folder->Kind(temporaryName, &left).ok() && left == platform::EntryKind::kMissing))
    NotePendingFileGone();
  if (!status.ok()) return fail("cannot save the scan: " + status.message());
  return true;
}

SavedScanLoad LoadSavedScanFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTrailerSize) {
    SavedScanLoad load;
    load.error = "not a saved scan: the file is too short";
    return load;
  }
  Trailer trailer = ParseTrailer(bytes.data() + bytes.size() - kTrailerSize);
  MemorySource source(bytes.first(trailer.present ? bytes.size() - kTrailerSize : bytes.size()));
  return LoadFrom(source, trailer);
}

SavedScanLoad LoadSavedScan(const std::string& path, platform::FileSystem& fs) {
  SavedScanLoad load;
  std::unique_ptr<platform::File> file;
  platform::IoStatus status = fs.OpenReadOnly(path, &file);
  uint64_t size = 0;
  if (status.ok()) status = file->Size(&size);
  if (!status.ok()) {
    load.error = "cannot open the saved scan: " + status.message();
    return load;
  }
  if (size < kTrailerSize) {
    load.error = "not a saved scan: the file is too short";
    return load;
  }
  uint8_t last8[kTrailerSize];
  status = platform::ReadExactAt(*file, size - kTrailerSize, last8, kTrailerSize);
  if (!status.ok()) {
    load.error = "cannot read the saved scan: " + status.message();
    return load;
  }
  Trailer trailer = ParseTrailer(last8);
  FileSource source(*file, trailer.present ? size - kTrailerSize : size);
  load = LoadFrom(source, trailer);
  if (!load.result && !source.ReadError().empty())
    load.error = "cannot read the saved scan: " + source.ReadError();
  return load;
}

}  // namespace qx
