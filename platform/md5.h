// MD5 digests through OpenSSL's EVP interface. MD5 serves here only as a
// stable name for things (an image path becomes a disk id), never for
// security.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// The digest of `bytes` as 32 lower-case hexadecimal digits, high nibble
// first; nullopt when OpenSSL refuses (no MD5 provider, out of memory).
std::optional<std::string> Md5Hex(std::string_view bytes);

}  // namespace qx::platform
