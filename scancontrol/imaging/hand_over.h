// A path handed to the running program (its command-line argument, a second
// start, the file manager): a disk image is attached; anything else is
// loaded as a saved scan when the window shows its start page. The
// single-instance transport that delivers the path belongs to the
// application; this is what the main window does with it.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

namespace qx {

class CDriveRoute;
class MainFrameState;
struct OfflineDisk;

// The path without one pair of double quotes around it. Quotes inside, or a
// single one, stay: Linux names may hold them.
std::string StripSurroundingQuotes(const std::string& path);

// The path's extension, in any case, is ".dmg", ".dd", ".raw", ".img" or ".iso".
bool IsDiskImagePath(const std::string& path);

// Attaches a disk-image file (commands 1012 and 1031 after their dialog):
// true when it is attached, also when it was already; the window then
// redraws the drive list.
bool AttachDiskImage(CDriveRoute& drives, const std::string& path);

enum class HandOverOutcome {
  kImageAttached,
  kImageNotAttached,  // the file could not be opened as a disk image
  kScanLoaded,        // loaded, listed, results view shown
  kScanNotLoaded,     // refused (logged); nothing changed
  kScanUnreadable,    // the file could not be read as a saved scan; nothing changed
  kDiskOffline,       // the window shows "Disk is offline."
  kScanOfOtherDisk,   // a disk has the scan's key but other bytes; nothing changed
  kIgnored,           // not an image, and the window is past its start page
};

// For kScanUnreadable and kScanOfOtherDisk, `error` (when given) receives
// why; for kDiskOffline, `offline` the saved scan's disk key and sample.
HandOverOutcome OpenHandedOverPath(MainFrameState& frame, CDriveRoute& drives, const std::string& handedOver,
                                   std::string* error = nullptr, OfflineDisk* offline = nullptr);

}  // namespace qx
