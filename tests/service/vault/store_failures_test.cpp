// A vault whose record store stops taking writes: the failure is logged once
// for the streak with its cause, retrieveInfo's state shows it, the
// deletions that could not be recorded are kept, and once writes succeed
// again they are recorded and the streak's end is logged. The store's files
// go through the fault-injecting file system, which fails every write to
// "dead.db" with EIO on request.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/file/fault_injecting_file_system.h"
#include "platform/watch/fake_change_watcher.h"
#include "service/vault/vault_manager.h"
#include "tests/service/vault/protected_volume.h"
#include "tests/support/recording_log.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From now on no thread of this process can make a thread (or a process):
// clone and clone3 fail with EAGAIN, as when the process is out of them.
// For good: only a child process of the test may do this.
bool ForbidNewThreads() {
  if (kAuditArch == 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // Every thread at once: the vault's queue runs on the agency's workers.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

class StoreFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = Agency::create();
    ASSERT_TRUE(dispatcher_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    std::ofstream(dir_.File("quarnex.conf")) << "isActive=1\n";
    ASSERT_TRUE(globalSwitch_.Load(nullptr));
    manager_ = std::make_unique<VaultManager>([this]() -> std::unique_ptr<platform::ChangeWatcher> {
      auto watcher = std::make_unique<platform::FakeChangeWatcher>();
      watcher_ = watcher.get();
      return watcher;
    });
    ServicePartsEnvironment environment{*dispatcher_, globalSwitch_, &log_, manager_.get(), false};
    ASSERT_TRUE(manager_->Start(environment, nullptr));
    manager_->environment().fileSystem = &files_;
    manager_->environment().retryInterval = 300ms;
  }
  void TearDown() override {
    manager_->CloseAll(std::chrono::steady_clock::now() + 5s);
    dispatcher_->stopThreads();
  }

  VaultVolume Volume() {
    VaultVolume volume;
    volume.watched.id = "test-volume";
    volume.watched.mountPoint = root_;
    volume.geometry = {512, 4096, 0};
    struct stat st;
    ::lstat(root_.c_str(), &st);
    volume.rootDevice = st.st_dev;
    return volume;
  }
  VaultInfo Info(Vault& vault) {
    std::promise<VaultInfo> answer;
    vault.Post([&] { answer.set_value(vault.Info()); });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
  // Waits until `done` holds for the vault's information (bounded).
  VaultInfo WaitForInfo(Vault& vault, std::function<bool(const VaultInfo&)> done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    VaultInfo info = Info(vault);
    while (!done(info) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      info = Info(vault);
    }
    return info;
  }
  void Delete(const std::string& relative) {
    ASSERT_EQ(::unlink((root_ + "/" + relative).c_str()), 0);
    platform::ChangeBatch batch;
    batch.records.push_back({platform::ChangeAction::kRemoved, relative, false});
    ASSERT_TRUE(watcher_->Deliver(std::move(batch)));
  }

  qx::test::TempDir dir_{"store-failures"};
  std::string root_ = dir_.MakeSubdir("volume");
  test::RecordingLog log_;
  platform::FaultInjectingFileSystem files_;
  std::unique_ptr<Agency> dispatcher_;
  GlobalSwitch globalSwitch_{dir_.File("quarnex.conf")};
  platform::FakeChangeWatcher* watcher_ = nullptr;
  std::unique_ptr<VaultManager> manager_;
};

TEST_F(StoreFailures, AnEioOnDeadDbIsLoggedOnceShownAndTheDeletionsAreRecordedOnceWritesWork) {
  std::filesystem::create_directories(root_ + "/docs");
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    ASSERT_TRUE(test_volume::WriteRandomFile(root_ + "/docs/" + name, 8192));
  ASSERT_TRUE(test_volume::Protect(root_, {"/docs"}, dir_.File("quarnex.conf")));
  ErrorState state;
  std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
  ASSERT_NE(vault, nullptr) << state.text();
  ASSERT_EQ(WaitForInfo(*vault, [](const VaultInfo& info) { return info.liveFiles == 3; }).liveFiles, 3u);
  EXPECT_FALSE(Info(*vault).health.failing);

  files_.FailWritesTo("dead.db", EIO);
  Delete("docs/a.bin");
  VaultInfo info = WaitForInfo(*vault, [](const VaultInfo& i) { return i.health.failing; });
  ASSERT_TRUE(info.health.failing) << log_.All();
  EXPECT_NE(info.health.failure.find("recording the deletion of /docs/a.bin"), std::string::npos)
      << info.health.failure;
  EXPECT_NE(info.health.failure.find("Input/output error"), std::string::npos) << info.health.failure;
  EXPECT_GT(info.health.failingSince, 0);
  Delete("docs/b.bin");
  // Tried again every 300 ms, each time failing: still one record of the
  // streak in the log.
  info = WaitForInfo(*vault, [](const VaultInfo& i) { return i.health.failedWrites >= 6; });
  EXPECT_GE(info.health.failedWrites, 6u);
  EXPECT_EQ(log_.Count("Recording on " + root_ + " fails"), 1u) << log_.All();
  EXPECT_EQ(info.deadFiles, 0u);

  files_.ClearFaults();
  info = WaitForInfo(
      *vault, [](const VaultInfo& i) { return !i.health.failing && i.deadFiles == 2 && i.liveFiles == 1; });
  EXPECT_FALSE(info.health.failing) << info.health.failure;
  EXPECT_EQ(info.deadFiles, 2u);
  EXPECT_EQ(info.liveFiles, 1u);
  EXPECT_EQ(log_.Count("Recording on " + root_ + " works again"), 1u) << log_.All();
  EXPECT_EQ(log_.Count("Recording on " + root_ + " fails"), 1u) << log_.All();

  closeVault__vault(*vault);
  ASSERT_TRUE(manager_->CloseAll(std::chrono::steady_clock::now() + 5s));
  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, root_ + "/.zentavo", &error)) << error;
  std::set<std::string> dead;
  for (const DeadRecord& record : test_volume::DeadRecords(store))
    dead.insert(RecordStore::RecordPath({record.folder, record.name}));
  EXPECT_EQ(dead, (std::set<std::string>{"/docs/a.bin", "/docs/b.bin"}));
}

