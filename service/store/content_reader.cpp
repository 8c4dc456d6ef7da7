/*
 * Gathers what is known of a file on a volume: its size, modification time, the runs it occupies
 * and a check over parts of its content. MapRecordedFile opens the file and takes all of this
 * through that one open file. ReadContentCheck lets the builder choose the byte ranges, and
 * ReadWhole feeds them back to it.
 */
#include "service/store/content_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/content/content_check.h"
#include "service/store/store_error.h"

namespace qx::service {
namespace {

// ReadAt may deliver less than asked, so this repeats until the range is full. Getting 0 bytes
// means the file ends early and fails the range; the builder then receives nothing.
bool ReadWhole(platform::File& file, uint64_t offset, uint64_t length, ContentCheckBuilder& builder) {
  std::vector<uint8_t> bytes(length);
  size_t done = 0;
  while (done < length) {
    size_t got = 0;
    if (!file.ReadAt(offset + done, bytes.data() + done, length - done, &got).ok() || got == 0) return false;
    done += got;
  }
  builder.Add(offset, bytes.data(), length);
  return true;
}

}  // namespace

std::optional<KindedContentCheck> ReadContentCheck(platform::File& file, uint64_t size) {
  ContentCheckBuilder builder(size, kContentCheckKind);
  for (const ContentCheckRange& range : builder.ranges())
    if (!ReadWhole(file, range.begin, range.end - range.begin, builder)) return std::nullopt;
  if (!builder.Complete()) return std::nullopt;
  return KindedContentCheck{kContentCheckKind, builder.Value()};
}

// Resets mapped first and fills it only after the last step that can fail. A content check that
// can't be read is no failure: the field stays empty and the result is still true.
bool MapRecordedFile(platform::FileSystem& files, platform::ExtentReader& extents, const std::string& path,
                     const VolumeLayout& layout, MappedFile* mapped, ErrorState* state) {
  *mapped = MappedFile{};
  if (layout.unit() == 0) return FailErrno(state, EINVAL, "the volume's unit is 0");
  std::unique_ptr<platform::File> file;
  const platform::IoStatus opened = files.OpenUntrusted(path, &file);
  if (!opened.ok()) return FailIo(state, opened);
  struct stat st {};
  if (::fstat(file->Descriptor(), &st) != 0)
    return FailIo(state, platform::IoStatus::FromErrno(errno, "examine " + path));
  if (!S_ISREG(st.st_mode))
    return FailIo(state, platform::IoStatus::WithMessage(EINVAL, path + " is not a regular file"));
  std::vector<ByteExtent> byteExtents;
  const platform::IoStatus mappedStatus = extents.ReadExtentsOf(file->Descriptor(), path, &byteExtents);
  if (!mappedStatus.ok()) return FailIo(state, mappedStatus);
  mapped->size = static_cast<uint64_t>(st.st_size);
  mapped->modification_time = st.st_mtime;
  mapped->runs = RunsFromExtents(byteExtents, layout.unit());
  // After the runs, whose map flushed the data to them: the bytes a
  // recovery must find there.
  mapped->content_check = ReadContentCheck(*file, mapped->size);
  return true;
}

}  // namespace qx::service
