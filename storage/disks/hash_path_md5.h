// The identity of an attached disk image: the MD5 of its path, so that a
// saved scan of the image finds it again after a restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx {

// 32 lower-case hexadecimal digits of the MD5 of the text's bytes (no
// terminator); nullopt when the digest cannot be computed, which the caller
// reports instead of letting an exception escape.
std::optional<std::string> HashPathMd5(std::string_view text);

}  // namespace qx
