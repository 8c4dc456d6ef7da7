// IoStatus: the result of one file-system operation. Either success, or the
// errno that caused the failure plus a message that names the operation and
// the path ("write /x/y at 4096: No space left on device"), so that the
// message can go to a log or to the user without more context.
//
// A plain value type; safe to copy between threads.
#pragma once

#include <string>

namespace qx::platform {

class IoStatus {
 public:
  // Success.
  IoStatus() = default;

  static IoStatus Ok() { return IoStatus(); }
  // A failure with the given errno; the message becomes
  // "<what>: <strerror(error)>".
  static IoStatus FromErrno(int error, const std::string& what);
  // A read that reached the end of the file before the requested bytes
  // arrived. Carries ENODATA so that callers which only look at the errno
  // still see a failure.
  static IoStatus ShortRead(const std::string& what, size_t wanted, size_t got);
  // A failure whose message is given whole (the account of a tool that
  // failed, for example).
  static IoStatus WithMessage(int error, std::string message);

  bool ok() const { return error_ == 0; }
  // The errno of the failure, 0 on success.
  int error() const { return error_; }
  bool is_short_read() const { return short_read_; }
  // Empty on success.
  const std::string& message() const { return message_; }

 private:
  int error_ = 0;
  bool short_read_ = false;
  std::string message_;
};

}  // namespace qx::platform
