/*
 * Decides what a handed-over path is and opens it: surrounding quotes are stripped, a known image
 * extension leads to the drive route, and anything else is tried as a saved scan. Only the
 * saved-scan branch uses the error and offline outputs.
 */
#include "scancontrol/imaging/hand_over.h"

#include <algorithm>
#include <cctype>

#include "scancontrol/session/session_commands.h"
#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"

namespace qx {

std::string StripSurroundingQuotes(const std::string& path) {
  // The length test keeps a lone quote character from counting as both ends; a pair with nothing
  // between gives an empty path.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path.substr(1, path.size() - 2);
  return path;
}

bool IsDiskImagePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: /a.b/disk has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot);
  // The unsigned char parameter matters because tolower is undefined for most negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* known : {".dmg", ".dd", ".raw", ".img", ".iso"})
    if (extension == known) return true;
  return false;
}

bool AttachDiskImage(CDriveRoute& drives, const std::string& path) { return drives.AddDiskImage(path); }

HandOverOutcome OpenHandedOverPath(MainFrameState& frame, CDriveRoute& drives, const std::string& handedOver,
                                   std::string* error, OfflineDisk* offline) {
  const std::string path = StripSurroundingQuotes(handedOver);
  if (IsDiskImagePath(path))
    return AttachDiskImage(drives, path) ? HandOverOutcome::kImageAttached
                                         : HandOverOutcome::kImageNotAttached;
  // Placed after the image branch, so the mode holds back saved scans but not images.
  if (frame.Mode() >= kModeProtection) return HandOverOutcome::kIgnored;
  switch (OpenSavedScan(frame, drives, path, error, offline)) {
    case LoadSessionOutcome::kLoaded:
      return HandOverOutcome::kScanLoaded;
    case LoadSessionOutcome::kDiskOffline:
      return HandOverOutcome::kDiskOffline;
    case LoadSessionOutcome::kUnreadable:
      return HandOverOutcome::kScanUnreadable;
    case LoadSessionOutcome::kOtherDisk:
      return HandOverOutcome::kScanOfOtherDisk;
    case LoadSessionOutcome::kRefused:
    case LoadSessionOutcome::kDeclined:
      break;
  }
  return HandOverOutcome::kScanNotLoaded;
}

}  // namespace qx
