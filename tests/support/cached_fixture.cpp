/*
 * Keeps built fixtures on disk under program name, key and program timestamp. A call takes the
 * key's lock, then either returns the finished folder or removes older ones and runs the builder.
 * A marker file tells a finished folder from one that was interrupted. The lock is held until the
 * call returns, so parallel callers wait and then find the result.
 */
#include "tests/support/cached_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

#ifndef QX_FIXTURE_CACHE_DIR
#define QX_FIXTURE_CACHE_DIR "/tmp/qx-fixture-cache"
#endif

namespace qx::test {

namespace {

// Name and modification time of the running test program: a rebuilt
// program may make its fixtures differently, so it gets fresh ones.
std::string ProgramStamp(std::string& programName) {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  programName = error ? "unknown" : exe.filename().string();
  // Zeroed, so that an unreadable link gives the stamp 0.0 instead of random digits.
  struct stat info {};
  if (!error) stat(exe.c_str(), &info);
  return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// The lock goes away when the descriptor is closed, also if the process dies. O_CLOEXEC keeps
// programs started by the builder from inheriting it and holding the lock longer. An interrupted
// flock is tried again.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

FixtureStatus CachedFixture(const std::string& key, const std::function<FixtureStatus(const std::string&)>& build,
                            std::string& folder) {
  // The key becomes a folder name, so slashes and dots are refused and it cannot lead out of the
  // cache.
  if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
                         std::string::npos)
    return FixtureStatus::Failed("bad fixture key '" + key + "'");
  std::string programName;
  std::string stamp = ProgramStamp(programName);
  std::filesystem::path keyRoot = std::filesystem::path(QX_FIXTURE_CACHE_DIR) / programName / key;
  std::error_code error;
  std::filesystem::create_directories(keyRoot, error);
  if (error) return FixtureStatus::Failed("cannot make " + keyRoot.string() + ": " + error.message());

  // The lock file sits beside the stamped folders, and the cleanup below removes only directories,
  // so it survives.
  FileLock lock((keyRoot / "lock").string());
  std::filesystem::path made = keyRoot / stamp;
  if (std::filesystem::exists(made / ".complete")) {
    folder = made.string();
    return FixtureStatus::Ok();
  }
  // Fixtures of earlier builds of this program are stale now.
  for (const auto& entry : std::filesystem::directory_iterator(keyRoot, error))
    if (entry.is_directory()) RemoveTree(entry.path().string());
  std::filesystem::create_directories(made, error);
  if (error) return FixtureStatus::Failed("cannot make " + made.string() + ": " + error.message());
  FixtureStatus status = build(made.string());
  if (!status.ok()) {
    // Without this, a half-filled folder would remain; the next call builds afresh.
    RemoveTree(made.string());
    return status;
  }
  // The marker is written last, so a crashed build is never taken as done.
  int marker = open((made / ".complete").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  folder = made.string();
  return FixtureStatus::Ok();
}

}  // namespace qx::test
