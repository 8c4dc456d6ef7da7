/*
 * Runs a program with its output and error streams connected to pipes and collects both as text.
 * Start forks and leaves the read ends in this object; Pump moves whatever has arrived into the
 * two strings. The waiting methods are loops around Pump with a deadline, so the child's output
 * keeps being drained while the caller waits. An exit code of -2 stands for a child whose end has
 * not been collected.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace qx::test {

ChildProcess::~ChildProcess() {
  // A child still running is killed and then waited for, so that it does not stay behind as a
  // zombie.
  if (pid_ > 0 && exitCode_ == -2) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    // Inherited variables that the caller overrides are left out, so the name does not appear
    // twice.
    if (!environment.count(name)) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(0);  // standard input closed, as under a test runner
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // The signal mask survives exec, so signals blocked in the test process would stay blocked in
    // the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH, so the first argument must be a path. If it fails the child
    // exits with 127, while Start has already returned true.
    std::vector<char*> arguments, env;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    ::execve(arguments[0], arguments.data(), env.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends are closed by now; if one stayed open, read would never report end of
  // file.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  pid_ = pid;
  return true;
}

// Does one round of poll and read. False means that both streams are closed; a timeout or an
// interrupted poll still gives true.
bool ChildProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  // poll ignores negative descriptors, so a stream that is already closed needs no special case.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline in the past becomes 0, since a negative timeout would make poll wait forever.
  const int ready = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
  if (ready <= 0) return true;
  int* fdsOwned[2] = {&outFd_, &errFd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !fds[i].revents) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(*fdsOwned[i]);
      *fdsOwned[i] = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::WaitFor(const std::string& stream, const std::string& text,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A reference, so text added by Pump is seen at once. The search covers everything since the
  // start, and earlier output can match immediately.
  const std::string& collected = stream == "out" ? out_ : err_;
  for (;;) {
    if (collected.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!Pump(deadline)) return collected.find(text) != std::string::npos;
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor("out", text, timeout);
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor("err", text, timeout);
}

// Takes what is ready without waiting and stops after a round that brings nothing new.
void ChildProcess::Drain() {
  for (;;) {
    const size_t before = out_.size() + err_.size();
    if (!Pump(std::chrono::steady_clock::now()) || out_.size() + err_.size() == before) return;
  }
}

bool ChildProcess::Signal(int signalNumber) { return pid_ > 0 && ::kill(pid_, signalNumber) == 0; }

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -2;
  if (exitCode_ != -2) return exitCode_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Collect what the child wrote before it ended (a helper it left
      // behind may keep the pipes open: stop once nothing more comes).
      const size_t collected = out_.size() + err_.size();
      // Starting one above the current size forces a first round; the loop ends when 20 ms bring
      // no new text.
      for (size_t before = collected + 1; before != out_.size() + err_.size();) {
        before = out_.size() + err_.size();
        if (!Pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) break;
      }
      // A child ended by a signal has no exit code and is reported as -1.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exitCode_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    // Short rounds of 10 ms keep the pipes from filling up, which would block the child, and let
    // waitpid be asked again soon.
    Pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
}

}  // namespace qx::test
