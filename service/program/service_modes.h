// The two ways vaultd does its work: as the systemd service (no option) and
// in the foreground ("console"). Both block SIGINT and SIGTERM in every
// thread first (BlockStopSignals, before any thread is made) and wait for
// them on a signalfd.
#pragma once

#include "common/error/error_state.h"
#include "service/program/service_context.h"

namespace qx::service {

// The controls of the service; only STOP does anything on Linux (pause and
// continue have no counterpart and are dropped).
enum ServiceControlCode : int { kControlStop = 1, kControlPause = 2, kControlContinue = 3 };

// Blocks SIGINT and SIGTERM for this thread and those it makes, and ignores
// SIGPIPE (a peer that went away is an error of the write, not a kill).
bool BlockStopSignals(ErrorState* state);

// Service mode as systemd runs it: fails (state filled, the cause naming
// "vaultd console") when systemd did not start the process. Otherwise the
// system log becomes the log binding while the service runs; false when the
// work could not start.
bool RunServiceMode(ServiceContext& context, ErrorState* state);
// Logs the start, starts the work, tells systemd it is ready, waits for the
// stop control, stops the work and logs the end. False when the start failed.
bool serviceMain__service(ServiceContext& context);
// STOP clears the run flag and tells systemd the service is stopping. Answers
// 0 (no error).
int controlHandler__service(int control, ServiceContext& context);

// Console mode: the same work in the foreground with the log on standard
// error and notification lines on standard output, until SIGINT, SIGTERM or
// "q" typed at a terminal.
bool runConsole__service(ServiceContext& context, ErrorState* state);

}  // namespace qx::service
