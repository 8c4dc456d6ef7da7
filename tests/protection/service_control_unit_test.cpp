// Starting and stopping vaultd: the waits over a fake init system, whose
// clock moves only when the control sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "common/mps/socket_access.h"
#include "protection/vault_service_control.h"
#include "tests/support/fake_service_control.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
using platform::ServiceActiveState;

// Both waits ask for the state before they act, and sleep only between polls that follow the start
// or stop command. In "start, active after two polls" the first answer, kInactive, leads to the
// start; the two kActivating answers cost 300 ms each and kActive ends the wait, so 600 ms.
TEST(VaultServiceControl, StartAndStopWaitOnlyWhenTheyMust) {
  struct Case {
    const char* name;
    bool start;
    // Answers to the successive is-active queries, in order; the first one decides whether a start
    // or stop is issued at all.
    std::deque<ServiceActiveState> states;
    bool ok;
    std::vector<std::string> calls;
    std::chrono::milliseconds slept;
  } cases[] = {
      {"start, already running",
       true,
       {ServiceActiveState::kActive},
       true,
       {"enable vaultd.service", "is-active vaultd.service"},
       0ms},
      {"start, active after two polls",
       true,
       {ServiceActiveState::kInactive, ServiceActiveState::kActivating, ServiceActiveState::kActivating,
        ServiceActiveState::kActive},
       true,
       {"enable vaultd.service", "is-active vaultd.service", "start vaultd.service",
        "is-active vaultd.service", "is-active vaultd.service", "is-active vaultd.service"},
       600ms},
      {"stop, not running", false, {ServiceActiveState::kInactive}, true, {"is-active vaultd.service"}, 0ms},
      {"stop, failed unit", false, {ServiceActiveState::kFailed}, true, {"is-active vaultd.service"}, 0ms},
      {"stop, stops after a poll",
       false,
       {ServiceActiveState::kActive, ServiceActiveState::kDeactivating, ServiceActiveState::kInactive},
       true,
       {"is-active vaultd.service", "stop vaultd.service", "is-active vaultd.service",
        "is-active vaultd.service"},
       300ms},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case, so that calls and slept time don't add up across cases.
    FakeServiceControl control;
    control.activeStates = c.states;
    ErrorState state;
    EXPECT_EQ(c.start ? startVaultService(control, &state) : stopVaultService(control, &state), c.ok)
        << c.name;
    // The whole sequence is compared, so a superfluous query fails too. Enabling comes first even
    // when the unit already runs.
    EXPECT_EQ(control.calls, c.calls) << c.name;
    EXPECT_EQ(control.slept, c.slept) << c.name;
  }
}

TEST(VaultServiceControl, NeverActiveFailsAfter15SecondsOfItsClock) {
  for (bool start : {true, false}) {
    FakeServiceControl control;
    // The first state makes the command necessary; kActivating then ends neither wait, since it is
    // not active, inactive or failed.
    control.activeStates = {start ? ServiceActiveState::kInactive : ServiceActiveState::kActive,
                            ServiceActiveState::kActivating};
    ErrorState state;
    EXPECT_FALSE(start ? startVaultService(control, &state) : stopVaultService(control, &state));
    // With polls 300 ms apart, 50 sleeps make exactly 15000 ms, which is not yet over the limit;
    // the 51st makes 15300 ms, hence the two bounds.
    EXPECT_GT(control.slept, 15000ms);
    EXPECT_LE(control.slept, 15300ms);
    // Tells a wait that ran out from a command that failed, which returns false as well.
    EXPECT_NE(state.text().find(start ? "did not start within 15000 ms" : "did not stop within 15000 ms"),
              std::string::npos)
        << state.text();
  }
}

TEST(VaultServiceControl, FailuresOfTheInitSystemCarryItsAccount) {
  FakeServiceControl control;
  // Keyed by the verb alone. The start is reached only because the fake, given no states here,
  // does not report the unit as active.
  control.failing["start"] = "Unit vaultd.service not found.";
  ErrorState state;
  EXPECT_FALSE(startVaultService(control, &state));
  EXPECT_EQ(state.code, 25);
  EXPECT_NE(state.text().find("Unit vaultd.service not found."), std::string::npos) << state.text();
}

// "Not permitted" is told from "not running": the service's own refusal in
// a failure's cause, a path where nothing listens, and the texts with the
// remedy.
TEST(ServiceReach, ARefusalIsNotPermittedAndAnEmptyPathIsNotRunning) {
  TempDir dir("service-reach");
  // Only a path: nothing is created or listens there during this test.
  const std::string socket = dir.File("vaultd.sock");
  ErrorState refused;
  setText__cause(&refused, kPeerRefusedText);
  // The refusal in the cause decides, even though nothing listens at the socket.
  EXPECT_EQ(ClassifyServiceFailure(socket, refused), ServiceReach::kNotPermitted);
  ErrorState other;
  setText__cause(&other, "The connection was closed.");
  EXPECT_EQ(ClassifyServiceFailure(socket, other), ServiceReach::kNotRunning);

  const std::string denied = ServiceReachText(ServiceReach::kNotPermitted, socket);
  EXPECT_NE(denied.find("not permitted"), std::string::npos) << denied;
  EXPECT_NE(denied.find("group \"disk\""), std::string::npos) << denied;
  EXPECT_NE(denied.find(socket), std::string::npos) << denied;
  EXPECT_NE(ServiceReachText(ServiceReach::kNotRunning, socket).find("not running"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
