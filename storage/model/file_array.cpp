/*
 * Stores and loads the found-file array and reports progress along the way. The nullable and the
 * always-present forms share one layout and one element loop, and differ only in how they treat an
 * absent array. The presence byte is read by the callers, so LoadPresentArray starts at the count.
 */
#include "storage/model/file_array.h"

#include <cstdint>

#include "session/progress_context.h"
#include "storage/archive/archive.h"

namespace qx {
namespace {

constexpr size_t kProgressEvery = 500;
// The smallest CAbstractFile form: two presence bytes, two empty narrow
// strings, an empty wide string (4 bytes), five flag bytes, the size and the
// older 4-byte time.
constexpr uint64_t kMinimumFileBytes = 1 + 1 + 1 + 1 + 4 + 5 + 8 + 4;

void ReportStart() {
  if (UPWorkerContext* context = CurrentProgressContext()) context->SetProgress(0);
}

void ReportAfter(size_t index, size_t count) {
  // The callers' loops run only for a non-zero count, so the division holds. Of 2000 files,
  // indexes 0, 500, 1000 and 1500 report 0, 25, 50 and 75; 100 is not reported here.
  if (index % kProgressEvery != 0) return;
  if (UPWorkerContext* context = CurrentProgressContext())
    context->SetProgress(static_cast<int>(static_cast<uint64_t>(index) * 100 / count));
}

FileArray LoadPresentArray(Archive& ar) {
  int32_t count = ar.ReadI32();
  if (count < 0) throw ArchiveError("negative found-file count");
  // The smallest form is 25 bytes, so a count of 1000 stands for at least 25,000 bytes; this is
  // put to the archive before memory is reserved.
  ar.RequireItems(static_cast<uint64_t>(count), kMinimumFileBytes, "found-file");
  FileArray files;
  files.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto file = std::make_unique<CAbstractFile>();
    file->Serialize(ar);
    files.push_back(std::move(file));
    ReportAfter(static_cast<size_t>(i), static_cast<size_t>(count));
  }
  return files;
}

}  // namespace

void StoreFileArray(Archive& ar, const FileArray& files) {
  ReportStart();
  // Checked before the first write, so a refused array leaves nothing in the archive.
  if (files.size() > INT32_MAX) throw ArchiveError("too many found files for the saved-scan format");
  ar.WriteU8(0);
  ar.WriteI32(static_cast<int32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    files[i]->Serialize(ar);
    ReportAfter(i, files.size());
  }
}

FileArray LoadFileArray(Archive& ar) {
  ReportStart();
  if (ar.ReadU8() != 0) throw ArchiveError("the found-file array is missing");
  return LoadPresentArray(ar);
}

void SerializeFileArray(Archive& ar, std::unique_ptr<FileArray>& array) {
  if (ar.IsStoring()) {
    if (!array) {
      ReportStart();
      ar.WriteU8(1);
      return;
    }
    StoreFileArray(ar, *array);
    return;
  }
  ReportStart();
  if (ar.ReadU8() != 0) {
    array.reset();
    return;
  }
  // The old array is replaced only after the new one has loaded whole; a throw keeps it.
  array = std::make_unique<FileArray>(LoadPresentArray(ar));
}

}  // namespace qx
