/*
 * Asks statvfs for the space left, less a reserve on the root file system, and strerror_r for the
 * text of the last error.
 */
#include "storage/text/system_helpers.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"

namespace qx {
namespace {

constexpr uint64_t kSystemReserve = 0x80000000ull;  // kept free on the system's own file system

// Two paths are on one file system when stat gives both the same st_dev; a failed stat counts as
// no match.
bool OnRootFileSystem(const std::string& folder) {
  struct stat folderStat, rootStat;
  if (::stat(folder.c_str(), &folderStat) != 0 || ::stat("/", &rootStat) != 0) return false;
  return folderStat.st_dev == rootStat.st_dev;
}

}  // namespace

uint64_t GetUsableFreeSpace(const std::string& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  const uint64_t fragment = info.f_frsize ? info.f_frsize : info.f_bsize;
  uint64_t free = static_cast<uint64_t>(info.f_bavail) * fragment;
  // 5 GiB free on the root file system gives 3 GiB; 1 GiB gives 0, where the unsigned subtraction
  // would wrap.
  if (OnRootFileSystem(folder)) free = free > kSystemReserve ? free - kSystemReserve : 0;
  return free;
}

void LogLastError() {
  // Taken first, since later calls may change errno.
  const int error = errno;
  char buffer[2048];
  // The GNU strerror_r returns the text (in buffer or a static string).
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  if (text && *text)
    writeProgramRecord__log(stderr, "%s", text);
  else
    writeProgramRecord__log(stderr, "Error %d while formatting error %d", errno, error);
}

}  // namespace qx
