#include "storage/fsscan/ui_callbacks.h"

#include <cstdio>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "session/main_frame_state.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {

namespace {

constexpr uint32_t kTextWalkCount = 10590;          // "Quick scan: %s, %s file chunks scanned"
constexpr uint32_t kTextFreeSpaceProgress = 10919;  // "Building freespace map %.2f%% done."

}  // namespace

UiCallback UiShowWalkCount(uint64_t count) {
  return [count](MainFrameState& frame) {
    frame.statusText = FormatString(LoadUiString(kTextWalkCount), frame.SelectedPartitionName(),
                                    AsciiToUtf16(std::to_string(count)));
  };
}

UiCallback UiAppendFoundBatch(std::shared_ptr<WalkBatch> batch) {
  return [batch = std::move(batch)](MainFrameState& frame) {
    CScannerRezult* result = frame.CurrentResult();
    if (!result || !batch) return;  // the batch frees its files
    std::vector<CAbstractFile*> shown;
    shown.reserve(batch->files.size());
    for (const auto& file : batch->files) shown.push_back(file.get());
    // Under the result's lock; clears its saved flag. The batch keeps its
    // emptied storage, for its walk.
    result->MoveFilesFrom(batch->files);
    frame.AddFoundFilesToList(shown);
  };
}

UiCallback UiAppendFoundBatch(std::unique_ptr<WalkBatch> batch) {
  return UiAppendFoundBatch(std::shared_ptr<WalkBatch>(std::move(batch)));
}

UiCallback UiBeginFreeSpaceMap(uint64_t blockCount) {
  return [blockCount](MainFrameState& frame) {
    frame.busy = 0;
    frame.progressTotal = blockCount;
    frame.progressPos = 0;
    frame.statusText.clear();
    frame.secondStatusText.clear();
    frame.SetUiMode(kModeRefresh);
  };
}

UiCallback UiShowFreeSpaceProgress(uint64_t blocksDone) {
  return [blocksDone](MainFrameState& frame) {
    frame.progressPos = blocksDone;
    uint64_t total = frame.progressTotal.load();
    // No total yet: show 0 rather than divide by it.
    double percent = total ? static_cast<double>(blocksDone) * 100.0 / static_cast<double>(total) : 0.0;
    frame.statusText = FormatString(LoadUiString(kTextFreeSpaceProgress), percent);
    frame.SetUiMode(kModeRefresh);
  };
}

}  // namespace qx
