// CService over a scripted fake of vaultd: the global switch turned on by
// isConnected, the default configuration when the service cannot be asked,
// one enumeration at a time, an enumeration the service stops feeding, and
// the statistics with the sizes of the tracking files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/text/text_codec.h"
#include "protection/service.h"
#include "protection/volume_conf.h"
#include "session/main_frame_state.h"
#include "session/main_frame_view.h"
#include "session/protection_screen_notice.h"
#include "session/ui_bridge.h"
#include "storage/disks/drive_route.h"
#include "tests/protection/fake_vault_server.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/fake_service_control.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// CService makes a control per operation; this one hands every call to the
// test's fake, which outlives them.
class ForwardingControl final : public platform::ServiceControl {
 public:
  explicit ForwardingControl(FakeServiceControl& fake) : fake_(fake) {}
  platform::IoStatus WriteUnitFile(const std::string& u, const std::string& t) override {
    return fake_.WriteUnitFile(u, t);
  }
  platform::IoStatus RemoveUnitFile(const std::string& u) override { return fake_.RemoveUnitFile(u); }
  std::string UnitFilePath(const std::string& u) const override { return fake_.UnitFilePath(u); }
  bool UnitFileExists(const std::string& u) const override { return fake_.UnitFileExists(u); }
  platform::IoStatus DaemonReload() override { return fake_.DaemonReload(); }
  platform::IoStatus Start(const std::string& u) override { return fake_.Start(u); }
  platform::IoStatus Stop(const std::string& u) override { return fake_.Stop(u); }
  platform::IoStatus Enable(const std::string& u) override { return fake_.Enable(u); }
  platform::IoStatus Disable(const std::string& u) override { return fake_.Disable(u); }
  platform::IoStatus ActiveState(const std::string& u, platform::ServiceActiveState* s) override {
    return fake_.ActiveState(u, s);
  }
  platform::IoStatus IsEnabled(const std::string& u, bool* e) override { return fake_.IsEnabled(u, e); }
  Clock::time_point Now() const override { return fake_.Now(); }
  void SleepFor(std::chrono::milliseconds d) override { fake_.SleepFor(d); }

 private:
  FakeServiceControl& fake_;
};

class ServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<CService> MakeService(std::chrono::milliseconds timeout = 10s) {
    CServiceOptions options;
    options.socketPath = socket_;
    options.requestTimeout = timeout;
    options.enumerationTimeout = timeout;
    options.log = log_;
    options.makeControl = [this] { return std::make_unique<ForwardingControl>(control_); };
    return std::make_unique<CService>(options);
  }
  std::string Log() { return StreamText(log_); }
  void TearDown() override {
    server_.reset();
    std::fclose(log_);
  }

  TempDir dir_{"protection-service"};
  std::string socket_ = dir_.File("vaultd.sock");
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<FakeVaultServer> server_;
  FakeServiceControl control_;
};

TEST_F(ServiceTest, IsConnectedTurnsTheGlobalSwitchOn) {
  std::atomic<bool> globalOn{false};
  std::atomic<int> placed{0};
  server_.reset();  // its socket goes with it: gone before the next one listens
  server_ = std::make_unique<FakeVaultServer>(
      socket_,
      [&](std::unique_ptr<MpsMessage>& call, const std::string& function, MpsConnection& connection) {
        if (function == "retrieveGlobalConf") {
          AnswerOk(call, connection,
                   [&](Value* dict) { placeBool__value(dict, "isActive", globalOn.load(), nullptr); });
        } else if (function == "placeGlobalConf") {
          bool active = false;
          EXPECT_TRUE(retrieveBool__value(call->dict, "isActive", &active));
          globalOn = active;
          ++placed;
          AnswerOk(call, connection);
        }
      });
  auto service = MakeService();
  EXPECT_TRUE(service->isConnected());
  EXPECT_TRUE(globalOn.load());
  EXPECT_EQ(placed.load(), 1);
  EXPECT_TRUE(service->isConnected());
  EXPECT_EQ(placed.load(), 1);  // already on: not stored again
}

