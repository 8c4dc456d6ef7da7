// Turning the protection service on and off through the program's client.
// Apart from the window's Qt sources: the client's headers do not mix with
// Qt's keywords.
#pragma once

#include <string>

namespace qx {

class ServiceClient;

// Starts (`on`) or stops the service when `service` is the program's
// CService; answers whether the service is connected afterwards, false for
// any other client.
bool SwitchProtectionService(ServiceClient* service, bool on);
// Why the last start of the service failed and what to do, in plain words;
// empty when it did not fail or `service` is not the program's CService.
std::string ProtectionServiceFailure(ServiceClient* service);

}  // namespace qx
