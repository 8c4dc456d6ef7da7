// Helpers the scan workers share: delivering notices through the frame's
// bridge (bound to the calling worker's session by the bridge), and the new
// scan result of a partition.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scancontrol/scan/scan_environment.h"
#include "session/ui_bridge.h"
#include "storage/model/abstract_file.h"

namespace qx {

class CPart;
class CScannerRezult;

// Runs `callback` on the user-interface thread and waits; false when it did
// not run (no bridge, or a stop or cancel request made the wait give up).
bool SendNotice(MainFrameState& frame, UiCallback callback);
// Queues `callback`; false (the callback and what it holds freed) when it
// cannot be queued.
bool PostNotice(MainFrameState& frame, UiCallback callback);

// A new result for a scan of `partition`: the lost-partition offsets of its
// disk, its file system's byte offset and size, the disk key.
std::unique_ptr<CScannerRezult> NewScanResult(CPart& partition, uint32_t kind, uint32_t completed);

// Appends `files` to `result` under its lock (clearing `saved`) and posts
// them to the results list in one batch.
void AppendAndPostFiles(MainFrameState& frame, CScannerRezult& result,
                        std::vector<std::unique_ptr<CAbstractFile>> files);

// The partition's name in notices: the disk's name for the whole disk.
std::u16string NoticeName(const CPart& partition);

}  // namespace qx
