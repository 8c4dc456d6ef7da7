// The content check with another whole-file limit for the current kind
// (QX_WHOLE_LIMIT_KIB, set by the build), linked into a vaultd of its own so
// that first_walk_run.py can measure what each limit costs vaultd's first
// walk. Such a vaultd writes checks that are not the kind it labels them: it
// is never installed and its stores are thrown away with the benchmark's
// volume.
//
// The program's code is compiled as it stands; only the limit's name is
// pointed at this build's value. The object's definitions come before the
// support library's, so the linker takes the library's object of the same
// functions no more.
#include <cstdint>

namespace qx {
inline constexpr uint64_t kWholeLimitOfThisVariant = uint64_t{QX_WHOLE_LIMIT_KIB} * 1024;
}  // namespace qx

// The header first, under its own names; then its code with the variant's limit.
#include "common/content/content_check.h"
#define kContentCheckWholeLimit kWholeLimitOfThisVariant
#include "common/content/content_check.cpp"
#undef kContentCheckWholeLimit
