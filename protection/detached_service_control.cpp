#include "protection/detached_service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mps/socket_access.h"
#include "common/mps/unique_fd.h"

extern char** environ;

namespace qx {
namespace {

using platform::IoStatus;
using platform::ServiceActiveState;

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

#ifndef QX_BUILD_TREE
#define QX_BUILD_TREE ""
#endif
#ifndef QX_BUILT_VAULTD
#define QX_BUILT_VAULTD ""
#endif

constexpr char kDefaultSearchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The vaultd built with this program, when this program runs from the build
// tree it was built in (an installed copy never lies below it).
std::string BuiltVaultd(const std::string& self) {
  const std::string tree = QX_BUILD_TREE, built = QX_BUILT_VAULTD;
  if (tree.empty() || built.empty() || self.size() <= tree.size() + 1) return {};
  if (self.compare(0, tree.size(), tree) != 0 || self[tree.size()] != '/') return {};
  return built;
}

// vaultd beside the running program (installed side by side), else the one
// built with it when it runs from its build tree, else the first one on
// PATH; empty when there is none.
std::string FindVaultd() {
  const std::string self = ReadLink("/proc/self/exe");
  if (const size_t slash = self.rfind('/'); slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + "vaultd";
    if (IsExecutable(beside)) return beside;
  }
  if (const std::string built = BuiltVaultd(self); IsExecutable(built)) return built;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : kDefaultSearchPath;
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) {
      const std::string candidate = std::string(folder) + "/vaultd";
      if (IsExecutable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return {};
}

// Where FindVaultd looked, for the user who has to put vaultd there.
std::string WhereVaultdWasLookedFor() {
  const std::string self = ReadLink("/proc/self/exe");
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("?") : self.substr(0, slash);
  const char* path = std::getenv("PATH");
  std::string text = "vaultd was found neither beside this program (in " + folder + ")";
  if (const std::string built = BuiltVaultd(self); !built.empty())
    text += ", nor where this build makes it (" + built + ")";
  return text + " nor on the PATH (" + (path ? path : kDefaultSearchPath) + ")";
}

// The number in the pid file, -1 when there is none that could be a pid.
int ReadPidFile(const std::string& pidFile) {
  UniqueFd fd(::open(pidFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return -1;
  char buffer[32] = {};
  const ssize_t length = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (length <= 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(buffer, &end, 10);
  if (pid <= 1 || pid > 0x3FFFFFFF || (end && *end != '\n' && *end != '\0')) return -1;
  return static_cast<int>(pid);
}

bool SocketAnswers(const std::string& socketPath) {
  UniqueFd socket;
  return connectUnixSocket(socketPath, 0, &socket, nullptr);
}

class DetachedServiceControl final : public platform::ServiceControl {
 public:
  explicit DetachedServiceControl(const DetachedServiceOptions& options)
      : program_(options.program),
        socket_(options.socketPath.empty() ? vaultdSocketPath() : options.socketPath),
        pidFile_(socket_ + ".pid"),
        logFile_(socket_ + ".log") {}

  IoStatus WriteUnitFile(const std::string&, const std::string&) override {
    return IoStatus::WithMessage(ENOTSUP, "no service manager runs here: vaultd has no unit file");
  }
  IoStatus RemoveUnitFile(const std::string&) override { return IoStatus::Ok(); }
  std::string UnitFilePath(const std::string&) const override { return {}; }
  bool UnitFileExists(const std::string&) const override { return false; }
  IoStatus DaemonReload() override { return IoStatus::Ok(); }
  // Nothing starts vaultd at boot here: saying it was enabled would be a lie.
  IoStatus Enable(const std::string&) override {
    return IoStatus::WithMessage(ENOTSUP, "no service manager runs here: vaultd cannot start at boot");
  }
  IoStatus Disable(const std::string&) override {
    return IoStatus::WithMessage(ENOTSUP, "no service manager runs here: vaultd has no start at boot to turn off");
  }
  IoStatus IsEnabled(const std::string&, bool* enabled) override {
    *enabled = false;
    return IoStatus::Ok();
  }

  IoStatus Start(const std::string&) override {
    if (SocketAnswers(socket_) || RecordedVaultdPid(pidFile_) > 0) return IoStatus::Ok();
    const std::string program = program_.empty() ? FindVaultd() : program_;
    if (program.empty()) return IoStatus::WithMessage(ENOENT, WhereVaultdWasLookedFor());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile_.c_str(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0640);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the terminal's hang-up and the caller's signals do
    // not reach it, and it outlives the caller.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    std::vector<std::string> argv = {program, "--console"};
    std::vector<char*> arguments;
    for (std::string& argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return IoStatus::FromErrno(spawned, "run " + program);
    return WritePidFile(pid);
  }

  IoStatus Stop(const std::string&) override {
    const int pid = RecordedVaultdPid(pidFile_);
    if (pid <= 0) {
      if (SocketAnswers(socket_))
        return IoStatus::WithMessage(EPERM, "the vaultd answering at " + socket_ +
                                                " was not started here (no pid file " + pidFile_ + ")");
      ::unlink(pidFile_.c_str());
      return IoStatus::Ok();
    }
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) return IoStatus::FromErrno(errno, "signal vaultd");
    return IoStatus::Ok();
  }

  IoStatus ActiveState(const std::string&, ServiceActiveState* state) override {
    // Reap a child started by this process, so it does not linger as a
    // zombie (waitpid touches only this process's own children).
    if (const int pid = ReadPidFile(pidFile_); pid > 0) ::waitpid(pid, nullptr, WNOHANG);
    if (SocketAnswers(socket_)) {
      *state = ServiceActiveState::kActive;
    } else if (RecordedVaultdPid(pidFile_) > 0) {
      *state = ServiceActiveState::kActivating;  // started and not listening yet, or stopping
    } else {
      ::unlink(pidFile_.c_str());
      *state = ServiceActiveState::kInactive;
    }
    return IoStatus::Ok();
  }

  Clock::time_point Now() const override { return Clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  IoStatus WritePidFile(pid_t pid) {
    const std::string temporary = pidFile_ + ".tmp";
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return IoStatus::FromErrno(errno, "create " + temporary);
    const std::string text = std::to_string(pid) + "\n";
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), pidFile_.c_str()) != 0) {
      const IoStatus status = IoStatus::FromErrno(errno ? errno : EIO, "write " + pidFile_);
      ::unlink(temporary.c_str());
      return status;
    }
    return IoStatus::Ok();
  }

  std::string program_;
  std::string socket_;
  std::string pidFile_;
  std::string logFile_;
};

}  // namespace

std::unique_ptr<platform::ServiceControl> MakeDetachedServiceControl(const DetachedServiceOptions& options) {
  return std::make_unique<DetachedServiceControl>(options);
}

int RecordedVaultdPid(const std::string& pidFile) {
  const int pid = ReadPidFile(pidFile);
  if (pid <= 0) return -1;
  // The program the pid runs now, not the one the file remembers: a pid
  // reused by another program is not vaultd's. A zombie has no program.
  std::string program = ReadLink("/proc/" + std::to_string(pid) + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";  // vaultd rebuilt while it runs
  if (program.size() > kDeleted.size() && program.ends_with(kDeleted))
    program.resize(program.size() - kDeleted.size());
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos || program.substr(slash + 1) != "vaultd") return -1;
  return static_cast<int>(pid);
}

}  // namespace qx