TEST_F(ServiceTest, WithTheServiceDownTheDefaultConfigurationIsAnswered) {
  auto service = MakeService();
  EXPECT_FALSE(service->isConnected());
  ConfSource source = ConfSource::kNone;
  OwnedDict conf = service->getConfForVolume("/dev/disk/by-uuid/x", &source);
  ASSERT_TRUE(conf);
  EXPECT_EQ(source, ConfSource::kDefault);
  const VolumeConfArrays arrays = parseVolumeConf(conf.dict);
  EXPECT_EQ(arrays.isActive, 0);
  EXPECT_EQ(arrays.folders.size(), 2u);
  EXPECT_EQ(arrays.patterns.size(), 5u);
  // The disk layer's form does not cache a failed answer.
  EXPECT_FALSE(service->getConfForVolume("/dev/disk/by-uuid/x").has_value());
  EXPECT_EQ(service->openHandleViaService("/dev/null"), -1);
  const VaultInfo info = service->retrieveVaultInfo("/dev/disk/by-uuid/x", dir_.Path());
  EXPECT_EQ(info.deletedFiles, 0u);
  EXPECT_EQ(info.trackingBytes, 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("getConfForVolume for /dev/disk/by-uuid/x, failed."), std::string::npos) << log;
  EXPECT_NE(log.find("Can't open /dev/null, error:"), std::string::npos) << log;
  EXPECT_NE(log.find("retrieveInfoW__vault_api for /dev/disk/by-uuid/x, failed."), std::string::npos) << log;
}

TEST_F(ServiceTest, StatisticsAddTheSizesOfTheTrackingFiles) {
  server_ = std::make_unique<FakeVaultServer>(
      socket_, [](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
        AnswerOk(call, connection, [](Value* dict) {
          Value* mdata = placeDict__value(dict, "oMdata", nullptr);
          placeInt__value(mdata, "nLiveFilesCount", 11, nullptr);
          placeInt__value(mdata, "nLiveFolderCount", 3, nullptr);
          placeInt__value(mdata, "nDeadFilesCount", 5, nullptr);
        });
      });
  std::filesystem::create_directories(dir_.File(".zentavo"));
  WriteFile(dir_.File(".zentavo/live.db"), std::string(4096, 'l'));
  WriteFile(dir_.File(".zentavo/dead.db"), std::string(8192, 'd'));
  WriteFile(dir_.File(".zentavo/dead.db.jrn"), std::string(100, 'j'));
  WriteFile(dir_.File(".zentavo/other"), std::string(999, 'o'));
  auto service = MakeService();
  const VaultInfo info = service->retrieveVaultInfo("vol", dir_.Path());
  EXPECT_EQ(info.liveFiles, 11u);
  EXPECT_EQ(info.liveFolders, 3u);
  EXPECT_EQ(info.deletedFiles, 5u);
  EXPECT_EQ(info.trackingBytes, 4096u + 8192u + 100u);
}

