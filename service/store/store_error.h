// The storage engine's own error codes and the helpers that fill an
// ErrorState with them. Every helper answers false so that callers can
// `return FailCorrupted(state, ...)`.
#pragma once

#include <string>

#include "common/error/error_state.h"
#include "platform/file/io_status.h"

namespace qx::service {

// A committed journal waits to be replayed ("Db journal is not commited.").
inline constexpr ErrorCode kErrorJournalCommitted = 1000;
// A damaged database or journal.
inline constexpr ErrorCode kErrorDbCorrupted = 1001;

// The texts the service reports, exactly.
inline constexpr const char* kTextJournalCommitted = "Db journal is not commited.";
inline constexpr const char* kTextDbCorrupted = "Db is corrupted.";
inline constexpr const char* kTextJournalCorrupted = "Db journal is corrupted.";

// Code 1001: `headline` (one of the texts above) followed by what exactly
// was wrong, which a reader of the log needs to tell damage apart.
bool FailCorrupted(ErrorState* state, const char* headline, const char* detail_format, ...)
    __attribute__((format(printf, 3, 4)));

// A failed system call: code 25 with the errno and the operation and path.
bool FailIo(ErrorState* state, const platform::IoStatus& status);

// Code 25 with a system error number (the C errors 1, 22 of the tree).
bool FailErrno(ErrorState* state, int err, const char* what);

}  // namespace qx::service
