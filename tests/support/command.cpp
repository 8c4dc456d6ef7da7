/*
 * Runs a program with its three standard streams on pipes, feeds and drains them in one poll loop,
 * and turns the way it ended into a CommandResult. RunCommand does this work; RunShell and
 * RunQxscan build an argument list and pass it on. RunCommand and HaveTool both extend PATH
 * through EnsureSbinInPath first, so a tool that HaveTool finds in sbin is found by execvp too.
 * The longer PATH and the ignored SIGPIPE apply to the whole test process and stay after the call.
 */
#include "tests/support/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qx::test {

std::string CommandResult::Describe() const {
  std::ostringstream text;
  if (timedOut) text << "timed out; ";
  text << "exit " << exitCode;
  if (!err.empty()) text << ": " << err;
  return text.str();
}

namespace {

// Leaves -1 behind, so a second call does nothing and the poll loop can read a negative descriptor
// as a finished stream.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// mkfs.* and losetup live in sbin, which a non-login PATH may lack.
void EnsureSbinInPath() {
  static const bool done = [] {
    const char* path = getenv("PATH");
    std::string value = path ? path : "/usr/bin:/bin";
    // The colons around both strings make whole entries match: ":/sbin:" is not found in
    // ":/usr/sbin:". Missing folders go to the end, so the entries already in PATH keep
    // precedence.
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/local/sbin"})
      if ((":" + value + ":").find(std::string(":") + dir + ":") == std::string::npos) value += std::string(":") + dir;
    setenv("PATH", value.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "empty command";
    return result;
  }
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]), close(inPipe[1]);
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]), close(inPipe[1]), close(outPipe[0]), close(outPipe[1]);
    return result;
  }

  EnsureSbinInPath();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Own process group, so a timeout kills helpers the tool started too.
    setpgid(0, 0);
    // The copies made by dup2 stay open across exec, while the pipe's own descriptors close
    // through O_CLOEXEC. execvp returns just on failure; the reason then reaches the parent as
    // err, with exit code 127.
    execvp(args[0], args.data());
    dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end itself, the outputs would
  // never report their end and the loop below would run into the time-out.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
  if (pid < 0) {
    CloseIfOpen(inFd), CloseIfOpen(outFd), CloseIfOpen(errFd);
    result.err = std::string("fork: ") + strerror(errno);
    return result;
  }
  // Writing stdin while the child writes a full stdout pipe would deadlock;
  // poll all three until both outputs close.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  size_t inputSent = 0;
  if (input.empty()) CloseIfOpen(inFd);
  signal(SIGPIPE, SIG_IGN);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    // Closed streams are left out, so positions shift: with stdout closed and the other two open,
    // errIndex is 0, inIndex is 1 and outIndex stays -1.
    if (outFd >= 0) outIndex = n, fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) errIndex = n, fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) inIndex = n, fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      // The group kill reaches helpers as well. The second kill covers a child that has not yet
      // reached setpgid, when no group with its number exists.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    // Waits in slices of at most one second; a time-out of the slice or a signal leads back to the
    // deadline check above.
    int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    auto drain = [&](int index, int& fd, std::string& into) {
      // A hang-up can arrive with data still in the pipe, so it is read like ordinary input; the
      // stream is closed when read returns 0 or a real error.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0)
        into.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        CloseIfOpen(fd);
    };
    drain(outIndex, outFd, result.out);
    drain(errIndex, errFd, result.err);
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t sent = write(inFd, input.data() + inputSent, input.size() - inputSent);
      if (sent > 0) inputSent += static_cast<size_t>(sent);
      // A child that exits without reading all its input gives EPIPE here, which ends the feeding
      // but not the collecting of output.
      if (sent < 0 && errno != EAGAIN && errno != EINTR) CloseIfOpen(inFd);
      if (inputSent == input.size()) CloseIfOpen(inFd);
    }
  }
  CloseIfOpen(inFd), CloseIfOpen(outFd), CloseIfOpen(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.timedOut)
    result.exitCode = -1;
  else if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else
    result.exitCode = -1;
  return result;
}

CommandResult RunShell(const std::string& script, int timeoutSeconds) {
  return RunCommand({"/bin/sh", "-c", script}, {}, timeoutSeconds);
}

CommandResult RunQxscan(const std::string& qxscanPath, const std::vector<std::string>& arguments,
                        int timeoutSeconds) {
  std::vector<std::string> argv{qxscanPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(argv, {}, timeoutSeconds);
}

bool HaveTool(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  EnsureSbinInPath();
  // Not null, because EnsureSbinInPath has set PATH even where the environment had none.
  std::string dirs = getenv("PATH");
  std::istringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    struct stat info;
    // The regular-file test is needed because folders usually carry the execute bit too.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

std::vector<std::vector<std::string>> SplitTsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      // Empty fields are kept: "a\t\tb" gives "a", "" and "b", and an empty line gives a row with
      // one empty field.
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace qx::test