// The fake's enumeration sends two records, then answers, or (stalled)
// keeps the call unanswered and remembers where to send more.
TEST_F(ServiceTest, OneEnumerationAtATimeAndAStalledOneIsPartialAndGivenUp) {
  std::atomic<bool> stall{false};
  std::mutex stalledMutex;
  MpsConnection* stalledConnection = nullptr;
  std::string stalledPath;
  server_ = std::make_unique<FakeVaultServer>(
      socket_, [&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
        Value* visit = nullptr;
        std::string_view path;
        retrieveDict__value(call->dict, "fnVisit", &visit);
        retrieveString__value(visit, "sNsPath", &path);
        NotifyTwoRecords(*call, connection);
        if (!stall) {
          AnswerOk(call, connection);
          return;
        }
        std::lock_guard lock(stalledMutex);
        stalledConnection = &connection;
        stalledPath = std::string(path);
        std::lock_guard held(server_->heldMutex);
        server_->held.push_back(std::move(call));
      });
  auto service = MakeService(1500ms);
  VaultRecordList list = service->enumVaultRecords("vol");
  ASSERT_TRUE(list.Complete()) << list.cause;
  EXPECT_TRUE(list.cause.empty());
  ASSERT_EQ(list.files.size(), 2u);
  EXPECT_EQ(list.files[0]->GetPath(), u"\\docs\\a.txt");
  EXPECT_EQ(list.files[1]->GetPath(), u"\\docs\\b.txt");

  // A stalled one: the records that came are kept but the list is partial,
  // the wait ends after the enumeration time-out, and a second caller
  // meanwhile gets a failed list at once.
  stall = true;
  auto first = std::async(std::launch::async, [&] { return service->enumVaultRecords("vol"); });
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  const VaultRecordList second = service->enumVaultRecords("vol");
  EXPECT_EQ(second.outcome, VaultRecordList::Outcome::kFailed);
  EXPECT_FALSE(second.cause.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  const VaultRecordList stalled = first.get();
  EXPECT_EQ(stalled.outcome, VaultRecordList::Outcome::kPartial);
  EXPECT_EQ(stalled.files.size(), 2u);
  EXPECT_NE(stalled.cause.find("sent nothing for 1500 ms"), std::string::npos) << stalled.cause;
  const std::string log = Log();
  EXPECT_NE(log.find("Already waiting for Pellisk result"), std::string::npos) << log;
  EXPECT_NE(log.find("sent nothing for 1500 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("beginEnumRecordsW__vault_api failed."), std::string::npos) << log;
  // Giving up freed the slot at once.
  EXPECT_EQ(service->Client()->callbacksInUse(), 0u);

  // A record the stalled enumeration sends late, and its late answer, reach
  // nobody: the next enumeration gets exactly its own two records.
  {
    std::lock_guard lock(stalledMutex);
    ASSERT_NE(stalledConnection, nullptr);
    Notify(*stalledConnection, stalledPath, [](Value* dict) {
      placeString__value(dict, "sFolder", "/late", nullptr);
      placeString__value(dict, "sFile", "late.txt", nullptr);
      placeInt64__value(dict, "nSize", 10, nullptr);
      placeInt64At__value(placeArray__value(dict, "rgOffsets", 9, nullptr), 0, 5, nullptr);
      placeInt64At__value(placeArray__value(dict, "rgExtents", 9, nullptr), 0, 1, nullptr);
    });
  }
  stall = false;
  list = service->enumVaultRecords("vol");
  {
    std::lock_guard held(server_->heldMutex);
    std::lock_guard lock(stalledMutex);
    for (auto& call : server_->held) AnswerOk(call, *stalledConnection);
    server_->held.clear();
  }
  ASSERT_TRUE(list.Complete()) << list.cause;
  ASSERT_EQ(list.files.size(), 2u);
  for (const auto& file : list.files) EXPECT_EQ(file->GetPath().find(u"late"), std::u16string::npos);
  std::this_thread::sleep_for(200ms);  // the late answer frees nothing of another enumeration
  EXPECT_EQ(service->Client()->callbacksInUse(), 0u);
}

// A scan worker's enumeration of a service that sent two records and then
// fell silent: the worker's stop request gives it up within moments, not
// after the service's time-out (a window that ends the session waits for the
// worker), keeping what came as a partial list; the slot is freed, and a
// stop set before the call gives up at once.
TEST_F(ServiceTest, AStoppedEnumerationIsGivenUpWithoutWaitingForTheService) {
  server_ = std::make_unique<FakeVaultServer>(
      socket_, [&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
        NotifyTwoRecords(*call, connection);
        std::lock_guard held(server_->heldMutex);
        server_->held.push_back(std::move(call));  // never answered
      });
  auto service = MakeService(60s);
  std::atomic<uint8_t> stop{0};
  auto list = std::async(std::launch::async, [&] { return service->enumVaultRecordsUntil("vol", stop); });
  // The service has sent both records and holds the call; they reach the
  // client before the stop.
  auto callHeld = [&] {
    std::lock_guard held(server_->heldMutex);
    return !server_->held.empty();
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!callHeld() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(callHeld());
  std::this_thread::sleep_for(200ms);
  const auto stopped = std::chrono::steady_clock::now();
  stop = 1;
  ASSERT_EQ(list.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  const VaultRecordList partial = list.get();
  EXPECT_EQ(partial.outcome, VaultRecordList::Outcome::kPartial);
  EXPECT_EQ(partial.files.size(), 2u);
  EXPECT_NE(partial.cause.find("stopped"), std::string::npos) << partial.cause;
  EXPECT_EQ(service->Client()->callbacksInUse(), 0u);
  EXPECT_EQ(Log().find("beginEnumRecordsW__vault_api failed."), std::string::npos) << Log();

  const auto start = std::chrono::steady_clock::now();
  const VaultRecordList none = service->enumVaultRecordsUntil("vol", stop);
  EXPECT_FALSE(none.Complete());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(service->Client()->callbacksInUse(), 0u);
}

// Records are built into found files by the caller while the next ones
// arrive: many more than one hand-over's worth come back complete and in
// order (the unusable ones dropped), and a slow trickle that outlasts the
// enumeration time-out as a whole, but never pauses that long, succeeds.
TEST_F(ServiceTest, RecordsComeBackInOrderAcrossHandOversAndASlowTrickleSucceeds) {
  std::atomic<int> count{1000};
  std::atomic<int> pauseMs{0};
  std::mutex senderMutex;
  std::thread sender;  // sends beside the fake's queue, which writes the notifications
  server_ = std::make_unique<FakeVaultServer>(socket_, [&](std::unique_ptr<MpsMessage>& call,
                                                           const std::string&, MpsConnection& connection) {
    Value* visit = nullptr;
    std::string_view view;
    retrieveDict__value(call->dict, "fnVisit", &visit);
    retrieveString__value(visit, "sNsPath", &view);
    std::lock_guard lock(senderMutex);
    sender = std::thread([&connection, path = std::string(view), call = std::move(call), count = count.load(),
                          pause = std::chrono::milliseconds(pauseMs.load())]() mutable {
      for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(pause);
        Notify(connection, path, [i](Value* dict) {
          placeString__value(dict, "sFolder", "/d/" + std::to_string(i / 100), nullptr);
          placeString__value(dict, "sFile", "f" + std::to_string(i), nullptr);
          placeInt64__value(dict, "nSize", i % 7 == 3 ? 0 : i + 1, nullptr);
          placeInt64At__value(placeArray__value(dict, "rgOffsets", 9, nullptr), 0, i, nullptr);
          placeInt64At__value(placeArray__value(dict, "rgExtents", 9, nullptr), 0, 1, nullptr);
        });
      }
      AnswerOk(call, connection);
    });
  });
  auto service = MakeService(800ms);
  auto joinSender = [&] {
    std::thread running;
    {
      std::lock_guard lock(senderMutex);
      running = std::move(sender);
    }
    if (running.joinable()) running.join();
  };
  auto list = service->enumVaultRecords("vol");
  joinSender();
  ASSERT_TRUE(list.Complete()) << list.cause;
  auto* files = &list.files;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 1000; ++i)
    if (i % 7 != 3)
      expected.push_back(u"\\d\\" + AsciiToUtf16(std::to_string(i / 100) + "\\f" + std::to_string(i)));
  ASSERT_EQ(files->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*files)[i]->GetPath(), expected[i]) << i;
  EXPECT_EQ(files->back()->size, 1000u);
  EXPECT_EQ(files->back()->place->extents, (std::vector<FileExtent>{{999, 1}}));

  count = 12;
  pauseMs = 150;  // 1.8 s in all, never 800 ms without a record
  list = service->enumVaultRecords("vol");
  joinSender();
  ASSERT_TRUE(list.Complete()) << list.cause;
  EXPECT_EQ(list.files.size(), 10u);
  EXPECT_EQ(Log().find("sent nothing"), std::string::npos) << Log();
}

TEST_F(ServiceTest, ActivateAndDeactivateGoThroughTheInitSystem) {
  auto service = MakeService();
  // Nothing answers at the socket: activation starts the service and asks
  // again, which still fails here.
  control_.activeStates = {platform::ServiceActiveState::kInactive, platform::ServiceActiveState::kActive};
  EXPECT_FALSE(service->activateService());
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"enable vaultd.service", "is-active vaultd.service",
                                                      "start vaultd.service", "is-active vaultd.service"}));
  EXPECT_TRUE(control_.startsAtBoot);
  control_.calls.clear();
  control_.activeStates = {platform::ServiceActiveState::kActive, platform::ServiceActiveState::kInactive};
  EXPECT_TRUE(service->deactivateService());
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"disable vaultd.service", "is-active vaultd.service",
                                                      "stop vaultd.service", "is-active vaultd.service"}));
  EXPECT_FALSE(control_.startsAtBoot);
  EXPECT_EQ(service->Client(), nullptr);
  EXPECT_FALSE(service->isConnected());
  EXPECT_EQ(service->Reach(), ServiceReach::kNotRunning);

  // Started again by someone else: asked whether it runs, it does.
  server_ = std::make_unique<FakeVaultServer>(
      socket_, [](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
        AnswerOk(call, connection, [](Value* dict) { placeBool__value(dict, "isActive", true, nullptr); });
      });
  EXPECT_EQ(service->Reach(), ServiceReach::kAnswers);
  EXPECT_TRUE(service->isConnected());
  // Requests abandoned as the program closes: nothing is asked any more.
  service->AbandonRequests();
  EXPECT_EQ(service->Reach(), ServiceReach::kNotRunning);
  EXPECT_EQ(service->Client(), nullptr);

  // A service that would not stop is not asked again (the question would
  // turn its global switch back on); a later activation connects again.
  std::atomic<int> placed{0};
  server_.reset();  // its socket goes with it: gone before the next one listens
  server_ = std::make_unique<FakeVaultServer>(
      socket_,
      [&](std::unique_ptr<MpsMessage>& call, const std::string& function, MpsConnection& connection) {
        if (function == "placeGlobalConf") ++placed;
        AnswerOk(call, connection, [](Value* dict) { placeBool__value(dict, "isActive", false, nullptr); });
      });
  auto stubborn = MakeService();
  control_.failing["stop"] = "Job for vaultd.service canceled.";
  control_.activeStates = {platform::ServiceActiveState::kActive};
  EXPECT_TRUE(stubborn->deactivateService());
  EXPECT_FALSE(stubborn->isConnected());
  EXPECT_EQ(stubborn->Reach(), ServiceReach::kNotRunning);
  EXPECT_EQ(placed.load(), 0);
  control_.failing.clear();
  control_.activeStates = {platform::ServiceActiveState::kActive};
  EXPECT_TRUE(stubborn->activateService());
  EXPECT_EQ(placed.load(), 1);
}

