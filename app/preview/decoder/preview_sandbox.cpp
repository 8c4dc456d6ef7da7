#include "app/preview/decoder/preview_sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qx::preview {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the preview sandbox knows the system calls of x86-64 and AArch64 only"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;

bool Fail(SandboxReport* report, const char* step) {
  report->problem = std::string(step) + ": " + std::strerror(errno);
  return false;
}

// The socket alone: stdio goes to /dev/null (a library's warning must never
// land in a pixel memfd that took descriptor 2), every other inherited or
// loaded descriptor is closed.
bool IsolateDescriptors(int socketFd, SandboxReport* report) {
  if (socketFd != kSandboxSocketFd) {
    if (dup2(socketFd, kSandboxSocketFd) < 0) return Fail(report, "moving the socket");
    close(socketFd);
  }
  // The socket must not go to anything the decoder might still start.
  if (fcntl(kSandboxSocketFd, F_SETFD, FD_CLOEXEC) != 0) return Fail(report, "close-on-exec on the socket");
  if (syscall(SYS_close_range, kSandboxSocketFd + 1, ~0U, 0) != 0) {
    for (int fd = kSandboxSocketFd + 1; fd < 65536; ++fd) close(fd);
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return Fail(report, "/dev/null");
  for (int fd = 0; fd < 3; ++fd)
    if (null != fd && dup2(null, fd) < 0) return Fail(report, "stdio on /dev/null");
  if (null > 2) close(null);
  return true;
}

bool DropPrivileges(SandboxReport* report) {
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return Fail(report, "dropping to nobody");
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(report, "no_new_privs");
  // Set after the uid change, which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return Fail(report, "death signal");
  if (!kSanitized) {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return Fail(report, "RLIMIT_AS");
  }
  return true;
}

// ---- Landlock --------------------------------------------------------------

// The kernel's ruleset attribute as of ABI 6; a kernel of an older ABI is
// given only the fields it knows (it refuses a longer one).
struct LandlockRuleset {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

// Every file-system right of each ABI: handled with no rule, each is denied
// everywhere.
std::uint64_t LandlockFsRights(int abi) {
  std::uint64_t rights = (1ull << 13) - 1;  // ABI 1: execute .. make symlink
  if (abi >= 2) rights |= 1ull << 13;       // refer
  if (abi >= 3) rights |= 1ull << 14;       // truncate
  if (abi >= 5) rights |= 1ull << 15;       // ioctl on devices
  return rights;
}
constexpr std::uint64_t kLandlockNetTcp = (1ull << 0) | (1ull << 1);      // bind, connect (ABI 4)
constexpr std::uint64_t kLandlockScopes = (1ull << 0) | (1ull << 1);      // abstract sockets, signals (ABI 6)

// Returns the ABI enforced, 0 when the kernel has no Landlock, -1 on a
// failure of a Landlock the kernel has.
int EnterLandlock(SandboxReport* report) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi <= 0) return 0;  // ENOSYS or EOPNOTSUPP: not built or not enabled
  LandlockRuleset ruleset{LandlockFsRights(static_cast<int>(abi)), abi >= 4 ? kLandlockNetTcp : 0,
                          abi >= 6 ? kLandlockScopes : 0};
  const std::size_t size = abi >= 6 ? sizeof ruleset : abi >= 4 ? offsetof(LandlockRuleset, scoped)
                                                                : offsetof(LandlockRuleset, handledAccessNet);
  const int fd = static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, size, 0));
  if (fd < 0) {
    Fail(report, "Landlock ruleset");
    return -1;
  }
  const long restricted = syscall(SYS_landlock_restrict_self, fd, 0);
  close(fd);
  if (restricted != 0) {
    Fail(report, "Landlock");
    return -1;
  }
  return static_cast<int>(abi);
}

// ---- seccomp ---------------------------------------------------------------

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;

constexpr std::uint32_t ArgLow(int index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}
constexpr std::uint32_t ArgHigh(int index) { return ArgLow(index) + 4; }

class FilterBuilder {
 public:
  std::vector<sock_filter> program;

  void Load(std::uint32_t offset) { program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void Return(std::uint32_t action) { program.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
  void LoadNumber() { Load(offsetof(seccomp_data, nr)); }

  // The call gets `action`, whatever its arguments.
  void Call(long nr, std::uint32_t action) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
    Return(action);
  }
  // The call is allowed when its argument's low half, masked, equals
  // `value`; it gets `otherwise` else. Every branch ends in a return, so the
  // accumulator needs no reloading for the next call's test.
  void CallWhen(long nr, int arg, std::uint32_t mask, std::uint32_t value, std::uint32_t otherwise) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 5));
    Load(ArgLow(arg));
    program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
    Return(kAllow);
    Return(otherwise);
  }
  // Allowed when the argument's low half is one of `values`.
  void CallWhenOneOf(long nr, int arg, std::initializer_list<std::uint32_t> values, std::uint32_t otherwise) {
    const auto count = static_cast<std::uint8_t>(values.size());
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, static_cast<std::uint8_t>(count + 3)));
    Load(ArgLow(arg));
    std::uint8_t left = count;
    for (std::uint32_t value : values) program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, left--, 0));
    Return(otherwise);
    Return(kAllow);
  }
};

