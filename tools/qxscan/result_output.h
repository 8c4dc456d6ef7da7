// The end of the driver's scan commands (`all`, `protected`): the found
// files of the session's result as `qxscan quick` rows, or, with a
// destination, recovered below it with the rows and exit codes of `qxscan
// recover` (0 all whole, 1 some not).
#pragma once

#include <string>

#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"

namespace qxscan {

int ListOrRecoverResult(qx::HeadlessScan& scan, qx::CPart& partition, const std::string& destination);

}  // namespace qxscan
