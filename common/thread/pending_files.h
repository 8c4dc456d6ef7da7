// The files this process holds under a pending name now (a recovered
// file's copy, a disk image being written): counted from their creation
// until they take their own name or are removed. They are what an end cut
// short leaves behind, so the record of such an end (EndWatchdog) names
// them only while some exist, and says how many.
//
//   NotePendingFileMade();              // the pending file was created
//   ... Publish or Remove succeeded ... NotePendingFileGone();
//
// Atomic counters: any thread may call them, the watchdog's included.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

void NotePendingFileMade();
// A file noted as made took its name or was removed. A file whose removal
// failed stays counted: it is still there under its pending name.
void NotePendingFileGone();
// How many are there now.
uint64_t PendingFilesLeft();
// What an end cut short leaves with `count` such files, for its record: "no
// file is left under a pending name", "1 file is left under a hidden
// pending name" or "N files are left under hidden pending names".
std::string PendingFilesText(uint64_t count);

}  // namespace qx
