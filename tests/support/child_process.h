// A program the test starts and talks to while it runs (vaultd in console
// mode, for example): its standard output and error are collected as they
// come, the test waits for a text to appear, sends signals and waits for the
// exit. The destructor kills a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qx::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] without a shell, standard input closed, with `environment`
  // added to (or replacing entries of) this process's environment.
  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& environment = {});

  // Waits until `text` has appeared on the standard output (or error) since
  // the start; false at the time-out or when the child ended without it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);
  // Reads everything the child has written so far, without waiting: what
  // Output() and Error() hold then is all it wrote before this call.
  void Drain();

  bool Signal(int signalNumber);
  // The exit code (-1 for a kill by signal), or nullopt-like -2 at the time-out.
  int WaitForExit(std::chrono::milliseconds timeout);

  const std::string& Output() const { return out_; }
  const std::string& Error() const { return err_; }
  pid_t Pid() const { return pid_; }

 private:
  // Reads what is there, waiting at most until `deadline`; false once both
  // pipes are closed.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  bool WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  int exitCode_ = -2;
};

}  // namespace qx::test
