// The vault's state machine over a temporary folder as its volume, with a
// watcher the test drives and the real dispatcher, store and timers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "platform/extents/fake_extent_reader.h"
#include "platform/watch/fake_change_watcher.h"
#include "service/vault/vault_manager.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

constexpr const char* kQueueLimitFile = "/proc/sys/fs/inotify/max_queued_events";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text << "\n";
  out.flush();
  return static_cast<bool>(out);
}

// The real inotify watcher, made while the kernel's event queue limit is
// lowered to `queueLimit` (a new inotify instance takes the limit in force
// when it is made; the old value is back right after), with a handler the
// test can hold: while it is held the watcher's thread reads nothing, so the
// kernel's queue overflows for real.
class HeldInotifyWatcher final : public platform::ChangeWatcher {
 public:
  explicit HeldInotifyWatcher(int queueLimit) : queueLimit_(queueLimit) {}
  platform::IoStatus Open(const std::string& root, const std::vector<std::string>& scopes,
                          Handler handler) override {
    const std::string saved = ReadText(kQueueLimitFile);
    if (!WriteText(kQueueLimitFile, std::to_string(queueLimit_)))
      return platform::IoStatus::FromErrno(EPERM, "lower the inotify queue");
    platform::IoStatus status =
        real_->Open(root, scopes, [this, handler = std::move(handler)](platform::ChangeBatch&& batch) {
          {
            std::unique_lock lock(mutex_);
            blocked_ = held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            blocked_ = false;
            if (batch.overflow) ++overflows_;
          }
          handler(std::move(batch));
        });
    WriteText(kQueueLimitFile, saved);
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
      changed_.notify_all();
    }
    return status;
  }
  // True once Open has returned and put the queue limit back.
  bool WaitUntilOpened() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return opened_; });
  }
  void Close() override {
    Release();
    real_->Close();
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // True once the watcher's thread waits in the held handler.
  bool WaitUntilBlocked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return blocked_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  int overflows() {
    std::lock_guard lock(mutex_);
    return overflows_;
  }

 private:
  const int queueLimit_;
  std::unique_ptr<platform::ChangeWatcher> real_ = platform::MakeInotifyWatcher();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool blocked_ = false;
  bool opened_ = false;
  int overflows_ = 0;
};

