// RecoverThread: the recovery worker that the progress dialog runs. It
// copies every checked file of the request to the destination folder, each
// at its results path with a free name, through
// CAbstractFileSystem::RecoverFile, and keeps the counters and the error
// report of the scan result up to date.
//
//   RecoveryRequest request{result, fs, checkedFiles, "/media/usb/rescued"};
//   UPWorkerContext context;
//   context.parameter = &request;
//   RecoverThread(&context);   // normally on the dialog's thread
//
// A file that was copied whole or in part, and whose bytes reached the
// destination's disk before it was named (see RecoveryDestination), is
// `recovered`, unchecked, with `recoveredPath` set; a file whose copy
// failed stays checked with its `errorText`. Every file with an error text
// (a failure, unreadable parts, a cancel) counts in `errorCount` and gets a
// line in `errorReport`, except the files not tried once the destination
// failed as a whole: that failure is one line, first in the report and in
// `destinationProblem`, with the files recovered, failed and not tried.
//
// Threads: runs on the dialog's worker thread. It works for the window its
// context names (`context->frame`, set by the dialog with the session's
// generation): it reads that window's recovery-cancel request and the
// dialog's terminating flag, and reaches the user-interface thread only
// through that window's UiBridge, with notices bound to the session. The
// files and the result belong to the session, which the dialog holds (no
// load, scan or close ends it) until it has joined this worker.
#pragma once

#include <string>
#include <vector>

#include "session/progress_context.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CScannerRezult;

struct RecoveryRequest {
  CScannerRezult* result = nullptr;           // holds the counters; owns the files
  CAbstractFileSystem* fileSystem = nullptr;  // the file system the files are read through
  std::vector<CAbstractFile*> files;          // the checked list, in its order
  std::string destination;                    // the destination folder
};

// The worker; `context->parameter` is a RecoveryRequest. Always false: the
// caller judges the run by the counters.
bool RecoverThread(UPWorkerContext* context);

}  // namespace qx
