/*
 * Builds the callbacks through which scan workers change the main window's state: each function
 * captures its arguments and returns a lambda that touches the frame only when it runs. Begin
 * notices set the status and a UI mode, progress notices store the position and repaint when it or
 * the text has changed enough, and the finish and abort notices clear the result's scanning flag
 * before they pick the next mode. Progress fields stay in the frame between callbacks, so a begin
 * notice must run before the progress notices that count against its total.
 */
#include "scancontrol/scan/scan_notices.h"

#include <cmath>

#include "common/text/ui_strings.h"
#include "session/main_frame_state.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"

namespace qx {

namespace {

// The second line is emptied as well, or the times of an earlier deep scan would stay under the
// new status.
void SetStatus(MainFrameState& frame, uint32_t textId) {
  frame.busy = 1;
  frame.statusText = LoadUiString(textId);
  frame.secondStatusText.clear();
}

// The partition's name in the notices: the disk's name for the whole disk,
// which the selection already carries.
const std::u16string& PartitionName(MainFrameState& frame) { return frame.SelectedPartitionName(); }

void ClearScanning(MainFrameState& frame) {
  if (CScannerRezult* result = frame.CurrentResult()) result->scanning = 0;
}

// A finish notice outside the all-methods sequence: an empty result after a
// scan that was not stopped ends the session.
void FinishStandaloneScan(MainFrameState& frame, bool showNoFiles) {
  ClearScanning(frame);
  CScannerRezult* result = frame.CurrentResult();
  // A stopped scan keeps its session even when it found nothing, and a missing result also falls
  // through to the plain refresh below.
  if (!frame.stopRequested.load() && result && result->FileCount() == 0) {
    if (showNoFiles)
      frame.ShowMessageNotice(LoadUiString(kTextNoFilesTitle), LoadUiString(kTextNoDeletedFiles));
    // `result` must not be used after this call, since ending the session frees it.
    frame.EndSession();
    frame.SetUiMode(kModeNoDrive);
    return;
  }
  frame.statusText.clear();
  frame.SetUiMode(kModeRefresh);
}

}  // namespace

UiCallback UiBeginAllMethods() {
  return [](MainFrameState& frame) {
    SetStatus(frame, kTextGettingReady);
    frame.SetUiMode(kModeResults);
  };
}

UiCallback UiFinishAllMethods() {
  return [](MainFrameState& frame) {
    ClearScanning(frame);
    frame.SetUiMode(kModeRefresh);
  };
}

UiCallback UiAbortAllMethods() {
  return [](MainFrameState& frame) {
    ClearScanning(frame);
    frame.SetUiMode(kModeNoDrive);
  };
}

UiCallback UiBeginQuickScan() {
  return [](MainFrameState& frame) {
    SetStatus(frame, kTextGettingReady);
    frame.SetUiMode(kModeRefresh);
    frame.PumpPendingMessage();
  };
}

UiCallback UiShowQuickScanStatus() {
  return [](MainFrameState& frame) {
    frame.busy = 1;
    // The count is the fixed text "0", not a value read from the result.
    frame.statusText = FormatString(LoadUiString(kTextQuickScanCount), PartitionName(frame), u"0");
    frame.Refresh();
  };
}

UiCallback UiFinishQuickScan() {
  return [](MainFrameState& frame) { FinishStandaloneScan(frame, /*showNoFiles=*/true); };
}

UiCallback UiBeginProtectedDataLoad() {
  return [](MainFrameState& frame) {
    SetStatus(frame, kTextLoadingProtected);
    frame.SetUiMode(kModeRefresh);
  };
}

UiCallback UiFinishProtectedDataLoad() {
  return [](MainFrameState& frame) { FinishStandaloneScan(frame, /*showNoFiles=*/false); };
}

UiCallback UiBeginPartitionSearch() {
  return [](MainFrameState& frame) {
    SetStatus(frame, kTextSearchingPartitions);
    // With a total of 100, UiSetProgressPercent can store its percentage directly as the position.
    frame.progressTotal = 100;
    frame.progressPos = 0;
    frame.SetUiMode(kModeRefresh);
  };
}

UiCallback UiSetProgressPercent(int32_t percent) {
  return [percent](MainFrameState& frame) {
    // An unchanged percentage costs no repaint. A first 0 after UiBeginPartitionSearch also
    // returns here, so busy stays 1 until a different value arrives.
    if (frame.progressPos.load() == static_cast<uint64_t>(percent)) return;
    frame.busy = 0;
    frame.progressPos = static_cast<uint64_t>(percent);
    frame.Refresh();
  };
}

UiCallback UiRefreshDriveList() {
  return [](MainFrameState& frame) { frame.RefreshDriveList(); };
}

UiCallback UiEndScanSession(std::function<void(MainFrameState&)> autoSave) {
  return [autoSave = std::move(autoSave)](MainFrameState& frame) {
    CScannerRezult* result = frame.CurrentResult();
    // An empty `autoSave` must not be called, as std::function would throw. The save precedes the
    // mode change, while the result checked here is still current.
    if (autoSave && result && !result->saved.load() && result->FileCount() > 0) autoSave(frame);
    frame.SetUiMode(kModeNoDrive);
  };
}

// The batch holds plain pointers to files the result owns, so the callback relies on that result
// still existing when it runs.
UiCallback UiAddFoundFiles(FoundBatchStorage batch) {
  // Destroying the callback, run or dropped, hands the storage back to the
  // worker that filled it.
  return [batch = std::move(batch)](MainFrameState& frame) { frame.AddFoundFilesToList(batch.files); };
}

UiCallback UiRefreshMode() {
  return [](MainFrameState& frame) { frame.SetUiMode(kModeRefresh); };
}

UiCallback UiTrayNotice(uint32_t titleId, std::u16string text) {
  return [titleId, text = std::move(text)](MainFrameState& frame) {
    frame.ShowTrayNotice(LoadUiString(titleId), text);
  };
}

// `startTime` must come from the same clock as the `now` later given to UiShowDeepScanProgress,
// which subtracts one from the other.
UiCallback UiBeginDeepScan(uint64_t totalBytes, double startTime) {
  return [totalBytes, startTime](MainFrameState& frame) {
    frame.progressTotal = totalBytes;
    frame.progressPos = 0;
    frame.busy = 0;
    frame.scanStartTime = startTime;
    frame.statusText = LoadUiString(kTextDeepScanningVolume) + u" " + PartitionName(frame);
    frame.SetUiMode(kModeRefresh);
  };
}

std::u16string DurationText(double seconds, const char16_t* prefix) {
  // Written as a negated comparison so that NaN also ends here, along with negative values and
  // exactly 60. The prefix is left out in this case.
  if (!(seconds > 60)) return u"<1m";
  // The cap keeps a huge or infinite estimate within long long, where the conversion would
  // otherwise be undefined.
  const long long whole = static_cast<long long>(std::min(seconds, 9.0e18));
  // Seconds are cut off, not rounded: 3725 gives 3725 / 3600 = 1 and 62 % 60 = 2, so "1h02m".
  return FormatString(std::u16string(prefix) + u"%lldh%02lldm", whole / 3600, (whole / 60) % 60);
}

std::u16string DeepScanProgressText(double elapsedSeconds, uint64_t position, uint64_t total) {
  double remaining = 0;
  // Assumes the rest goes at the average speed so far: 25 of 100 bytes in 120 s leaves 75 * 120 /
  // 25 = 360 s, shown as "~0h06m". At position 0 or at the end, remaining stays 0, which avoids a
  // division by zero and an unsigned wrap.
  if (position > 0 && total > position)
    remaining = static_cast<double>(total - position) * elapsedSeconds / static_cast<double>(position);
  return FormatString(LoadUiString(10187), DurationText(elapsedSeconds), DurationText(remaining, u"~")) +
         FormatString(LoadUiString(10390), position / 512, total / 512) + u" ";
}

UiCallback UiShowDeepScanProgress(uint64_t bytesScanned, std::function<double()> now) {
  return [bytesScanned, now = std::move(now)](MainFrameState& frame) {
    frame.progressPos = bytesScanned;
    const std::u16string before = frame.secondStatusText;
    const uint64_t total = frame.progressTotal.load();
    frame.secondStatusText = DeepScanProgressText(now() - frame.scanStartTime, bytesScanned, total);
    // Repaint when the text changed or the bar moved by about a pixel of a
    // 1000-pixel window.
    const uint64_t drawn = frame.progressDrawn.load();
    // UiBeginDeepScan does not reset progressDrawn, so it may lie ahead of the new position; the
    // difference is taken in whichever direction does not wrap.
    const uint64_t moved = bytesScanned > drawn ? bytesScanned - drawn : drawn - bytesScanned;
    // With a total of 1000000, a move of 999 gives 0 and one of 1000 gives 1. A total of 0 leaves
    // only the text to decide.
    if (frame.secondStatusText != before || (total != 0 && moved * 1000 / total != 0)) {
      // Updated only on a repaint, so moves too small to show add up until they do.
      frame.progressDrawn = bytesScanned;
      frame.Refresh();
    }
  };
}

}  // namespace qx
