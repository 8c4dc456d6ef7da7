// The preview's read callbacks over found files: the bytes of a found file
// through a file system's ReadFileData (the main window's selected
// partition's, as recovery reads them), its size, its path in the results as
// its name, and whether the object is a folder. Anything else (a folder's
// bytes, no file system selected) reads nothing, with code 25.
//
// The callbacks run on the requesting thread while the object is there; the
// reader each request gets owns a copy of the file (its size and place) and
// the file system chosen at that moment with a hold on its disk, so nothing
// of the results is read once the request was made, and a disk that leaves
// the list while a preview reads it stays until that reader is gone: nobody
// waits for a preview's read before a disk goes.
#pragma once

#include "app/preview/preview_worker.h"
#include "session/disk_hold.h"

#include <functional>

namespace qx {
class CAbstractFileSystem;
}

namespace qx::preview {

// Where a request's bytes are read: a file system and the hold on the disk
// it belongs to, which keeps it while a reader has it. A file system of no
// disk list (a test's, the gallery's) comes with an empty hold and must
// outlive the loop's worker.
struct FoundFileSource {
  const CAbstractFileSystem* fileSystem = nullptr;
  DiskHold disk;
};

// `object` is a CAbstract* (a found file or folder). `source` is asked on
// the requesting thread, once per request.
PreviewReadCallbacks FoundFileReadCallbacks(std::function<FoundFileSource()> source);

}  // namespace qx::preview
