// A real process crash: the driver commits operations and prints each one;
// the test kills it with SIGKILL at a random moment, reopens the file (with
// replay), checks the tree and that it holds everything the driver reported
// committed, plus at most the operation in flight. 20 rounds on one file.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/service/store_crash_workload.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

struct Round {
  int64_t last_committed = -1;
  bool exited_early = false;
};

// Reads what the driver wrote so far into `text`, waiting up to `wait`.
// Answers false once the pipe is closed.
bool ReadSome(int fd, std::string& text, std::chrono::milliseconds wait) {
  pollfd poll_fd{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&poll_fd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  text.append(buffer, static_cast<size_t>(n));
  return true;
}

// Starts the driver at operation `first`, lets it report its first commit
// (so that a slow start on a busy machine still gives every round progress),
// kills it `delay` later, and reads what it reported.
Round RunAndKill(const std::string& path, uint64_t first, std::chrono::milliseconds delay) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string start = std::to_string(first);
    ::execl(STORE_CRASH_DRIVER, STORE_CRASH_DRIVER, path.c_str(), start.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = true;
  while (open && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up)
    open = ReadSome(out[0], text, std::chrono::milliseconds(100));
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (open) open = ReadSome(out[0], text, std::chrono::milliseconds(1000));
  ::close(out[0]);
  Round round;
  round.exited_early = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The last complete line names the last committed operation.
  size_t end = text.rfind('\n');
  if (end != std::string::npos) {
    size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    if (line.rfind("committed ", 0) == 0) round.last_committed = std::stoll(line.substr(10));
  }
  return round;
}

TEST(KillNine, CommittedOperationsSurviveSigkill) {
  testing::TempDir dir;
  const std::string path = dir / "dead.db";
  std::mt19937 rng(20);
  uint64_t next = 0;
  int rounds_with_progress = 0;
  for (int round = 0; round < 20; ++round) {
    Round r = RunAndKill(path, next, std::chrono::milliseconds(rng() % 200));
    ASSERT_FALSE(r.exited_early) << "round " << round << ": the driver ended before it was killed";
    const uint64_t done = r.last_committed >= 0 ? uint64_t(r.last_committed) + 1 : next;
    if (done > next) ++rounds_with_progress;

    ErrorState state;
    auto tree =
        testing::OpenTree(path, 512, TreeOpenInfo{.prefix = DefaultPrefix, .tag = kDeadDbTag}, &state);
    if (tree == nullptr && next == 0 && r.last_committed < 0) continue;  // killed before the file was made
    ASSERT_NE(tree, nullptr) << "round " << round << ": " << state.text();
    ASSERT_TRUE(tree->CheckIntegrity(&state)) << "round " << round << ": " << state.text();
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> found;
    std::vector<uint8_t> key, value;
    for (int s = tree->Scan(BTree::ScanHow::kFirst, &key, &value, &state); s == BTree::kOk;
         s = tree->Scan(BTree::ScanHow::kNext, &key, &value, &state)) {
      found[key] = value;
    }
    const bool before = found == crash_workload::StateAfter(done);
    const bool after = found == crash_workload::StateAfter(done + 1);
    ASSERT_TRUE(before || after) << "round " << round << ": " << found.size() << " records after operation "
                                 << done;
    ASSERT_TRUE(tree->Close(&state));
    // The in-flight operation is idempotent, so the next round repeats it.
    next = done;
  }
  EXPECT_GT(rounds_with_progress, 10) << "the driver made too little progress to test anything";
}

}  // namespace
}  // namespace qx::service
