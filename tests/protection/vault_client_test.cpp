// The service client against a scripted fake of vaultd's socket: answers
// merged into the call, failure answers, unreadable answers, a connection
// closed under pending calls, a service that never answers, descriptors on
// "OpenFile", enumerations with their callback slots, and the callback
// paths a notification may name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "protection/vault_client.h"
#include "tests/protection/fake_vault_server.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Polls `done` about once a millisecond. The condition is tested before the clock, so one that
// already holds succeeds even with a limit of zero, and one that turns true during the last sleep
// is still seen.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The client is a local of the test body, so it is gone before TearDown closes the log it writes
// to. A test that moved it into the fixture would have to release it in TearDown first.
class VaultClientTest : public ::testing::Test {
 protected:
  // Meant for one call per test: the new server is built before the assignment drops the old one,
  // so a second call would have two servers on the same socket path for a moment.
  void Serve(FakeVaultServer::Script script) {
    server_ = std::make_unique<FakeVaultServer>(socket_, std::move(script));
  }
  // The default of 10 s is longer than the 5 s the tests wait for an event, so a wait that
  // succeeds cannot owe it to the request timeout. If creation fails, the expectation is recorded
  // and null is returned.
  std::unique_ptr<VaultClient> MakeClient(std::chrono::milliseconds timeout = 10s) {
    VaultClient::Options options;
    options.socketPath = socket_;
    options.requestTimeout = timeout;
    options.log = log_;
    ErrorState state;
    auto client = VaultClient::create(options, &state);
    EXPECT_TRUE(client) << state.text();
    return client;
  }
  std::string Log() { return StreamText(log_); }
  void TearDown() override {
    server_.reset();
    std::fclose(log_);
  }

  // Declared before socket_, whose initializer takes its path from this directory.
  TempDir dir_{"vault-client"};
  std::string socket_ = dir_.File("vaultd.sock");
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<FakeVaultServer> server_;
};

TEST_F(VaultClientTest, AnswersAreMergedIntoTheCallOrFailWithTheirCause) {
  // The device path of the request selects the scripted answer, so one server covers the four
  // cases of the table below.
  Serve([](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
    std::string_view device;
    retrieveString__value(call->dict, "sDevicePath", &device);
    if (device == "ok") {
      AnswerOk(call, connection, [](Value* dict) {
        Value* mdata = placeDict__value(dict, "oMdata", nullptr);
        placeInt__value(mdata, "nDeadFilesCount", 7, nullptr);
      });
    } else if (device == "cause") {
      AnswerFailure(call, connection, "Vault with given path is not found.");
    } else if (device == "no-cause") {
      AnswerFailure(call, connection, nullptr);
    } else if (device == "garbage") {
      AnswerGarbage(call, connection);
    }
  });
  auto client = MakeClient();
  struct Case {
    std::string device;
    bool ok;
    ErrorCode code;
    std::string cause;
  } cases[] = {
      {"ok", true, 0, ""},
      {"cause", false, 25, "Vault with given path is not found."},
      {"no-cause", false, 25, "Unspecified error."},
      {"garbage", false, 25, "The service's answer cannot be read."},
  };
  // The three failures share code 25, so the cause text is what tells them apart. For "ok" the
  // cause is empty, and find("") gives 0, so that check passes with any text.
  for (const Case& c : cases) {
    ErrorState state;
    OwnedDict answer;
    EXPECT_EQ(client->retrieveInfoW__vault_api(c.device, &answer, &state), c.ok) << c.device;
    EXPECT_EQ(state.code, c.code) << c.device;
    EXPECT_NE(state.text().find(c.cause), std::string::npos) << c.device << ": " << state.text();
    if (!c.ok) continue;
    // The caller's own keys and the answer's side by side.
    std::string_view device;
    Value* mdata = nullptr;
    int32_t count = 0;
    // The script adds just "oMdata", so finding "sDevicePath" here shows that the request's keys
    // are still there beside the answer's.
    EXPECT_TRUE(retrieveString__value(answer.dict, "sDevicePath", &device) && device == "ok");
    ASSERT_TRUE(retrieveDict__value(answer.dict, "oMdata", &mdata));
    EXPECT_TRUE(retrieveInt__value(mdata, "nDeadFilesCount", &count) && count == 7);
  }
}

