/*
 * Builds failed statuses from a default, successful one by storing a non-zero errno, which is all
 * that ok() looks at, and a message.
 */
#include "platform/file/io_status.h"

#include <cerrno>
#include <cstring>

namespace qx::platform {

IoStatus IoStatus::FromErrno(int error, const std::string& what) {
  IoStatus status;
  // A caller that lost errno must still produce a failure.
  status.error_ = error != 0 ? error : EIO;
  // Describes the stored code, not the argument: an `error` of 0 gives the text for EIO.
  status.message_ = what + ": " + std::strerror(status.error_);
  return status;
}

IoStatus IoStatus::WithMessage(int error, std::string message) {
  IoStatus status;
  status.error_ = error != 0 ? error : EIO;
  status.message_ = std::move(message);
  return status;
}

IoStatus IoStatus::ShortRead(const std::string& what, size_t wanted, size_t got) {
  IoStatus status;
  status.error_ = ENODATA;
  // Tells this apart from a FromErrno failure that carries ENODATA too.
  status.short_read_ = true;
  status.message_ = what + ": short read, " + std::to_string(got) + " of " + std::to_string(wanted) +
                    " bytes before the end of the file";
  return status;
}

}  // namespace qx::platform
