// Property-list files (the service's "pref.plist"): read whole and parsed, or
// written to a temporary file, synced and renamed over the old one, so a crash
// leaves either the old or the new settings.
#pragma once

#include <string>

#include "common/bplist/bplist.h"
#include "platform/file/file.h"

namespace qx {

// Reads the file (at most kPlistMaxInput bytes) into a new document. False
// with the state filled when it cannot be read (code 25 and the system error)
// or is damaged (code 28).
bool readDocumentFile__bplist(const std::string& path, ValueDocument** outDocument, Value** outTop,
                              ErrorState* state, platform::FileSystem& fileSystem = platform::PosixFileSystem());

// Writes `dict` to `path` atomically.
bool writeDocumentFile__bplist(const std::string& path, const Value* dict, ErrorState* state,
                               platform::FileSystem& fileSystem = platform::PosixFileSystem());

}  // namespace qx
