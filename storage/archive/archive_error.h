// The one failure of the archive layer: the data cannot be read or written as
// the form says (end of data, a count or length the data cannot hold, an
// unknown or forbidden class, a failed write).
//
// `Serialize` implementations simply let it propagate; the top-level callers
// (saving and loading a scan) catch it and turn it into a false result with the
// error text, so it never escapes a thread.
#pragma once

#include <stdexcept>
#include <string>

namespace qx {

class ArchiveError : public std::runtime_error {
 public:
  explicit ArchiveError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace qx
