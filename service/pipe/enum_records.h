// "enumRecords": streams the dead records of a volume to the caller, one
// notification per record, each built and sent only after the previous one
// was written, then answers the call. The cursor reads a bounded chunk of
// records at a time on the vault's queue (the store is used by one thread at
// a time); their notifications are built and sent on the connection's
// queue. A record too large for
// one frame is skipped with a warning naming it, and the walk goes on; a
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
