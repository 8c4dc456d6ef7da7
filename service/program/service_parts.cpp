/*
 * Builds the vault manager and a pipe listener that is given a pointer to it; starting them is
 * left to the caller.
 */
#include "service/program/service_parts.h"

#include "service/pipe/pipe_server.h"
#include "service/vault/vault_manager.h"

namespace qx::service {

ServiceParts PrepareServiceParts() {
  ServiceParts parts;
  auto manager = std::make_unique<VaultManager>();
  // The pointer is taken before the move below empties `manager`; the object itself does not move.
  parts.pipeListener = std::make_unique<PipeListener>(manager.get());
  parts.vaultManager = std::move(manager);
  return parts;
}

}  // namespace qx::service
