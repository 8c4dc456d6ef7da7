// Turning the protection service on and off through the program's client.
// Apart from the window's Qt sources: the client's headers do not mix with
// Qt's keywords.
#pragma once

namespace qx {

class ServiceClient;

// Starts (`on`) or stops the service when `service` is the program's
// CService; answers whether the service is connected afterwards, false for
// any other client.
bool SwitchProtectionService(ServiceClient* service, bool on);

}  // namespace qx
