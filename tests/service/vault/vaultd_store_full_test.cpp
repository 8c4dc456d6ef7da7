// A real vaultd whose record store lives on a volume that is full while the
// protected files are deleted: the failure is logged once with its cause
// (ENOSPC), "retrieveInfo" over the socket shows it, and once space is freed
// every deletion it could not record is recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "common/mps/mps_client.h"
#include "service/devices/mount_table_source.h"
#include "service/pipe/requests.h"
#include "service/vault/volume_geometry.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

// Drives a vaultd process through its socket and turns every "retrieveInfo" answer into a
// StoreState, which the test waits on while its volume goes from recorded to full to freed.
// RetrieveInfo makes one request and blocks for the answer; WaitFor repeats it until a predicate
// holds or time runs out. It returns the last state in both cases, so the caller has to assert on
// what it gets. The defaults carry meaning: a request without a usable answer reads as not failing
// with counts of -1, which cannot pass for a real count of 0.
struct StoreState {
  bool answered = false;
  bool failing = false;
  std::string failure;
  int32_t failedWrites = 0;
  int32_t dead = -1;
  int32_t live = -1;
};

// The completion shares ownership of the promise, so one that runs after the ten-second wait gave
// up still has a live promise to set.
StoreState RetrieveInfo(Agency& agency, const std::string& socket, const std::string& id) {
  ErrorState state;
  std::unique_ptr<MpsMessage> call = createCall__mps(kNsVault, "retrieveInfo", &state);
  placeString__value(call->dict, "sDevicePath", id, &state);
  auto promise = std::make_shared<std::promise<StoreState>>();
  call->completion = [promise](bool ok, std::unique_ptr<MpsMessage> message, ErrorState*) {
    StoreState answer;
    ErrorState parse;
    Value* data = nullptr;
    // When a check fails here the promise is still set, with the default state, so the waiting
    // thread goes on at once instead of sitting out its ten seconds.
    if (ok && message && message->answer && parseBody__mps(message->answer.get(), &parse) &&
        retrieveDict__value(message->answer->dict, "oMdata", &data)) {
      answer.answered = retrieveBool__value(data, "fIsFailing", &answer.failing);
      std::string_view failure;
      // The view owns no characters and the message is destroyed when the completion ends, so the
      // text is copied.
      if (retrieveString__value(data, "sFailure", &failure)) answer.failure = std::string(failure);
      retrieveInt__value(data, "nFailedWrites", &answer.failedWrites);
      retrieveInt__value(data, "nDeadFilesCount", &answer.dead);
      retrieveInt__value(data, "nLiveFilesCount", &answer.live);
    }
    promise->set_value(answer);
  };
  MpsClient client(agency, socket);
  client.postCall(std::move(call));
  auto future = promise->get_future();
  if (future.wait_for(10s) != std::future_status::ready) return {};
  return future.get();
}

