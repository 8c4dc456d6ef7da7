// ServiceControl: what the programs ask of the init system about vaultd's
// service: its unit file, reloading the unit files, start, stop, enable,
// disable, the active state and whether it starts at boot. The systemd implementation runs systemctl
// without a shell; tests use a fake with scripted states. The waits of a
// caller (stop and wait) run on the control's clock, so a fake can make 15
// seconds pass at once.
//
// Thread-safety: one caller at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/file/io_status.h"

namespace qx::platform {

enum class ServiceActiveState { kActive, kInactive, kActivating, kDeactivating, kFailed, kReloading };

class ServiceControl {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ServiceControl() = default;

  // The unit file `unitName` ("vaultd.service") in the folder of local units:
  // written whole (temporary file, flush, rename) or removed. Removing a
  // file that does not exist succeeds.
  virtual IoStatus WriteUnitFile(const std::string& unitName, const std::string& text) = 0;
  virtual IoStatus RemoveUnitFile(const std::string& unitName) = 0;
  virtual std::string UnitFilePath(const std::string& unitName) const = 0;
  virtual bool UnitFileExists(const std::string& unitName) const = 0;

  virtual IoStatus DaemonReload() = 0;
  virtual IoStatus Start(const std::string& unitName) = 0;
  virtual IoStatus Stop(const std::string& unitName) = 0;
  virtual IoStatus Enable(const std::string& unitName) = 0;
  virtual IoStatus Disable(const std::string& unitName) = 0;
  virtual IoStatus ActiveState(const std::string& unitName, ServiceActiveState* state) = 0;
  // Whether the unit starts at boot ("enabled", "enabled-runtime", "static"
  // or "alias" count; "disabled" and a missing unit do not).
  virtual IoStatus IsEnabled(const std::string& unitName, bool* enabled) = 0;

  virtual Clock::time_point Now() const = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// Environment variables that move the systemd implementation for tests: the
// root below which the unit folder (/etc/systemd/system) lies, and the
// systemctl program to run.
inline constexpr const char* kSystemdRootVariable = "QUARNEX_SYSTEMD_ROOT";
inline constexpr const char* kSystemctlVariable = "QUARNEX_SYSTEMCTL";

// systemctl's account of a failure (its standard error) becomes the message.
std::unique_ptr<ServiceControl> MakeSystemdServiceControl();

}  // namespace qx::platform
