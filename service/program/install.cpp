/*
 * Installing turns the program's path into a quoted unit text, writes that unit and reloads
 * systemd; uninstalling checks for the unit file, then stops, disables, removes and reloads. Each
 * step acts through the ServiceControl passed in, its clock and sleep included, so the wait for a
 * stop runs on the control's time. The first failing step ends the sequence with its cause in the
 * state, except the stop before a removal.
 */
#include "service/program/install.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "service/store/store_error.h"

namespace qx::service {
namespace {

using platform::ServiceActiveState;

bool IsStopped(ServiceActiveState state) {
  return state == ServiceActiveState::kInactive || state == ServiceActiveState::kFailed;
}

}  // namespace

bool OwnProgramPath(std::string* path, ErrorState* state) {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither ends the text with a zero nor reports a cut. A result that fills all 4096
  // bytes may be cut short, so it counts as too long; 4095 bytes is the longest path accepted.
  if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
    setErrno__cause(state, length < 0 ? errno : ENAMETOOLONG);
    setText__cause(state, "The program's own path cannot be read.");
    return false;
  }
  buffer.resize(static_cast<size_t>(length));
  *path = std::move(buffer);
  return true;
}

bool QuoteForSystemd(const std::string& path, std::string* quoted, ErrorState* state) {
  if (path.empty() || path[0] != '/') {
    setFormatted__cause(state, kErrorMisuse, "The program path %s is not absolute.", path.c_str());
    return false;
  }
  std::string out = "\"";
  for (const char c : path) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from looking negative and being
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '$') {
      setFormatted__cause(state, kErrorMisuse,
                          "The program path %s holds a character a systemd unit cannot carry.", path.c_str());
      return false;
    }
    // The path /opt/a"b%c comes out as "/opt/a\"b%%c", outer quotes included: systemd reads a lone
    // % as the start of a specifier.
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  *quoted = std::move(out);
  return true;
}

bool ServiceUnitText(const std::string& programPath, std::string* text, ErrorState* state) {
  std::string execStart;
  if (!QuoteForSystemd(programPath, &execStart, state)) return false;
  // A failed service restarts at once; more than five failures within 120 s
  // stop the restarts.
  *text =
      "[Unit]\n"
      "Description=Quarnex Watcher\n"
      "StartLimitIntervalSec=120\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" +
      execStart +
      "\n"
      "Restart=on-failure\n"
      "RestartSec=0\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return true;
}

bool installService__service(platform::ServiceControl& control, const std::string& programPath,
                             ErrorState* state) {
  std::string unit;
  if (!ServiceUnitText(programPath, &unit, state)) return false;
  platform::IoStatus status = control.WriteUnitFile(kServiceUnitName, unit);
  if (!status.ok()) return FailIo(state, status);
  status = control.DaemonReload();
  if (status.ok()) return true;
  // The reload's error is recorded before the clean-up, and the result stays false even when the
  // removal succeeds.
  FailIo(state, status);
  const platform::IoStatus removed = control.RemoveUnitFile(kServiceUnitName);
  if (!removed.ok()) setText__cause(state, removed.message());
  setText__cause(state, "The service was not installed.");
  return false;
}

bool stopAndWait__service(platform::ServiceControl& control, ErrorState* state) {
  ServiceActiveState active = ServiceActiveState::kActive;
  const platform::IoStatus stopped = control.Stop(kServiceUnitName);
  // A failed stop request is not final. A service already inactive or failed counts as stopped,
  // one that is deactivating is waited for below, and for other states, or an unreadable one, the
  // stop's own error is returned.
  if (!stopped.ok()) {
    const platform::IoStatus asked = control.ActiveState(kServiceUnitName, &active);
    if (asked.ok() && IsStopped(active)) return true;
    if (!asked.ok() || active != ServiceActiveState::kDeactivating) return FailIo(state, stopped);
  }
  const auto begin = control.Now();
  for (;;) {
    if (!control.ActiveState(kServiceUnitName, &active).ok() || IsStopped(active)) return true;
    // The state is asked before the time is checked, so a service that ends during the last sleep
    // still counts as stopped. With instant queries, 50 sleeps of 300 ms reach exactly 15000 ms,
    // which is not yet over the limit; the wait gives up after the 51st.
    if (control.Now() - begin > std::chrono::milliseconds(kStopWaitMillis)) {
      setText__cause(state, "The service did not stop within 15 seconds.");
      return false;
    }
    control.SleepFor(std::chrono::milliseconds(kStopPollMillis));
  }
}

bool uninstallService__service(platform::ServiceControl& control, ErrorState* state) {
  if (!control.UnitFileExists(kServiceUnitName)) {
    setFormatted__cause(state, kErrorNotFound, "The service is not installed (%s is missing).",
                        control.UnitFilePath(kServiceUnitName).c_str());
    return false;
  }
  // A separate state keeps a failed stop out of the caller's error when the removal succeeds.
  ErrorState stopState;
  stopAndWait__service(control, &stopState);  // a service that will not stop is removed all the same
  platform::IoStatus status = control.Disable(kServiceUnitName);
  if (!status.ok()) return FailIo(state, status);
  status = control.RemoveUnitFile(kServiceUnitName);
  if (!status.ok()) return FailIo(state, status);
  status = control.DaemonReload();
  if (!status.ok()) return FailIo(state, status);
  return true;
}

}  // namespace qx::service
