// The saved-scan file (".qxwscan"): one CScannerRezult in its archive form,
// written with object schema 8, followed by the trailer FF FF FF FF 08 00 00 00
// (the i32 -1 and the schema).
//
// Saving is atomic: the bytes go to a hidden pending file next to the
// target (platform::PendingName, ".NAME.qxpart", numbered when taken),
// marked as being written while the save runs, which is synced and then
// renamed over it. Each save first removes the unmarked pending files in
// its folder (each named in the log): what saves, images or recoveries
// that were killed left. A path whose name has the pending form is refused.
// Any failure (cannot create, disk full, I/O error, failed sync or rename)
// returns false with the reason and leaves an existing file at the path
// untouched. Only a regular
// file (or nothing) at the path is replaced: a device, FIFO, socket, folder
// or symbolic link there is refused.
//
// Loading takes the schema from the trailer (no trailer: schema 1), refuses
// schemas above 8, reads the result into a new object and refuses anything the
// form cannot hold (see CScannerRezult and CAbstractFile): a failed load
// returns null and never touches a current result.
//
// Both report progress through CurrentProgressContext (progress_context.h).
// Thread-safe as far as the object saved allows: the result's lock is held
// while its files are written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/file/file.h"
#include "storage/archive/serializable.h"
#include "storage/model/scanner_rezult.h"

namespace qx {

inline constexpr char kSavedScanExtension[] = ".qxwscan";

// Writes `object` and the trailer to `path` atomically. On failure returns
// false and, when `error` is given, sets it to one line naming the cause.
bool SaveObjectToFile(CAbstract& object, const std::string& path, std::string* error = nullptr,
                      platform::FileSystem& fs = platform::PosixFileSystem());

// The same bytes in memory (object form + trailer), for tests and tools.
std::vector<uint8_t> SaveObjectToBytes(CAbstract& object);

struct SavedScanLoad {
  std::unique_ptr<CScannerRezult> result;  // null on failure
  uint32_t schema = 0;                     // the schema the file was read with
  std::string error;                       // one line when result is null
};

// Loads the saved scan at `path`.
SavedScanLoad LoadSavedScan(const std::string& path, platform::FileSystem& fs = platform::PosixFileSystem());
// Loads a saved scan held in memory (the whole file).
SavedScanLoad LoadSavedScanFromBytes(std::span<const uint8_t> bytes);

}  // namespace qx
