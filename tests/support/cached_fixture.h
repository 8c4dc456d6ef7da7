// Heavy fixtures (images that take seconds to make) made once and shared by
// every test of a test program. CTest runs each test as its own process, so
// the cache lives on disk in the build tree, under a lock, and is made again
// whenever the test program is rebuilt.
#pragma once

#include <functional>
#include <string>

#include "tests/support/fixture_status.h"

namespace qx::test {

// Returns in `folder` a folder that `build` filled for `key` (letters,
// digits, '-', '_'). `build` runs at most once per build of the test program,
// even when tests run in parallel; an unavailable or failed build is not
// cached. Tests must treat the folder as read-only: copy a file out before
// changing it.
FixtureStatus CachedFixture(const std::string& key, const std::function<FixtureStatus(const std::string&)>& build,
                            std::string& folder);

}  // namespace qx::test
