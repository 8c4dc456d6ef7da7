// What a file's live record says of its data, read through the file itself:
// its size and modification time, its runs, and the content check
// (common/content) of the bytes a later recovery must find at those runs.
// All of it is taken from one descriptor, so it describes one file even
// when its name is given to another (a save by rename) while it is read: a
// check of the new file beside the old one's runs would call the old blocks
// whole whatever they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error/error_state.h"
#include "platform/extents/extent_reader.h"
#include "platform/file/file.h"
#include "service/store/records.h"
#include "service/store/run_reader.h"

namespace qx::service {

struct MappedFile {
  uint64_t size = 0;
  int64_t modification_time = 0;
  std::vector<Run> runs;
  // None when the file held fewer bytes than its size by the time it was
  // read: a record without a check is brought back marked unverified,
  // never taken for whole on a guess.
  std::optional<KindedContentCheck> content_check;
};

// Opens the file at `path` (never through a link; anything but a regular
// file is refused), maps its runs with `extents` and then takes the check.
// False with the cause when it cannot be opened or mapped.
bool MapRecordedFile(platform::FileSystem& files, platform::ExtentReader& extents, const std::string& path,
                     const VolumeLayout& layout, MappedFile* mapped, ErrorState* state);

// The check (of the kind new records get) of the open `file` as a file of
// `size` bytes; none when fewer bytes can be read.
std::optional<KindedContentCheck> ReadContentCheck(platform::File& file, uint64_t size);

}  // namespace qx::service
