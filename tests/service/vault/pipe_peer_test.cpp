// The credential check of the service socket's handler peers, for identities
// the test cannot take on itself: a PipeListener in this process judges the
// identity put in place of what SO_PEERCRED said, and a real client asks it
// to open a file.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "common/mps/mps_client.h"
#include "common/mps/socket_access.h"
#include "service/pipe/pipe_server.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

// The defaults describe a call that got no usable answer. A refusal is different: answered is
// true, status is false and cause holds the reason.
struct Opened {
  bool answered = false;
  bool status = false;
  std::string cause;
  size_t descriptors = 0;
};

// Turns the asynchronous call into a blocking one: the completion fills a promise and the caller
// waits up to ten seconds for it. A time-out returns a default Opened, so answered stays false.
Opened OpenThrough(Agency& agency, const std::string& socket, const std::string& file) {
  ErrorState state;
  std::unique_ptr<MpsMessage> call = createCall__mps(kNsHandle, "OpenFile", &state);
  placeString__value(call->dict, "sPath", file, &state);
  placeInt__value(call->dict, "nProcessId", static_cast<int32_t>(::getpid()), &state);
  // Shared with the completion, so the promise still exists if the completion runs after the wait
  // below has given up.
  auto promise = std::make_shared<std::promise<Opened>>();
  call->completion = [promise](bool ok, std::unique_ptr<MpsMessage> message, ErrorState*) {
    Opened opened;
    ErrorState parse;
    if (ok && message->answer && parseBody__mps(message->answer.get(), &parse)) {
      opened.answered = true;
      int32_t status = 0;
      retrieveInt__value(message->answer->dict, "fStatus", &status);
      opened.status = status != 0;
      std::string_view cause;
      if (retrieveString__value(message->answer->dict, "sCause", &cause)) opened.cause = std::string(cause);
      opened.descriptors = message->answer->receivedFds.size();
    }
    promise->set_value(std::move(opened));
  };
  // Each call makes its own client, so no case depends on a connection to the previous case's
  // listener.
  MpsClient client(agency, socket);
  client.postCall(std::move(call));
  auto future = promise->get_future();
  if (future.wait_for(10s) != std::future_status::ready) return {};
  return future.get();
}

TEST(PipePeerCredentials, RootAndGroupDiskAreServedAndAnyoneElseIsRefused) {
  const group* disk = ::getgrnam("disk");
  if (disk == nullptr) GTEST_SKIP() << "this system has no group \"disk\"";
  const gid_t diskGroup = disk->gr_gid;
  qx::test::TempDir dir("pipe-peer");
  const std::string file = dir.File("plain.txt");
  std::ofstream(file) << "hello";
  // A caller other than root gets only files it may read itself.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string socket = dir.File("vaultd.sock");
  // Start is given no socket path, so this variable carries the temporary one to the listener. It
  // is set before the worker threads start because setenv must not run while other threads read
  // the environment.
  ASSERT_EQ(::setenv(kVaultdSocketEnvironment, socket.c_str(), 1), 0);

  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  GlobalSwitch globalSwitch(dir.File("quarnex.conf"));
  ServicePartsEnvironment environment{*agency, globalSwitch, nullptr, nullptr, false};

  // uid 65534 is "nobody", a member of no group that opens devices.
  struct Case {
    const char* who;
    // The last two rows share uid 65534 and differ only in gid, so the group alone decides between
    // served and refused.
    ucred identity;
    bool served;
  } cases[] = {
      {"root", {::getpid(), 0, 0}, true},
      {"primary group disk", {::getpid(), 65534, diskGroup}, true},
      {"neither", {::getpid(), 65534, 65534}, false},
  };
  for (const Case& c : cases) {
    const ucred identity = c.identity;
    // Discards the real credentials and returns the case's identity, captured by value.
    PipeListener listener(nullptr, [identity](const ucred&) { return identity; });
    ErrorState state;
    ASSERT_TRUE(listener.Start(environment, &state)) << state.text();
    const Opened opened = OpenThrough(*agency, socket, file);
    ASSERT_TRUE(opened.answered) << c.who;
    EXPECT_EQ(opened.status, c.served) << c.who << ": " << opened.cause;
    // A served call carries exactly one descriptor. A refused one is still answered, but with none
    // and with the fixed refusal text as its cause.
    EXPECT_EQ(opened.descriptors, c.served ? 1u : 0u) << c.who;
    if (!c.served) {
      EXPECT_EQ(opened.cause, kPeerRefusedText) << c.who;
    }
    // Every case listens on the same socket path, so this listener has to stop before the next one
    // starts.
    listener.Stop();
  }
  agency->stopThreads();
  ::unsetenv(kVaultdSocketEnvironment);
}

}  // namespace
}  // namespace qx::service
