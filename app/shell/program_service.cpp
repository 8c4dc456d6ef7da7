/*
 * Builds the CService and hands it over as an owned ServiceClient.
 */
#include "app/shell/program_service.h"

#include "protection/service.h"

namespace qx {

std::unique_ptr<ServiceClient> MakeProgramService() { return std::make_unique<CService>(); }

}  // namespace qx