// eraseOutdated returns at once; its answer, through the notice the window
// connects, asks the window to show the protection screen again.
TEST_F(ServiceTest, EraseOutdatedRefreshesTheProtectionScreenWhenAnswered) {
  struct ProtectionView : HeadlessView {
    using HeadlessView::HeadlessView;
    void RefreshProtectionScreen() override { ++refreshes; }
    int refreshes = 0;
  };
  MainFrameState window;
  ProtectionView view(window);
  window.SetView(&view);
  QueuedUiBridge bridge(window);
  window.SetBridge(&bridge);
  window.protectionScreen = 1;
  SetTheMainFrame(&window);
  std::atomic<int64_t> sentinel{0};
  std::string device;
  server_ = std::make_unique<FakeVaultServer>(
      socket_,
      [&](std::unique_ptr<MpsMessage>& call, const std::string& function, MpsConnection& connection) {
        EXPECT_EQ(function, "eraseOutdated");
        std::string_view path;
        retrieveString__value(call->dict, "sDevicePath", &path);
        device = std::string(path);
        Value* mdata = nullptr;
        int64_t value = 0;
        if (retrieveDict__value(call->dict, "oMdata", &mdata) &&
            retrieveInt64__value(mdata, "dtSentinel", &value))
          sentinel = value;
        AnswerOk(call, connection);
      });
  auto service = MakeService();
  service->SetRecordsErasedNotice([&bridge] { PostProtectionScreenRefresh(bridge); });
  const int64_t before = std::time(nullptr);
  service->eraseOutdated("vol");
  EXPECT_TRUE(bridge.PumpUntil([&] { return view.refreshes == 1; }, 10s));
  EXPECT_EQ(device, "vol");
  EXPECT_GE(sentinel.load(), before);
  EXPECT_LE(sentinel.load(), std::time(nullptr));
  service.reset();
  SetTheMainFrame(nullptr);
  window.SetBridge(nullptr);
  window.SetView(nullptr);
}

