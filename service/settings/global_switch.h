// GlobalSwitch: the machine-wide "isActive" of the protection service, kept
// in the settings file (by default /etc/zentavo/quarnex.conf) as a line
// "isActive=<0|1>" among any others, which are kept as they are.
//
// A missing file, a missing line or a value that is no integer reads as 1
// (on); a file that exists but cannot be read leaves the switch as it was.
// Saving writes a temporary file, flushes and renames it, so a crash never
// leaves a half-written file that would silently switch protection off.
//
// Not thread-safe; the service reads it once at start and writes it on
// request.
#pragma once

#include <string>

#include "common/error/error_state.h"
#include "platform/file/file.h"

namespace qx::service {

class GlobalSwitch {
 public:
  static constexpr const char* kDefaultPath = "/etc/zentavo/quarnex.conf";
  // The environment variable that moves the file (tests).
  static constexpr const char* kPathVariable = "QUARNEX_SETTINGS_FILE";
  static std::string DefaultPath();

  explicit GlobalSwitch(std::string path = DefaultPath(),
                        platform::FileSystem& fs = platform::PosixFileSystem());

  bool Load(ErrorState* state);
  bool Save(ErrorState* state);

  bool is_active() const { return is_active_; }
  void set_active(bool active) { is_active_ = active; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::FileSystem& fs_;
  bool is_active_ = false;  // off until loaded
};

}  // namespace qx::service
