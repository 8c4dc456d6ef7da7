/*
 * Gives scan workers their way to the user-interface thread and the result they fill.
 * NewScanResult prepares a result marked as scanning, AppendAndPostFiles hands found files to it
 * and queues a notice that lists them, and both notice functions report false when the frame has
 * no bridge.
 */
#include "scancontrol/scan/worker_support.h"

#include <ctime>

#include "platform/text/text_codec.h"
#include "scancontrol/scan/scan_notices.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

bool SendNotice(MainFrameState& frame, UiCallback callback) {
  UiBridge* bridge = frame.Bridge();
  return bridge != nullptr && bridge->Send(std::move(callback));
}

bool PostNotice(MainFrameState& frame, UiCallback callback) {
  UiBridge* bridge = frame.Bridge();
  return bridge != nullptr && bridge->Post(std::move(callback));
}

std::unique_ptr<CScannerRezult> NewScanResult(CPart& partition, uint32_t kind, uint32_t completed) {
  auto result = std::make_unique<CScannerRezult>();
  // A partition without a disk yields a result with no disk key and no lost-partition offsets.
  if (CDisk* disk = partition.disk) {
    for (CPart* part : disk->Partitions())
      if (part->IsLostPartition()) result->AddLostPartitionOffset(part->fsOffset);
    result->diskKey = Utf8ToUtf16(disk->GetKey());
  }
  result->completed = completed;
  result->scanning = 1;
  result->kind = kind;
  result->fsOffset = partition.fsOffset;
  result->fsSize = partition.size;
  return result;
}

void AppendAndPostFiles(MainFrameState& frame, CScannerRezult& result,
                        std::vector<std::unique_ptr<CAbstractFile>> files) {
  if (files.empty()) return;
  // Storage this worker gets back from the user-interface thread, which
  // never frees it (see FoundBatchStorage).
  FoundBatchStorage batch = TakeFoundBatchStorage();
  batch.files.reserve(files.size());
  // The pointers are collected before the move below gives the files to the result. Appending
  // comes before posting, so the list is never told of a file the result does not own yet; if the
  // post fails, the files stay in the result.
  for (const auto& file : files) batch.files.push_back(file.get());
  result.AppendFiles(std::move(files));
  PostNotice(frame, UiAddFoundFiles(std::move(batch)));
}

std::u16string NoticeName(const CPart& partition) {
  // Compares addresses: only the disk's own wholeDisk object counts, not a partition that merely
  // covers the same range.
  if (partition.disk && partition.disk->wholeDisk.get() == &partition) return partition.disk->friendlyName;
  return partition.GetDisplayName();
}

}  // namespace qx

namespace qx {

double ScanEnvironment::DefaultClock() { return static_cast<double>(std::time(nullptr)); }

}  // namespace qx
