#include "platform/file/file.h"

#include <unistd.h>

#include <cerrno>

namespace qx::platform {

IoStatus ReadExactAt(File& file, uint64_t offset, void* buffer, size_t size) {
  size_t got = 0;
  IoStatus status = file.ReadAt(offset, buffer, size, &got);
  if (!status.ok()) return status;
  if (got != size) return IoStatus::ShortRead("read " + file.Path() + " at " + std::to_string(offset), size, got);
  return IoStatus::Ok();
}

namespace {
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

IoStatus WriteFileAtomically(FileSystem& fs, const std::string& path, const void* data, size_t size) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  std::unique_ptr<File> file;
  // A fresh file that no link can redirect: the folder may be writable by
  // others (a removable volume), so a planted link must not make us write
  // elsewhere. A stale temporary of an earlier crash is removed first.
  fs.Remove(temporary);
  WriteOptions options;
  options.exclusive = true;
  options.no_follow = true;
  IoStatus status = fs.OpenForWriting(temporary, options, &file);
  if (!status.ok()) return status;
  status = file->WriteAt(0, data, size);
  if (status.ok()) status = file->Sync();
  file.reset();
  if (status.ok()) status = fs.Rename(temporary, path);
  if (!status.ok()) {
    fs.Remove(temporary);  // best effort; the first failure is what matters
    return status;
  }
  return fs.SyncDirectory(DirectoryOf(path));
}

}  // namespace qx::platform
