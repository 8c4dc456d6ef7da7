/*
 * Hands path hashing to the platform's MD5 helper.
 */
#include "storage/disks/hash_path_md5.h"

#include "platform/md5.h"

namespace qx {

// Spelling changes the digest, so OpenDiskImage normalizes paths first.
std::optional<std::string> HashPathMd5(std::string_view text) { return platform::Md5Hex(text); }

}  // namespace qx
