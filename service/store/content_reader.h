// The content check of a file being recorded (common/content), read through
// the file itself: the bytes the file holds are what a later recovery must
// find at its runs. Read right after the runs, whose map flushed the file's
// data to its blocks first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file/file.h"

namespace qx::service {

// The check of the file at `path` as a file of `size` bytes; none when the
// file cannot be opened (it is never followed through a link, and anything
// but a regular file is refused) or holds fewer bytes than that now: a
// record without a check is brought back marked unverified, never taken for
// whole on a guess.
std::optional<uint64_t> ReadContentCheck(platform::FileSystem& files, const std::string& path, uint64_t size);

}  // namespace qx::service