// The statistics pass cannot get a thread of its own: said in the log, the
// records are counted on the vault's queue instead, and the vault goes on to
// monitor and record. Run in a child process, which the filter cripples.
TEST_F(StoreFailures, ACountThatCannotGetAThreadIsLoggedAndRunsOnTheVaultsQueue) {
  if (kAuditArch == 0) GTEST_SKIP() << "no system call filter written for this processor";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(root_ + "/docs");
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
          if (!test_volume::WriteRandomFile(root_ + "/docs/" + name, 8192)) std::_Exit(2);
        if (!test_volume::Protect(root_, {"/docs"}, dir_.File("quarnex.conf"))) std::_Exit(2);
        if (!ForbidNewThreads()) {
          std::fprintf(stderr, "no filter: %s\n", std::strerror(errno));
          std::_Exit(3);
        }
        ErrorState state;
        std::shared_ptr<Vault> vault = manager_->AddVault(Volume(), &state);
        if (vault == nullptr) std::_Exit(4);
        VaultInfo info = WaitForInfo(*vault, [](const VaultInfo& i) { return i.liveFiles == 3; });
        const bool monitoring = isMonitoring__vault(*vault);
        Delete("docs/a.bin");
        info = WaitForInfo(*vault, [](const VaultInfo& i) { return i.deadFiles == 1; });
        const std::string expected = "The records of " + root_ + " cannot be counted on a thread of their own";
        const size_t logged = log_.Count(expected);
        std::fprintf(stderr, "logged %zu, monitoring %d, live %u, dead %u, failing %d\n%s", logged,
                     monitoring ? 1 : 0, info.liveFiles, info.deadFiles, info.health.failing ? 1 : 0,
                     log_.All().c_str());
        std::fflush(stderr);
        std::_Exit(logged == 1 && monitoring && info.liveFiles == 2 && info.deadFiles == 1 &&
                           !info.health.failing
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "logged 1, monitoring 1, live 2, dead 1, failing 0");
}

}  // namespace
}  // namespace qx::service
