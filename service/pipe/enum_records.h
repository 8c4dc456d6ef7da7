// "enumRecords": streams the dead records of a volume to the caller, one
// notification per record in the cursor's order, then answers the call once
// the last was written. The vault's queue reads a bounded chunk of records at
// a time (the store is used by one thread at a time) and writes their bodies;
// the connection's queue sends them, at most a bounded window waiting to be
// written, so a slow reader holds the walk back. A record too large for one
// frame is skipped with a warning naming it, and the walk goes on; a
// notification that could not be written (the caller went away) ends the
// walk with a failure answer and frees everything the walk held.
#pragma once

#include <memory>

#include "common/error/error_state.h"
#include "common/mps/mps_connection.h"
#include "service/pipe/requests.h"

namespace qx::service {

bool EnumRecords(const RequestContext& context, std::unique_ptr<MpsMessage>& call, MpsConnection& connection,
                 ErrorState* failure);

}  // namespace qx::service
