/*
 * Implements ServiceControl by writing unit files straight into systemd's unit folder and by
 * running systemctl as a child process. RunTool starts the program and gathers its output. Plain
 * commands go through Systemctl, which judges by exit code, while ActiveState and IsEnabled judge
 * by the printed word. Failure turns an unhelpful run into an IoStatus message. Writing or
 * removing a unit file changes only the disk, so the caller has to follow it with DaemonReload
 * before systemd acts on the change.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace qx::platform {
namespace {

// The exit code stays -1 unless the child exited by itself, so a child killed by a signal never
// looks like exit code 0.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `argv` without a shell and collects both outputs. False with errno set
// when the program cannot be started.
bool RunTool(const std::vector<std::string>& argv, ToolRun* run) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends out of the child; only the copies made by dup2 below, as
  // descriptors 1 and 2, survive the exec.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    // close may overwrite errno, and the caller builds its message from it.
    const int err = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    errno = err;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> arguments;
  // The pointers borrow the strings of `argv`, which outlive the spawn. `argv` needs at least the
  // program name, since arguments[0] is read below.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t pid = -1;
  // The "p" form searches PATH, so a bare "systemctl" works. The error comes back as the return
  // value, not in errno.
  const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  // The parent must drop its write ends here: while it held them, read would never report end of
  // file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    errno = spawned;
    return false;
  }
  // Both pipes are drained together. Reading one to its end first could deadlock, with the child
  // blocked on the other, full pipe.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run->out, &run->err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup sets revents without POLLIN, so any event leads to a read, which then returns 0
      // at end of file.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  // Reaps the child so that it does not stay a zombie; a signal arriving meanwhile only restarts
  // the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// Strips the end only: "active\n" becomes "active", while line breaks inside a longer message
// stay.
std::string TrimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A rename is an entry in the folder, so the folder itself must be flushed for the new name to
// survive a power loss.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

class SystemdServiceControl final : public ServiceControl {
 public:
  // The environment is read once, here; later changes do not move an existing object. An empty
  // variable counts as unset. With the root "/tmp/r" the units lie in "/tmp/r/etc/systemd/system".
  SystemdServiceControl() {
    const char* root = std::getenv(kSystemdRootVariable);
    unitFolder_ = std::string(root && *root ? root : "") + "/etc/systemd/system";
    const char* systemctl = std::getenv(kSystemctlVariable);
    systemctl_ = systemctl && *systemctl ? systemctl : "systemctl";
  }

  std::string UnitFilePath(const std::string& unitName) const override {
    return unitFolder_ + "/" + unitName;
  }
  bool UnitFileExists(const std::string& unitName) const override {
    struct stat info;
    // lstat does not follow links, so a unit that is a dangling symlink still counts as existing.
    return ::lstat(UnitFilePath(unitName).c_str(), &info) == 0;
  }

  IoStatus WriteUnitFile(const std::string& unitName, const std::string& text) override {
    std::error_code error;
    std::filesystem::create_directories(unitFolder_, error);
    if (error) return IoStatus::FromErrno(error.value(), "create " + unitFolder_);
    const std::string target = UnitFilePath(unitName);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    const std::string temporary = unitFolder_ + "/." + unitName + ".tmp";
    // O_NOFOLLOW and O_EXCL: a link or file planted under the temporary name
    // is never written through.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return IoStatus::FromErrno(errno, "create " + temporary);
    size_t written = 0;
    while (written < text.size()) {
      // write may take only part of the text, so the loop continues from `written`.
      const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // The status is built before close and unlink can change errno. A write of 0 bytes sets no
        // errno, hence EIO.
        const IoStatus status = IoStatus::FromErrno(put < 0 ? errno : EIO, "write " + temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return status;
      }
      written += static_cast<size_t>(put);
    }
    // The mode given to open is cut by the umask; fchmod sets exactly 0644. The data is flushed
    // before the rename, so the final name does not come to point at unwritten content after a
    // crash.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
      const IoStatus status = IoStatus::FromErrno(errno, "flush " + temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return status;
    }
    if (::close(fd) != 0) {
      const IoStatus status = IoStatus::FromErrno(errno, "close " + temporary);
      ::unlink(temporary.c_str());
      return status;
    }
    // rename replaces an existing unit in one step: a reader sees the old text or the new, never a
    // part.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const IoStatus status = IoStatus::FromErrno(errno, "rename " + temporary + " to " + target);
      ::unlink(temporary.c_str());
      return status;
    }
    // An error here comes after the rename, so the new unit file is already in place although the
    // call reports failure.
    if (!SyncFolder(unitFolder_)) return IoStatus::FromErrno(errno, "flush " + unitFolder_);
    return IoStatus::Ok();
  }

  IoStatus RemoveUnitFile(const std::string& unitName) override {
    const std::string target = UnitFilePath(unitName);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
      return IoStatus::FromErrno(errno, "remove " + target);
    return IoStatus::Ok();
  }

  IoStatus DaemonReload() override { return Systemctl({"daemon-reload"}); }
  IoStatus Start(const std::string& unitName) override { return Systemctl({"start", unitName}); }
  IoStatus Stop(const std::string& unitName) override { return Systemctl({"stop", unitName}); }
  IoStatus Enable(const std::string& unitName) override { return Systemctl({"enable", unitName}); }
  IoStatus Disable(const std::string& unitName) override { return Systemctl({"disable", unitName}); }

  // The exit code is ignored, as a stopped unit also gives a nonzero one. `*state` is written only
  // when the printed word is in the table; empty or unlisted output is a failure.
  IoStatus ActiveState(const std::string& unitName, ServiceActiveState* state) override {
    ToolRun run;
    const std::vector<std::string> argv = {systemctl_, "is-active", unitName};
    if (!RunTool(argv, &run)) return IoStatus::FromErrno(errno, "run " + systemctl_);
    // is-active prints the state and answers 0 only for "active".
    const std::string word = TrimmedLine(run.out);
    static const std::pair<const char*, ServiceActiveState> kStates[] = {
        {"active", ServiceActiveState::kActive},         {"inactive", ServiceActiveState::kInactive},
        {"activating", ServiceActiveState::kActivating}, {"deactivating", ServiceActiveState::kDeactivating},
        {"failed", ServiceActiveState::kFailed},         {"reloading", ServiceActiveState::kReloading},
        {"unknown", ServiceActiveState::kInactive},
    };
    for (const auto& [name, value] : kStates)
      if (word == name) {
        *state = value;
        return IoStatus::Ok();
      }
    return Failure(argv, run);
  }

  IoStatus IsEnabled(const std::string& unitName, bool* enabled) override {
    ToolRun run;
    const std::vector<std::string> argv = {systemctl_, "is-enabled", unitName};
    if (!RunTool(argv, &run)) return IoStatus::FromErrno(errno, "run " + systemctl_);
    // is-enabled prints the state; a unit it does not know is an answer
    // ("not enabled"), not a failure.
    const std::string word = TrimmedLine(run.out);
    static const char* const kAtBoot[] = {"enabled", "enabled-runtime", "static", "alias", "indirect"};
    *enabled = false;
    for (const char* name : kAtBoot)
      if (word == name) *enabled = true;
    // Any printed word settles the question, so "disabled" returns Ok with false. With no output,
    // the error text decides whether the unit is merely missing or the call failed.
    if (*enabled || !word.empty() || run.err.find("No such file") != std::string::npos ||
        run.err.find("not found") != std::string::npos)
      return IoStatus::Ok();
    return Failure(argv, run);
  }

  Clock::time_point Now() const override { return Clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // Takes the arguments without the program: {"start", "vaultd.service"} runs as systemctl start
  // vaultd.service.
  IoStatus Systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), systemctl_);
    ToolRun run;
    if (!RunTool(arguments, &run)) return IoStatus::FromErrno(errno, "run " + systemctl_);
    if (run.exitCode == 0) return IoStatus::Ok();
    return Failure(arguments, run);
  }

  // Prefers standard error, then standard output, then the exit code, as in "systemctl stop
  // vaultd.service: exit code 5". The error number is EIO whatever the cause, so only the text
  // tells failures apart.
  static IoStatus Failure(const std::vector<std::string>& argv, const ToolRun& run) {
    std::string command;
    for (const std::string& argument : argv) command += (command.empty() ? "" : " ") + argument;
    std::string account = TrimmedLine(run.err.empty() ? run.out : run.err);
    if (account.empty()) account = "exit code " + std::to_string(run.exitCode);
    return IoStatus::WithMessage(EIO, command + ": " + account);
  }

  std::string unitFolder_;
  std::string systemctl_;
};

}  // namespace

std::unique_ptr<ServiceControl> MakeSystemdServiceControl() {
  return std::make_unique<SystemdServiceControl>();
}

}  // namespace qx::platform
