// The start and stop of the service's work, shared by service and console
// mode.
//
// Start: dispatcher (pool and timer thread), vault manager, global switch,
// pipe listener (a failure is logged and the start goes on), device watcher
// (likewise).
// Stop: pipe listener, device watcher, then every vault drains its queued
// deletions and closes (bounded), then the dispatcher's threads (bounded);
// a stop that overruns its bounds is logged at error and ends the process,
// so a stop never hangs.
#pragma once

#include "common/error/error_state.h"
#include "service/program/service_context.h"

namespace qx::service {

bool startService__service(ServiceContext& context, ErrorState* state);
// Nothing when the work is not started.
void stopService__service(ServiceContext& context);

}  // namespace qx::service
