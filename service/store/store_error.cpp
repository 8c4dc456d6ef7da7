/*
 * Fills an ErrorState for the store's failures, the underlying cause first and the headline text
 * last. With a null state the helpers record nothing and still answer false.
 */
#include "service/store/store_error.h"

#include <cstdarg>

namespace qx::service {

bool FailCorrupted(ErrorState* state, const char* headline, const char* detail_format, ...) {
  if (state == nullptr) return false;
  va_list args;
  va_start(args, detail_format);
  setFormattedV__cause(state, kErrorDbCorrupted, detail_format, args);
  va_end(args);
  setText__cause(state, kErrorDbCorrupted, headline);
  return false;
}

// The errno and the message both come from the status, so a later change of the global errno does
// no harm.
bool FailIo(ErrorState* state, const platform::IoStatus& status) {
  if (state == nullptr) return false;
  setErrno__cause(state, status.error());
  setText__cause(state, kErrorUnspecified, status.message());
  return false;
}

bool FailErrno(ErrorState* state, int err, const char* what) {
  if (state == nullptr) return false;
  setErrno__cause(state, err);
  setText__cause(state, kErrorUnspecified, what);
  return false;
}

}  // namespace qx::service
