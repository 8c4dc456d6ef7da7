// The notices of the scan workers: each returns a UiCallback that runs on
// the user-interface thread, sent (the worker waits) or posted as the
// worker's algorithm says. A callback owns what it captured; one that is
// never run frees it.
//
// Every notice of a worker is bound to its session (the bridge does it): a
// callback runs only while that session is current, so CurrentResult() in
// it is the result the worker was handed. Results are made and freed only
// by the sessions (scan_session.h), on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/found_batch_storage.h"
#include "session/ui_bridge.h"

namespace qx {

class CAbstractFile;
class CScannerRezult;

// String-table ids of the scan notices.
inline constexpr uint32_t kTextGettingReady = 11067;
inline constexpr uint32_t kTextQuickScanCount = 10590;
inline constexpr uint32_t kTextNoFilesTitle = 10890;
inline constexpr uint32_t kTextNoDeletedFiles = 10320;
inline constexpr uint32_t kTextLoadingProtected = 11187;
inline constexpr uint32_t kTextSearchingPartitions = 10897;
inline constexpr uint32_t kTextQuickScanFinishedTitle = 10883;
inline constexpr uint32_t kTextQuickScanFinished = 10946;
inline constexpr uint32_t kTextSearchFinishedTitle = 10833;
inline constexpr uint32_t kTextSearchFinished = 10767;
inline constexpr uint32_t kTextDeepScanningVolume = 10118;
inline constexpr uint32_t kTextDeepScanFinishedTitle = 10753;
inline constexpr uint32_t kTextDeepScanFinished = 10819;

UiCallback UiBeginAllMethods();
UiCallback UiFinishAllMethods();
UiCallback UiAbortAllMethods();
UiCallback UiBeginQuickScan();
UiCallback UiShowQuickScanStatus();
UiCallback UiFinishQuickScan();
UiCallback UiBeginProtectedDataLoad();
UiCallback UiFinishProtectedDataLoad();
UiCallback UiBeginPartitionSearch();
UiCallback UiSetProgressPercent(int32_t percent);
UiCallback UiRefreshDriveList();
// Ends the session and goes back to the start page; `autoSave` first saves
// a result that holds unsaved files.
UiCallback UiEndScanSession(std::function<void(MainFrameState&)> autoSave);
// Shows files the worker already appended to the current result; the
// batch's storage goes back to the worker that took it.
UiCallback UiAddFoundFiles(FoundBatchStorage batch);
UiCallback UiRefreshMode();
UiCallback UiTrayNotice(uint32_t titleId, std::u16string text);
// Progress total = `totalBytes`, position 0, status "Deep scanning volume
// <partition>", busy cleared; `startTime` becomes the scan start time.
UiCallback UiBeginDeepScan(uint64_t totalBytes, double startTime);
// Progress position = `bytesScanned`; the second status line gives the
// elapsed and remaining time and the block reached; `now` is the clock.
UiCallback UiShowDeepScanProgress(uint64_t bytesScanned, std::function<double()> now);

// "<1m", or "%lldh%02lldm" with `prefix` ("~" for the remaining time)
// once more than a minute.
std::u16string DurationText(double seconds, const char16_t* prefix = u"");
// The deep scan's second status line (text 10187 then 10390 and a blank).
std::u16string DeepScanProgressText(double elapsedSeconds, uint64_t position, uint64_t total);

}  // namespace qx
