// Helpers that ask the system: free space and the log record of the last
// system error. (The program's version texts: common/text/version_info.h.)
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// Bytes the calling user may still write on the file system that holds
// `folder` (statvfs: f_bavail x f_frsize). On the root file system "/" 2 GiB
// are kept back for the system, clamped at 0. 0 when the folder cannot be
// examined, so a caller never believes in space that is not there.
uint64_t GetUsableFreeSpace(const std::string& folder);

// Writes the text of the calling thread's errno as a program log record
// ("\r\n%m/%d/%y %H:%M:%S - " and the text) on standard error, which the
// program directs into its log, and flushes it.
void LogLastError();

}  // namespace qx
