// The engine of the main window's commands that open a saved scan: load a
// scan the user picked (commands 1011 and 1032, without their file dialog)
// and resume the last automatic save (commands 1010 and 1033, "Resume last
// recovery", which resumes the last scan).
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include "scancontrol/session/load_session.h"

namespace qx {

class CDriveRoute;
class MainFrameState;

// LoadSession, then on success the whole result goes to the results list
// and the window switches to the results view (mode 2); when the disk
// changed since the save, a box titled 20432 then shows the result's
// diskChangedSinceScan line. `error` and `offline` as for LoadSession.
LoadSessionOutcome OpenSavedScan(MainFrameState& frame, CDriveRoute& drives, const std::string& path,
                                 std::string* error = nullptr, OfflineDisk* offline = nullptr);

// The newest automatic saved scan among every listed disk's whole disk and
// partitions, disk by disk in the list's order (last-write time; a later
// file replaces the one kept only when strictly later, so of two equal
// times the first met wins). Empty when none exists.
std::string FindLastAutomaticSession(const CDriveRoute& drives);

// FindLastAutomaticSession, then OpenSavedScan with it; kRefused (nothing
// happens) when there is none.
LoadSessionOutcome ResumeLastScan(MainFrameState& frame, CDriveRoute& drives);

}  // namespace qx
