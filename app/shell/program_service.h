// The program's client of the protection service (kept apart from Qt's
// headers, whose keywords the service's headers use as names).
#pragma once

#include <memory>

namespace qx {

class ServiceClient;

// CService on $QUARNEX_VAULTD_SOCKET, else the system's socket.
std::unique_ptr<ServiceClient> MakeProgramService();

}  // namespace qx