// Meanwhile vaultd's standard error is read, or a full pipe would stop it.
StoreState WaitFor(qx::test::ChildProcess& vaultd, Agency& agency, const std::string& socket,
                   const std::string& id, const std::function<bool(const StoreState&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  StoreState state = RetrieveInfo(agency, socket, id);
  // The deadline is only looked at between requests: one begun just before 60 s can add its own 10
  // s, so a call may last about 70 s.
  while (!done(state) && std::chrono::steady_clock::now() < deadline) {
    // The result is ignored: waiting for a byte the log is not expected to hold makes this a 200
    // ms pause between polls.
    vaultd.WaitForError("\x01", 200ms);
    state = RetrieveInfo(agency, socket, id);
  }
  return state;
}

TEST(VaultdStoreFull, AFullVolumeIsLoggedOnceShownAndTheDeletionsAreRecordedOnceSpaceIsFreed) {
  qx::test::TempDir dir("vaultd-store-full");
  test_volume::Ext4Volume volume(dir, "32M");
  QX_REQUIRE_FIXTURE(volume.Make());
  std::filesystem::create_directories(volume.At("docs"));
  // Long names make large dead records: "dead.db" must grow to take them,
  // well past the space it keeps reserved (64 KiB on a volume this small).
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(
        test_volume::WriteRandomFile(volume.At("docs/" + std::string(180, 'n') + std::to_string(i)), 4096));
  ASSERT_TRUE(test_volume::Protect(volume.root(), {"/docs"}, dir.File("quarnex.conf")));
  struct stat root;
  ASSERT_EQ(::stat(volume.root().c_str(), &root), 0);
  // The device numbers of the mounted root lead to the volume's id, which the requests send as
  // "sDevicePath".
  auto identity = MakeSystemVolumeIdentityResolver()->Resolve(major(root.st_dev), minor(root.st_dev));
  ASSERT_TRUE(identity);
  const std::string socket = dir.File("vaultd.sock");
  qx::test::ChildProcess vaultd;
  ASSERT_TRUE(vaultd.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", socket},
                                                        {"QUARNEX_SETTINGS_FILE", dir.File("quarnex.conf")},
                                                        {kTestExt4Variable, dir.Path()}}));
  ASSERT_TRUE(vaultd.WaitForError("Analyzer ends\n", 60s)) << vaultd.Error();
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  // All 300 files need live records before the deletions start, since the later check expects a
  // dead record for each of them.
  EXPECT_EQ(
      WaitFor(vaultd, *agency, socket, identity->id, [](const StoreState& s) { return s.live == kFiles; })
          .live,
      kFiles);

  const std::string filler = volume.At("filler");
  ASSERT_TRUE(qx::test::FillVolume(filler));
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(::unlink(volume.At("docs/" + std::string(180, 'n') + std::to_string(i)).c_str()), 0);
  // The blocks the deletions freed are taken again before vaultd records
  // them (3 s later): a sync lets the file system hand them out.
  ::sync();
  // The deleted files held 300 * 4096 = 1228800 bytes; left free, that space could let the store
  // grow and the failure never come.
  ASSERT_TRUE(qx::test::FillVolume(filler));

  StoreState failing =
      WaitFor(vaultd, *agency, socket, identity->id, [](const StoreState& s) { return s.failing; });
  ASSERT_TRUE(failing.failing) << vaultd.Error();
  EXPECT_NE(failing.failure.find("No space left on device"), std::string::npos) << failing.failure;
  // Fewer than 300 dead records means deletions are still pending, so the recovery below has
  // something to prove.
  EXPECT_LT(failing.dead, kFiles);

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  ::sync();
  const StoreState recovered = WaitFor(vaultd, *agency, socket, identity->id, [](const StoreState& s) {
    // `!s.failing` alone would also accept a request that timed out; its counts of -1 keep the
    // wait going.
    return !s.failing && s.dead == kFiles && s.live == 0;
  });
  EXPECT_FALSE(recovered.failing) << recovered.failure;
  EXPECT_EQ(recovered.dead, kFiles);
  EXPECT_EQ(recovered.live, 0);

  ASSERT_TRUE(vaultd.Signal(SIGTERM));
  // The exit comes before the log is counted and the store opened, so neither changes any more
  // while it is checked.
  EXPECT_EQ(vaultd.WaitForExit(30s), 0);
  agency->stopThreads();
  const std::string log = vaultd.Error();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Recording on " + volume.root() + " fails"), 1u) << log;
  EXPECT_EQ(count("Recording on " + volume.root() + " works again"), 1u) << log;

  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, volume.hiddenFolder(), &error)) << error;
  // Read from disk, independent of the counts vaultd reported: a lost deletion would give fewer
  // than 300, one recorded twice more.
  EXPECT_EQ(test_volume::DeadRecords(store).size(), static_cast<size_t>(kFiles));
}

}  // namespace
}  // namespace qx::service