class VaultStates : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = Agency::create();
    ASSERT_TRUE(dispatcher_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    std::ofstream(dir_.File("quarnex.conf")) << "isActive=1\n";
    ASSERT_TRUE(globalSwitch_.Load(nullptr));
    manager_ = std::make_unique<VaultManager>([this]() -> std::unique_ptr<platform::ChangeWatcher> {
      if (makeWatcher_) return makeWatcher_();
      auto watcher = std::make_unique<platform::FakeChangeWatcher>();
      watchers_.push_back(watcher.get());
      return watcher;
    });
    ServicePartsEnvironment environment{*dispatcher_, globalSwitch_, nullptr, manager_.get(), false};
    ASSERT_TRUE(manager_->Start(environment, nullptr));
    manager_->environment().idleClose = 300ms;
  }
  void TearDown() override {
    manager_->CloseAll(std::chrono::steady_clock::now() + 5s);
    dispatcher_->stopThreads();
  }

  VaultVolume Volume(bool readOnly = false) {
    VaultVolume volume;
    volume.watched.id = "test-volume";
    volume.watched.mountPoint = root_;
    volume.readOnly = readOnly;
    volume.geometry = {512, 4096, 0};
    struct stat st;
    ::lstat(root_.c_str(), &st);
    volume.rootDevice = st.st_dev;
    return volume;
  }
  // Runs `probe` on the vault's queue and waits for its answer.
  template <typename Result>
  Result OnQueue(Vault& vault, std::function<Result()> probe) {
    std::promise<Result> answer;
    vault.Post([&] { answer.set_value(probe()); });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
  // Waits until `done` holds for the vault's information, then answers it.
  VaultInfo WaitForInfo(Vault& vault, std::function<bool(const VaultInfo&)> done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    VaultInfo info = OnQueue<VaultInfo>(vault, [&] { return vault.Info(); });
    while (!done(info) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      info = OnQueue<VaultInfo>(vault, [&] { return vault.Info(); });
    }
    return info;
  }
  bool WaitForState(Vault& vault, VaultState state, std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (vault.state() != state && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return vault.state() == state;
  }

  qx::test::TempDir dir_{"vault-states"};
  std::string root_ = dir_.MakeSubdir("volume");
  std::unique_ptr<Agency> dispatcher_;
  GlobalSwitch globalSwitch_{dir_.File("quarnex.conf")};
  std::vector<platform::FakeChangeWatcher*> watchers_;
  platform::ChangeWatcherFactory makeWatcher_;  // fakes when empty
  std::unique_ptr<VaultManager> manager_;
};

TEST_F(VaultStates, MonitorsOnlyWhenEverySwitchIsOn) {
  struct Case {
    bool configured;
    bool readOnly;
    bool globalOn;
    VaultState expected;
  } cases[] = {{true, false, true, VaultState::kMonitoring},
               {true, true, true, VaultState::kIdle},
               {true, false, false, VaultState::kIdle},
               {false, false, true, VaultState::kIdle}};
  for (const Case& c : cases) {
    qx::test::RemoveTree(root_ + "/.zentavo");
    if (c.configured) {
      ASSERT_TRUE(test_volume::Protect(root_, {"/"}, dir_.File("quarnex.conf")));
    }
    globalSwitch_.set_active(c.globalOn);
    ErrorState state;
    std::shared_ptr<Vault> vault = manager_->AddVault(Volume(c.readOnly), &state);
    ASSERT_NE(vault, nullptr) << state.text();
    // Activation passes through the statistics pass when a store exists.
    ASSERT_TRUE(WaitForState(*vault, c.expected)) << static_cast<int>(vault->state());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(vault->state(), c.expected);
    // A volume without configuration gets no hidden folder.
    if (!c.configured) {
      EXPECT_FALSE(std::filesystem::exists(root_ + "/.zentavo"));
    }
    closeVault__vault(*vault);
    ASSERT_TRUE(WaitForState(*vault, VaultState::kClosed));
    ASSERT_TRUE(manager_->CloseAll(std::chrono::steady_clock::now() + 5s));
  }
}

// A restart asked for while the vault activates is kept and runs once the
// activation ended: the watcher is opened again.
TEST_F(VaultStates, RestartDuringActivationIsKept) {
  ASSERT_TRUE(test_volume::Protect(root_, {"/"}, dir_.File("quarnex.conf")));
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_NE(vault, nullptr) << state.text();
  restartVault__vault(*vault);
  restartVault__vault(*vault);
  ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (watchers_.size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
  EXPECT_GE(watchers_.size(), 2u);
  EXPECT_TRUE(watchers_.back()->open());
}

// A request task queued behind the close is not run: it is told so, and its
// caller can answer it.
TEST_F(VaultStates, RequestTasksQueuedBehindTheCloseAreCancelled) {
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_NE(vault, nullptr);
  std::promise<bool> first, second;
  postWork__vault(*vault, [&](bool run) { first.set_value(run); });
  closeVault__vault(*vault);
  postWork__vault(*vault, [&](bool run) { second.set_value(run); });
  EXPECT_TRUE(first.get_future().get());
  EXPECT_FALSE(second.get_future().get());
  EXPECT_TRUE(manager_->CloseAll(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(manager_->findVault__vaults("test-volume"), nullptr);
}

// Lost events: the folders are walked again, and every record whose file
// vanished meanwhile moves to "dead.db" with its runs.
TEST_F(VaultStates, OverflowRescanRecordsVanishedFiles) {
  ::mkdir((root_ + "/docs").c_str(), 0755);
  ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/a.bin", 8192));
  ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/b.bin", 8192));
  ASSERT_TRUE(test_volume::Protect(root_, {"/docs"}, dir_.File("quarnex.conf")));
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_NE(vault, nullptr);
  ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
  // The initial walk records both files.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (OnQueue<uint32_t>(*vault, [&] { return vault->Info().liveFiles; }) < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(OnQueue<uint32_t>(*vault, [&] { return vault->Info().liveFiles; }), 2u);

  ASSERT_EQ(::unlink((root_ + "/docs/a.bin").c_str()), 0);
  ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/c.bin", 4096));
  platform::ChangeBatch overflow;
  overflow.overflow = true;
  ASSERT_TRUE(watchers_.back()->Deliver(std::move(overflow)));
  const auto rescanned = std::chrono::steady_clock::now() + 10s;
  VaultInfo info;
  do {
    std::this_thread::sleep_for(20ms);
    info = OnQueue<VaultInfo>(*vault, [&] { return vault->Info(); });
  } while ((info.deadFiles < 1 || info.liveFiles < 2 || info.isAnalyzing) &&
           std::chrono::steady_clock::now() < rescanned);
  EXPECT_EQ(info.deadFiles, 1u);
  EXPECT_EQ(info.liveFiles, 2u);  // b and c
  const std::vector<DeadRecord> dead = OnQueue<std::vector<DeadRecord>>(*vault, [&] {
    return vault->EnsureStoreOpen() ? test_volume::DeadRecords(vault->store()) : std::vector<DeadRecord>{};
  });
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].name, "a.bin");
  EXPECT_FALSE(dead[0].runs.empty());
}

// vfat matches names ignoring case, so a deletion carries the name as it was
// typed: on FAT it still finds the record the walk made under the stored
// name; NTFS names are exact. Runs come from the extent reader, in sectors
// on FAT and clusters on NTFS.
TEST_F(VaultStates, FatDeletionsFindTheirRecordIgnoringCase) {
  platform::FakeExtentReader extents;
  manager_->environment().extentReader = &extents;
  extents.Answer(root_ + "/docs/REPORT.TXT", {{1 << 20, 4096}});
  extents.Answer(root_ + "/docs/Other.txt", {{2 << 20, 512}, {platform::kHoleExtent, 4096}});
  struct Case {
    VolumeKind kind;
    std::map<std::string, std::vector<service::Run>> dead;
  } cases[] = {
      {VolumeKind::kFat, {{"REPORT.TXT", {{2048, 8}}}, {"Other.txt", {{4096, 1}, {kHoleStart, 8}}}}},
      {VolumeKind::kNtfs, {{"Other.txt", {{512, 1}, {kHoleStart, 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    qx::test::RemoveTree(root_ + "/.zentavo");
    ::mkdir((root_ + "/docs").c_str(), 0755);
    ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/REPORT.TXT", 4096));
    ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/Other.txt", 512));
    ASSERT_TRUE(test_volume::Protect(root_, {"/docs"}, dir_.File("quarnex.conf")));
    VaultVolume volume = Volume();
    volume.kind = c.kind;
    ErrorState state;
    std::shared_ptr<Vault> vault = manager_->AddVault(volume, &state);
    ASSERT_NE(vault, nullptr) << state.text();
    ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
    ASSERT_EQ(
        WaitForInfo(*vault, [](const VaultInfo& i) { return i.liveFiles == 2 && !i.isAnalyzing; }).liveFiles,
        2u);

    ASSERT_EQ(::unlink((root_ + "/docs/REPORT.TXT").c_str()), 0);
    ASSERT_EQ(::unlink((root_ + "/docs/Other.txt").c_str()), 0);
    platform::ChangeBatch batch;
    batch.records = {{platform::ChangeAction::kRemoved, "docs/report.txt", false},
                     {platform::ChangeAction::kRemoved, "docs/Other.txt", false}};
    ASSERT_TRUE(watchers_.back()->Deliver(std::move(batch)));
    WaitForInfo(*vault, [&](const VaultInfo& i) { return i.deadFiles >= c.dead.size(); });
    std::this_thread::sleep_for(300ms);  // a wrong extra deletion would show now
    const std::vector<DeadRecord> dead = OnQueue<std::vector<DeadRecord>>(*vault, [&] {
      return vault->EnsureStoreOpen() ? test_volume::DeadRecords(vault->store()) : std::vector<DeadRecord>{};
    });
    std::map<std::string, std::vector<service::Run>> found;
    for (const DeadRecord& record : dead) found[record.name] = record.runs;
    EXPECT_EQ(found, c.dead);
    closeVault__vault(*vault);
    ASSERT_TRUE(WaitForState(*vault, VaultState::kClosed));
    ASSERT_TRUE(manager_->CloseAll(std::chrono::steady_clock::now() + 5s));
  }
}

// The same with the kernel's own overflow: the queue limit lowered to 8 for
// the watcher, its thread held while 30 recorded files are deleted. Every
// deletion ends in "dead.db", those whose events were lost through the
// rescan.
TEST_F(VaultStates, RealQueueOverflowRescanRecordsEveryDeletion) {
  const std::string saved = ReadText(kQueueLimitFile);
  if (saved.empty() || !WriteText(kQueueLimitFile, saved))
    GTEST_SKIP() << kQueueLimitFile << " cannot be written here (needs root outside a read-only /proc/sys)";
  std::atomic<HeldInotifyWatcher*> madeWatcher{nullptr};
  makeWatcher_ = [&] {
    auto watcher = std::make_unique<HeldInotifyWatcher>(8);
    madeWatcher = watcher.get();
    return watcher;
  };
  ::mkdir((root_ + "/docs").c_str(), 0755);
  constexpr int kFiles = 40, kDeleted = 30;
  auto name = [](int i) { return "f" + std::to_string(i) + ".bin"; };
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/" + name(i), 512));
  ASSERT_TRUE(test_volume::Protect(root_, {"/docs"}, dir_.File("quarnex.conf")));
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_NE(vault, nullptr) << state.text();
  ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
  // The vault says it monitors as it starts opening its watcher, and the
  // limit stays lowered until the watcher's Open returns.
  for (int waited = 0; madeWatcher.load() == nullptr && waited < 5000; ++waited)
    std::this_thread::sleep_for(1ms);
  HeldInotifyWatcher* held = madeWatcher.load();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->WaitUntilOpened());
  ASSERT_EQ(ReadText(kQueueLimitFile), saved) << "the limit is restored once the watcher exists";
  ASSERT_EQ(WaitForInfo(*vault, [&](const VaultInfo& i) { return i.liveFiles == kFiles && !i.isAnalyzing; })
                .liveFiles,
            static_cast<uint32_t>(kFiles));

  held->Hold();
  ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/trigger.bin", 512));
  ASSERT_TRUE(held->WaitUntilBlocked());
  for (int i = 0; i < kDeleted; ++i) ASSERT_EQ(::unlink((root_ + "/docs/" + name(i)).c_str()), 0);
  held->Release();

  const VaultInfo info = WaitForInfo(*vault, [&](const VaultInfo& i) {
    return i.deadFiles >= kDeleted && i.liveFiles == kFiles - kDeleted + 1 && !i.isAnalyzing;
  });
  EXPECT_GE(held->overflows(), 1) << "the kernel's queue did not overflow";
  EXPECT_EQ(info.deadFiles, static_cast<uint32_t>(kDeleted));
  EXPECT_EQ(info.liveFiles, static_cast<uint32_t>(kFiles - kDeleted + 1));  // with trigger.bin
  const std::vector<DeadRecord> dead = OnQueue<std::vector<DeadRecord>>(*vault, [&] {
    return vault->EnsureStoreOpen() ? test_volume::DeadRecords(vault->store()) : std::vector<DeadRecord>{};
  });
  std::set<std::string> names;
  for (const DeadRecord& record : dead) {
    names.insert(record.name);
    EXPECT_FALSE(record.runs.empty()) << record.name;
  }
  std::set<std::string> expected;
  for (int i = 0; i < kDeleted; ++i) expected.insert(name(i));
  EXPECT_EQ(names, expected);
}

// Without work the vault closes its store files, and opens them again for
// the next request.
TEST_F(VaultStates, IdleVaultClosesItsFilesAndReopensThem) {
  ASSERT_TRUE(test_volume::Protect(root_, {"/"}, dir_.File("quarnex.conf")));
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_TRUE(WaitForState(*vault, VaultState::kMonitoring));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(OnQueue<bool>(*vault, [&] { return vault->store().is_open(); }));
  const VaultInfo info = OnQueue<VaultInfo>(*vault, [&] { return vault->Info(); });
  EXPECT_TRUE(info.isOpened);
  EXPECT_TRUE(info.isActive);
  EXPECT_GT(info.modificationTime, 0);
}

}  // namespace
}  // namespace qx::service
