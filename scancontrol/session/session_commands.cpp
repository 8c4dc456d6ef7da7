/*
 * Opens a saved scan in the window and picks the newest automatic save for resuming.
 * ResumeLastScan takes the path from FindLastAutomaticSession and hands it to OpenSavedScan, which
 * shows the results only after LoadSession has made one current.
 */
#include "scancontrol/session/session_commands.h"

#include <sys/stat.h>

#include <vector>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/session/data_folder.h"
#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"
#include "storage/model/scanner_rezult.h"

namespace qx {
namespace {

// Strict, so equal times give false: 10 s 5 ns is later than 10 s 3 ns, but not than itself.
bool IsLater(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

LoadSessionOutcome OpenSavedScan(MainFrameState& frame, CDriveRoute& drives, const std::string& path,
                                 std::string* error, OfflineDisk* offline) {
  const LoadSessionOutcome outcome = LoadSession(frame, drives, path, error, offline);
  // kLoaded means a result is current, so the lines below can use it; with any other outcome the
  // file list and mode are not touched here.
  if (outcome != LoadSessionOutcome::kLoaded) return outcome;
  frame.AddFoundFilesToList(frame.CurrentResult()->SnapshotFiles());
  frame.SetUiMode(kModeResults);
  // Over the results it concerns: what the user recovers may hold new data.
  if (const std::string& changed = frame.CurrentResult()->diskChangedSinceScan; !changed.empty())
    frame.ShowMessageNotice(LoadUiString(kTextDiskChangedSinceScanTitle), Utf8ToUtf16(changed));
  return outcome;
}

std::string FindLastAutomaticSession(const CDriveRoute& drives) {
  std::string newest;
  timespec newestTime{};
  for (const auto& disk : drives.allDisks) {
    std::vector<CPart*> parts;
    if (disk->wholeDisk) parts.push_back(disk->wholeDisk.get());
    for (CPart* part : disk->Partitions()) parts.push_back(part);
    for (CPart* part : parts) {
      const std::string path = AutomaticSessionPath(*part);
      struct stat info {};
      if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // The first file found is taken whatever its time, since newestTime starts at zero; on a tie
      // the one found earlier stays.
      if (newest.empty() || IsLater(info.st_mtim, newestTime)) {
        newest = path;
        newestTime = info.st_mtim;
      }
    }
  }
  return newest;
}

LoadSessionOutcome ResumeLastScan(MainFrameState& frame, CDriveRoute& drives) {
  const std::string path = FindLastAutomaticSession(drives);
  if (path.empty()) return LoadSessionOutcome::kRefused;
  return OpenSavedScan(frame, drives, path);
}

}  // namespace qx
