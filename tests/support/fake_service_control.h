// A ServiceControl for tests: it records every call ("write vaultd.service",
// "daemon-reload", "stop vaultd.service", ...), fails the operations it is
// told to fail, answers active states from a script (the last one repeats)
// and keeps its own clock, which only SleepFor moves.
#pragma once

#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace qx::test {

// Stands in for the service manager by keeping its state in public members that a test sets up
// beforehand and inspects afterwards. Operations that return a status go through Record first,
// which logs the call and looks for a scripted failure; a failed operation is therefore logged but
// leaves the state and the out-parameter untouched. The path, existence and clock methods are not
// logged. Start and Stop do not influence ActiveState, whose answers come from the script alone.
class FakeServiceControl final : public platform::ServiceControl {
 public:
  std::vector<std::string> calls;
  // Unit name to text, as left by successful writes and removals.
  std::map<std::string, std::string> unitFiles;
  // Operations ("daemon-reload", "stop", "disable", ...) that fail, with the
  // text they fail with.
  std::map<std::string, std::string> failing;
  // Must hold at least one state, since ActiveState takes the front without a check. With two
  // states A and B, the answers are A, B, B and so on.
  std::deque<platform::ServiceActiveState> activeStates{platform::ServiceActiveState::kInactive};
  bool startsAtBoot = false;  // what is-enabled answers
  Clock::time_point now{};
  // Sum of the SleepFor durations, so a test can check how long the code would have waited
  // although no real time passes.
  std::chrono::milliseconds slept{0};

  platform::IoStatus WriteUnitFile(const std::string& unitName, const std::string& text) override {
    if (auto failure = Record("write", unitName)) return *failure;
    unitFiles[unitName] = text;
    return {};
  }
  platform::IoStatus RemoveUnitFile(const std::string& unitName) override {
    if (auto failure = Record("remove", unitName)) return *failure;
    // Removing a name that is not there succeeds as well.
    unitFiles.erase(unitName);
    return {};
  }
  std::string UnitFilePath(const std::string& unitName) const override { return "/fake/" + unitName; }
  bool UnitFileExists(const std::string& unitName) const override { return unitFiles.count(unitName) != 0; }
  platform::IoStatus DaemonReload() override {
    // Record returns a value just for a failure; without one, the default status reports success.
    return Record("daemon-reload", "").value_or(platform::IoStatus());
  }
  platform::IoStatus Start(const std::string& unit) override {
    return Record("start", unit).value_or(platform::IoStatus());
  }
  platform::IoStatus Stop(const std::string& unit) override {
    return Record("stop", unit).value_or(platform::IoStatus());
  }
  platform::IoStatus Enable(const std::string& unit) override {
    if (auto failure = Record("enable", unit)) return *failure;
    // Changed after the failure check, so a failed enable leaves the is-enabled answer as it was.
    startsAtBoot = true;
    return {};
  }
  platform::IoStatus Disable(const std::string& unit) override {
    if (auto failure = Record("disable", unit)) return *failure;
    startsAtBoot = false;
    return {};
  }
  platform::IoStatus ActiveState(const std::string& unit, platform::ServiceActiveState* state) override {
    if (auto failure = Record("is-active", unit)) return *failure;
    *state = activeStates.front();
    // The last state is kept, which makes it repeat. A scripted "is-active" failure returns
    // earlier and uses up no state.
    if (activeStates.size() > 1) activeStates.pop_front();
    return {};
  }
  platform::IoStatus IsEnabled(const std::string& unit, bool* enabled) override {
    if (auto failure = Record("is-enabled", unit)) return *failure;
    *enabled = startsAtBoot;
    return {};
  }
  Clock::time_point Now() const override { return now; }
  void SleepFor(std::chrono::milliseconds duration) override {
    now += duration;
    slept += duration;
  }

 private:
  // Failures are looked up by operation without the unit: an entry for "stop" makes the stop of
  // every unit fail, while the log still shows "stop vaultd.service".
  std::optional<platform::IoStatus> Record(const std::string& operation, const std::string& unit) {
    calls.push_back(unit.empty() ? operation : operation + " " + unit);
    auto failure = failing.find(operation);
    if (failure == failing.end()) return std::nullopt;
    return platform::IoStatus::WithMessage(EIO, failure->second);
  }
};

}  // namespace qx::test
