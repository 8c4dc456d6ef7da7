// The confinement of the preview decoder. The pictures it parses come from
// damaged or foreign disks; code that a hostile picture manages to run inside
// a decoder library must find nothing to reach: no other descriptor, no
// environment, no files to open or write, no network, no other process to
// trace or signal. The decoder (and the tests' stand-in for it) enters the
// sandbox once its libraries and plugins are loaded; nothing is loaded from
// disk afterwards.
//
// In order: every descriptor but the socket closed (standard input, output
// and error on /dev/null), the environment emptied, root dropped to nobody,
// no new privileges, killed with its parent, 2 GiB of address space (not
// under the sanitizers, which reserve terabytes), Landlock where the kernel
// has it (no file opened, made or removed by path, no TCP, no abstract
// socket or signal outside the sandbox), and last a seccomp filter that lets
// through the system calls decoding and the socket and memfd hand-over make.
// Opening a path, an ioctl, an unknown prctl and mapping code fail with
// EPERM (the libraries' probes fall back); any other call off the list
// (socket, ptrace, execve, fork, a signal to another process...) ends the
// process with SIGSYS, which QX takes as a failed decode.
#pragma once

#include <string>

namespace qx::preview {

// The descriptor the socket ends on.
inline constexpr int kSandboxSocketFd = 3;

struct SandboxReport {
  int landlockAbi = 0;  // 0: the kernel has no Landlock (or it is off)
  std::string problem;  // why the sandbox could not be entered
};

// Confines the calling process (single-threaded, its libraries loaded) for
// decoding: `socketFd` is moved to kSandboxSocketFd and kept. False, with the
// reason, when a step failed; the caller must then end without decoding.
bool EnterPreviewSandbox(int socketFd, SandboxReport* report);

}  // namespace qx::preview
