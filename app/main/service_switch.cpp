/*
 * Both functions downcast to CService, so a null or other client gives false or an empty string.
 * After switching off, true means the client is still connected.
 */
#include "app/main/service_switch.h"

#include "protection/service.h"

namespace qx {

std::string ProtectionServiceFailure(ServiceClient* service) {
  auto* client = dynamic_cast<CService*>(service);
  return client ? client->ActivationFailure() : std::string();
}

bool SwitchProtectionService(ServiceClient* service, bool on) {
  auto* client = dynamic_cast<CService*>(service);
  if (!client) return false;
  if (on) return client->activateService();
  client->deactivateService();
  return client->isConnected();
}

}  // namespace qx
