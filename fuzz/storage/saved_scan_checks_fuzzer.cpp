// libFuzzer target: the found files' checks (both forms) as the saved-scan
// reader meets them after the scan's last field. The input's first byte
// gives how many files the scan holds (1 to 8), the next ones their sizes
// (in 512-byte steps, and 100 bytes more for odd ones); the rest follows that scan's form,
// where the disk sample and the checks go, before the trailer. A scan that
// loads carries only checks that fit its files (no more bytes than the bound
// or the file's size); its save, in the current form, loads to the same
// checks and saves to the same bytes; and a recovery's comparisons of each
// checked file, fed the input's bytes in pieces of the input's sizes (with
// gaps and lost pieces), end in one answer and read only what they are given.
//
// Seeds: saved_scan_checks_seeds/ (a sample and checks of two of three files,
// checks alone, a check of a file smaller than a block, in the earlier form;
// checks with content checks, one of them alone, in the current form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "storage/model/carved_content_check.h"
#include "storage/model/first_block_check.h"
#include "storage/model/saved_scan.h"

namespace {

constexpr uint8_t kTrailer[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00};

std::vector<uint8_t> ScanForm(const uint8_t*& data, size_t& size) {
  qx::CScannerRezult result;
  result.kind = qx::ScanKindDeep;
  const size_t files = size > 0 ? 1 + data[0] % 8 : 1;
  if (size > 0) ++data, --size;
  for (size_t i = 0; i < files; ++i) {
    auto file = std::make_unique<qx::CAbstractFile>();
    file->SetPath(u"\\Pictures\\jpg\\f.jpg");
    file->size = size > 0 ? static_cast<uint64_t>(data[0] >> 1) * 512 + (data[0] & 1 ? 100 : 0) : 5000;
    if (size > 0) ++data, --size;
    result.AppendFile(std::move(file));
  }
  std::vector<uint8_t> form = qx::SaveObjectToBytes(result);
  form.resize(form.size() - sizeof kTrailer);
  return form;
}

void Compare(const qx::CAbstractFile& file, const uint8_t* data, size_t size) {
  qx::FirstBlockComparison comparison(file);
  uint64_t offset = 0;
  size_t at = 0;
  while (comparison.Pending() && at < size) {
    const size_t piece = 1 + data[at] % 64;
    const size_t n = piece < size - at ? piece : size - at;
    // Now and then a piece not read or a gap: the comparison must give up, not guess.
    comparison.Add(offset, data[at] % 7 == 0 ? nullptr : data + at, n);
    offset += n + (data[at] % 11 == 0 ? 1 : 0);
    at += n;
  }
  // Every byte it covers was given (or it gave up): it has its answer.
  if (comparison.Pending() && offset >= file.firstBlockBytes) std::abort();

  if (!file.contentCheckTaken) return;
  qx::CarvedCheckHasher content(file.size);
  offset = 0;
  at = 0;
  while (offset < file.size && at < size) {
    const size_t piece = 1 + data[at] % 251;
    const size_t n = piece < size - at ? piece : size - at;
    if (data[at] % 13 == 0)
      content.Lose(offset, n);
    else
      content.Add(offset, data[at] % 5 == 0 ? nullptr : data + at, n);
    offset += n + (data[at] % 17 == 0 ? 1 : 0);
    at += n;
  }
  // Complete only when every covered byte came in order, none lost.
  if (content.Complete() && !content.ranges().empty() && offset < content.ranges().back().end) std::abort();
  (void)content.Value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = ScanForm(data, size);
  bytes.insert(bytes.end(), data, data + size);
  bytes.insert(bytes.end(), kTrailer, kTrailer + sizeof kTrailer);
  qx::SavedScanLoad load = qx::LoadSavedScanFromBytes(bytes);
  if (!load.result) {
    if (load.error.empty()) std::abort();
    return 0;
  }
  for (const auto& file : load.result->files) {
    if (file->firstBlockBytes > qx::kMaxFirstBlockCheckBytes || file->firstBlockBytes > file->size) std::abort();
    Compare(*file, data, size);
  }
  const std::vector<uint8_t> saved = qx::SaveObjectToBytes(*load.result);
  qx::SavedScanLoad again = qx::LoadSavedScanFromBytes(saved);
  if (!again.result || again.result->files.size() != load.result->files.size()) std::abort();
  for (size_t i = 0; i < load.result->files.size(); ++i) {
    const qx::CAbstractFile& before = *load.result->files[i];
    const qx::CAbstractFile& after = *again.result->files[i];
    if (after.firstBlockBytes != before.firstBlockBytes || after.firstBlockHash != before.firstBlockHash ||
        after.contentCheckTaken != before.contentCheckTaken || after.contentCheck != before.contentCheck)
      std::abort();
  }
  if (qx::SaveObjectToBytes(*again.result) != saved) std::abort();
  return 0;
}