std::vector<sock_filter> BuildFilter(pid_t self) {
  FilterBuilder f;
  // A call made through another architecture's numbers (x32 or 32-bit
  // compatibility) would mean something else: the process ends.
  f.Load(offsetof(seccomp_data, arch));
  f.program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  f.Return(kKill);
  f.LoadNumber();
#if defined(__x86_64__)
  f.program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u /* __X32_SYSCALL_BIT */, 0, 1));
  f.Return(kKill);
#endif

  // Memory, threads, time, signals to itself: what the libraries and the C
  // and C++ runtimes do while decoding.
  for (long nr : {
           SYS_read, SYS_readv, SYS_pread64, SYS_write, SYS_writev, SYS_close, SYS_lseek, SYS_fstat,
           SYS_munmap, SYS_mremap, SYS_madvise, SYS_brk,
           SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_restart_syscall,
           SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_set_tid_address,
           SYS_exit, SYS_exit_group, SYS_gettid, SYS_getpid, SYS_getppid,
           SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid,
           SYS_sched_getaffinity, SYS_sched_yield, SYS_nanosleep, SYS_clock_nanosleep,
           SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrandom, SYS_getrusage, SYS_sysinfo,
           SYS_uname,
           // The hand-over: messages with memfds over the socket QX gave.
           SYS_sendmsg, SYS_recvmsg, SYS_memfd_create, SYS_ftruncate,
           // The worker threads' wake-ups.
           SYS_eventfd2, SYS_ppoll,
#if defined(__x86_64__)
           SYS_poll, SYS_getrlimit, SYS_time,
#endif
       })
    f.Call(nr, kAllow);
  // The sanitizers' runtime tells whether memory is readable by writing it
  // to a pipe of its own.
  if (kSanitized) f.Call(SYS_pipe2, kAllow);
  // fstat by descriptor (glibc's fstat is fstatat with an empty path); with
  // a path it only tells whether a file exists, and is refused.
  f.CallWhen(SYS_newfstatat, 3, AT_EMPTY_PATH, AT_EMPTY_PATH, kRefuse);
  f.CallWhen(SYS_statx, 2, AT_EMPTY_PATH, AT_EMPTY_PATH, kRefuse);
  // No new code: memory that becomes executable is refused.
  f.CallWhen(SYS_mmap, 2, PROT_EXEC, 0, kRefuse);
  f.CallWhen(SYS_mprotect, 2, PROT_EXEC, 0, kRefuse);
  // Threads, never processes: a clone must share the memory, the signal
  // handlers and the thread group, and make no namespace.
  constexpr std::uint32_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
  constexpr std::uint32_t kNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                        CLONE_NEWPID | CLONE_NEWNET | CLONE_PARENT | CLONE_UNTRACED;
  f.CallWhen(SYS_clone, 0, kThreadFlags | kNamespaces, kThreadFlags, kKill);
  // clone3's flags lie behind a pointer the filter cannot read: "not here"
  // makes the C library use clone.
  f.Call(SYS_clone3, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  // Its own limits only.
  f.CallWhen(SYS_prlimit64, 0, 0xFFFFFFFFu, 0, kRefuse);
  // Thread names; every other prctl is refused.
  f.CallWhenOneOf(SYS_prctl, 0, {PR_SET_NAME, PR_GET_NAME}, kRefuse);
  // Descriptor flags and memfd seals; no owner for signals on I/O
  // (F_SETOWN would aim SIGIO at another process).
  f.CallWhenOneOf(SYS_fcntl, 1,
                  {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC, F_ADD_SEALS, F_GET_SEALS}, kRefuse);
  // Signals only to itself (abort raises SIGABRT); to another process the
  // decoder ends.
  f.CallWhen(SYS_kill, 0, 0xFFFFFFFFu, static_cast<std::uint32_t>(self), kKill);
  f.CallWhen(SYS_tgkill, 0, 0xFFFFFFFFu, static_cast<std::uint32_t>(self), kKill);

  // Probes a library survives: a file it would open, a terminal it would
  // ask about. They fail as for a file that is not there to read.
  for (long nr : {
           SYS_openat, SYS_openat2, SYS_ioctl, SYS_faccessat, SYS_faccessat2, SYS_readlinkat,
#if defined(__x86_64__)
           SYS_open, SYS_creat, SYS_stat, SYS_lstat, SYS_access, SYS_readlink,
#endif
       })
    f.Call(nr, kRefuse);

  // Anything else (a socket, ptrace, execve, fork, a file made or removed,
  // another process's memory) ends the process.
  f.Return(kKill);
  return f.program;
}

bool EnterSeccomp(SandboxReport* report) {
  std::vector<sock_filter> program = BuildFilter(getpid());
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) return Fail(report, "seccomp");
  return true;
}

}  // namespace

bool EnterPreviewSandbox(int socketFd, SandboxReport* report) {
  *report = {};
  if (!IsolateDescriptors(socketFd, report)) return false;
  clearenv();
  if (!DropPrivileges(report)) return false;
  report->landlockAbi = EnterLandlock(report);
  if (report->landlockAbi < 0) return false;
  return EnterSeccomp(report);
}

}  // namespace qx::preview
