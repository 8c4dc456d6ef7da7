#include "service/program/service_parts.h"

namespace qx::service {

// The vault manager and the pipe listener join here as they are built; until
// then the service runs the dispatcher and the device watcher alone.
ServiceParts PrepareServiceParts() { return ServiceParts{}; }

}  // namespace qx::service
