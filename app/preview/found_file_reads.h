// The preview's read callbacks over found files: the bytes of a found file
// through a file system's ReadFileData (the main window's selected
// partition's, as recovery reads them), its size, its path in the results as
// its name, and whether the object is a folder. Anything else (a folder's
// bytes, no file system selected) reads nothing, with code 25.
//
// The callbacks run on the requesting thread while the object is there; the
// reader each request gets owns a copy of the file (its size and place) and
// the file system chosen at that moment, so nothing of the results is read
// once the request was made. The file system must stay until the loop's
// WaitUntilIdle has returned (the main window waits before a disk goes).
#pragma once

#include "app/preview/preview_worker.h"

#include <functional>

namespace qx {
class CAbstractFileSystem;
}

namespace qx::preview {

// `object` is a CAbstract* (a found file or folder).
PreviewReadCallbacks FoundFileReadCallbacks(std::function<CAbstractFileSystem*()> fileSystem);

}  // namespace qx::preview