TEST_F(VaultClientTest, PendingCallsFailWhenTheConnectionClosesAndTheNextCallConnectsAgain) {
  std::atomic<int> calls{0};
  Serve([&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
    if (++calls > 1) AnswerOk(call, connection);  // the first is kept unanswered
  });
  auto client = MakeClient();
  // std::launch::async is needed: a deferred task would not start before get(), and the wait below
  // would never see the call arrive.
  auto pending = std::async(std::launch::async, [&] {
    ErrorState state;
    OwnedDict answer;
    const bool ok = client->retrieveGlobal__conf_api(&answer, &state);
    return std::make_pair(ok, state.text());
  });
  // The connection may be dropped only once the service holds the call. Dropped earlier, it would
  // test a failed send and not a call left pending.
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }, 5s));
  server_->DisconnectAll();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  const auto [ok, cause] = pending.get();
  EXPECT_FALSE(ok);
  // Matches both "Cancel" and "cancel".
  EXPECT_NE(cause.find("ancel"), std::string::npos) << cause;
  ErrorState state;
  OwnedDict answer;
  EXPECT_TRUE(client->retrieveGlobal__conf_api(&answer, &state)) << state.text();
}

TEST_F(VaultClientTest, AServiceThatNeverAnswersTimesOut) {
  // The call is neither answered nor is the connection closed, which leaves the client's own
  // timeout as the way out.
  Serve([](std::unique_ptr<MpsMessage>&, const std::string&, MpsConnection&) {});
  auto client = MakeClient(300ms);
  const auto start = std::chrono::steady_clock::now();
  ErrorState state;
  OwnedDict answer;
  EXPECT_FALSE(client->retrieveGlobal__conf_api(&answer, &state));
  // A wide margin over the 300 ms limit for slow machines, yet below the default of 10 s, so an
  // ignored option would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(state.text().find("did not answer within 300 ms"), std::string::npos) << state.text();
}

TEST_F(VaultClientTest, NoServiceFailsAtOnce) {
  // No Serve before this: nothing listens on the socket path in the test's own directory.
  auto client = MakeClient();
  ErrorState state;
  OwnedDict answer;
  EXPECT_FALSE(client->retrieveGlobal__conf_api(&answer, &state));
  EXPECT_TRUE(state.failed());
}

