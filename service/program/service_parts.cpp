#include "service/program/service_parts.h"

#include "service/vault/vault_manager.h"

namespace qx::service {

// The pipe listener joins here once it is built; until then no socket is
// served.
ServiceParts PrepareServiceParts() {
  ServiceParts parts;
  parts.vaultManager = std::make_unique<VaultManager>();
  return parts;
}

}  // namespace qx::service