// The disk list opens images through the service first: the service's
// descriptor is the one used (here it deliberately names another image of
// another size); without a service the image is opened directly.
TEST_F(ServiceTest, DisksAreOpenedThroughTheServiceFirst) {
  const std::string asked = dir_.File("asked.img");
  const std::string served = dir_.File("served.img");
  WriteFile(asked, std::string(1 << 20, '\0'));
  WriteFile(served, std::string(3 << 20, '\0'));
  std::atomic<int> opens{0};
  server_ = std::make_unique<FakeVaultServer>(
      socket_, [&](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
        std::string_view path;
        retrieveString__value(call->dict, "sPath", &path);
        EXPECT_EQ(path, asked);
        ++opens;
        ErrorState state;
        placeInt64__value(call->dict, "nHandle", 0, &state);
        prepareAnswer__mps(call.get(), &state);
        call->fdsToSend.emplace_back(::open(served.c_str(), O_RDONLY | O_CLOEXEC));
        connection.reply(std::move(call), true, nullptr);
      });
  for (bool running : {true, false}) {
    if (!running) server_.reset();
    auto service = MakeService();
    CDriveRoute drives(
        DriveRouteEnvironment{service.get(), nullptr, "/proc/self/mountinfo", nullptr, nullptr});
    ASSERT_TRUE(drives.AddDiskImage(asked)) << running;
    EXPECT_EQ(drives.allDisks.back()->geometry.diskSize, running ? 3u << 20 : 1u << 20) << running;
  }
  EXPECT_GE(opens.load(), 1);
}

}  // namespace
}  // namespace qx::test