TEST_F(VaultClientTest, OpenFileTakesTheDescriptorFromTheAnswer) {
  const std::string target = dir_.File("target.bin");
  WriteFile(target, "bytes");
  // The descriptor rides on the answer frame; "nHandle" is its index.
  Serve([&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
    std::string_view path;
    retrieveString__value(call->dict, "sPath", &path);
    ErrorState state;
    // Index 0 is the first entry of fdsToSend. It is sent for any path, but a descriptor is added
    // for the target alone, so for "other" the index points at nothing.
    placeInt64__value(call->dict, "nHandle", 0, &state);
    prepareAnswer__mps(call.get(), &state);
    if (path == target) call->fdsToSend.emplace_back(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    connection.reply(std::move(call), true, nullptr);
  });
  auto client = MakeClient();
  ErrorState state;
  UniqueFd fd = client->openFileThroughService(target, &state);
  ASSERT_TRUE(fd) << state.text();
  struct stat received {
  }, expected{};
  ASSERT_EQ(::fstat(fd.get(), &received), 0);
  ASSERT_EQ(::stat(target.c_str(), &expected), 0);
  // An inode number is unique within one device only, hence both are compared. The descriptor's
  // own number says nothing, as it may change when it is passed between sockets.
  EXPECT_EQ(received.st_ino, expected.st_ino);
  EXPECT_EQ(received.st_dev, expected.st_dev);

  ErrorState without;
  EXPECT_FALSE(client->openFileThroughService(dir_.File("other"), &without));
  EXPECT_NE(without.text().find("without a file descriptor"), std::string::npos) << without.text();
}

// An enumeration: notifications to the call's slot, in order, then the
// answer; notifications naming other slots are refused and logged.
TEST_F(VaultClientTest, EnumerationDeliversItsRecordsThenEndsAndFreesItsSlot) {
  Serve([](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
    Value* visit = nullptr;
    std::string_view path;
    ASSERT_TRUE(retrieveDict__value(call->dict, "fnVisit", &visit));
    ASSERT_TRUE(retrieveString__value(visit, "sNsPath", &path));
    int32_t mode = 0;
    EXPECT_TRUE(retrieveInt__value(call->dict, "nMode", &mode) && mode == 1);
    // The three bad paths differ: 0x20 is 32, one past the last slot; nine digits are too many
    // although the value is 1; 0x1f is slot 31, valid but not taken. The last holds as long as the
    // single enumeration is not given slot 31.
    Notify(connection, "mps/cb/func00000020");
    Notify(connection, "mps/cb/func000000001");
    Notify(connection, "mps/cb/func0000001f");
    for (int i = 0; i < 3; ++i)
      Notify(connection, std::string(path), [i](Value* dict) { placeInt__value(dict, "nSize", i, nullptr); });
    AnswerOk(call, connection);
  });
  auto client = MakeClient();
  std::vector<int> seen;
  std::promise<bool> ended;
  ErrorState state;
  ASSERT_TRUE(client->beginEnumRecordsW__vault_api(
      "vol",
      [&](const VaultRecordFields& record) {
        // A record without a size shows up as -1 in the comparison and is not lost.
        seen.push_back(record.hasSize ? static_cast<int>(record.size) : -1);
      },
      [&](bool ok, ErrorState*) { ended.set_value(ok); }, &state))
      << state.text();
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // Read as soon as the end callback has reported, so the slot must already be free when that
  // callback runs.
  EXPECT_EQ(client->callbacksInUse(), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("Unknown ns path 'mps/cb/func00000020'."), std::string::npos) << log;
  EXPECT_NE(log.find("Unknown ns path 'mps/cb/func000000001'."), std::string::npos) << log;
  EXPECT_NE(log.find("Callback func0000001f is not registered."), std::string::npos) << log;
}

TEST_F(VaultClientTest, The33rdEnumerationFindsTheTableFullAndClosingEndsThemAll) {
  Serve([](std::unique_ptr<MpsMessage>&, const std::string&, MpsConnection&) {});  // never answers
  auto client = MakeClient();
  std::atomic<int> failedEnds{0};
  for (int i = 0; i < 32; ++i) {
    ErrorState state;
    ASSERT_TRUE(client->beginEnumRecordsW__vault_api(
        "vol", [](const VaultRecordFields&) {}, [&](bool ok, ErrorState*) { failedEnds += ok ? 0 : 1; },
        &state))
        << i << ": " << state.text();
  }
  // The service is silent, so none of the 32 enumerations has ended and given its slot back.
  EXPECT_EQ(client->callbacksInUse(), 32u);
  ErrorState full;
  EXPECT_FALSE(client->beginEnumRecordsW__vault_api(
      "vol", [](const VaultRecordFields&) {}, [](bool, ErrorState*) {}, &full));
  EXPECT_EQ(full.text(), "Callbacks table is full (max:32).");
  client->closeClient__vault_api();
  // Read right after closing, so the end callbacks must have run before closeClient__vault_api
  // returns. The refused 33rd has its own empty callback and does not count.
  EXPECT_EQ(failedEnds.load(), 32);
  EXPECT_EQ(client->callbacksInUse(), 0u);
}

// Valid indexes are 0 to 31, and no digits at all mean 0. The path with ten digits is 2^36 + 1,
// which would pass as index 1 if the number were cut to 32 bits.
TEST(CallbackPath, AtMostEightHexDigitsBelow32) {
  struct Case {
    const char* path;  // null: no "sNsPath"
    bool ok;
    uint32_t index;
    std::string cause;
  } cases[] = {
      {"mps/cb/func", true, 0, ""},
      {"mps/cb/func00000000", true, 0, ""},
      {"mps/cb/func1f", true, 31, ""},
      {"mps/cb/func0000001F", true, 31, ""},
      {"mps/cb/func00000020", false, 0, "Unknown ns path 'mps/cb/func00000020'."},
      {"mps/cb/func000000001", false, 0, "Unknown ns path 'mps/cb/func000000001'."},
      {"mps/cb/func1000000001", false, 0, "Unknown ns path"},
      {"mps/cb/func-1", false, 0, "Unknown ns path"},
      {"mps/cb/funcg", false, 0, "Unknown ns path"},
      {"mps/cb/fun", false, 0, "Unknown ns path 'mps/cb/fun'."},
      {"", false, 0, "Unknown ns path ''."},
      {nullptr, false, 0, "sPath slot is absent."},
  };
  for (const Case& c : cases) {
    ErrorState state;
    ValueDocument* document = createDocument__value(&state);
    Value* dict = rootDict__value(document);
    if (c.path) placeString__value(dict, "sNsPath", c.path, &state);
    // 99 is no valid index, so a success that leaves the index unset is noticed.
    uint32_t index = 99;
    EXPECT_EQ(parseCallbackPath__api(dict, &index, &state), c.ok) << (c.path ? c.path : "(none)");
    if (c.ok) {
      EXPECT_EQ(index, c.index) << c.path;
    }
    if (!c.ok) {
      EXPECT_EQ(state.code, 25) << c.path;
      EXPECT_NE(state.text().find(c.cause), std::string::npos) << state.text();
    }
    releaseDocument__value(document);
  }
  // The writing direction pads to eight lower-case digits, whereas the parser also takes fewer
  // digits and upper case.
  EXPECT_EQ(callbackPath__api(31), "mps/cb/func0000001f");
}

}  // namespace
}  // namespace qx::test
