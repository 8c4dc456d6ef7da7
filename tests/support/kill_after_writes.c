// Preloaded (LD_PRELOAD) into a program under test: once the program has
// written QX_KILL_AFTER_BYTES bytes with pwrite, the way it writes every file
// it makes, into files below QX_KILL_WRITES_BELOW (any file when unset), it
// writes the bytes up to that count and kills itself with SIGKILL, in the
// middle of whatever it was writing. A power cut or the OOM killer at a
// point a test chooses, without a race against the copy's speed.
//
// With QX_KILL_SIGNAL (a number) that signal is sent instead, once, and the
// program goes on as it would after a `kill` from outside (SIGTERM at a
// shutdown, SIGHUP when its terminal closes). With QX_FILL_FILE the program
// is not signalled: that file is written until its file system is full,
// as another program filling the destination would, and the program's own
// write then meets the full disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PwriteFunction)(int, const void*, size_t, off_t);

static long long bytesWritten;
static int struck;

// Writes zeros to `path` until its file system takes no more.
static void Fill(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char zeros[65536];
  for (size_t chunk = sizeof zeros; chunk > 0; chunk /= 2)
    while (write(fd, zeros, chunk) == (ssize_t)chunk) {
    }
  close(fd);
}

static int Counted(int fd) {
  const char* below = getenv("QX_KILL_WRITES_BELOW");
  if (!below || !*below) return 1;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  const size_t prefix = strlen(below);
  return strncmp(target, below, prefix) == 0 && (target[prefix] == '/' || target[prefix] == '\0');
}

static ssize_t Write(const char* symbol, int fd, const void* data, size_t count, off_t offset) {
  PwriteFunction real = (PwriteFunction)dlsym(RTLD_NEXT, symbol);
  const char* limitText = getenv("QX_KILL_AFTER_BYTES");
  if (!limitText || !Counted(fd)) return real(fd, data, count, offset);
  const long long limit = atoll(limitText);
  const char* signalText = getenv("QX_KILL_SIGNAL");
  const char* fillPath = getenv("QX_FILL_FILE");
  if (!struck && bytesWritten + (long long)count >= limit &&
      ((signalText && *signalText) || (fillPath && *fillPath))) {
    struck = 1;
    if (fillPath && *fillPath)
      Fill(fillPath);
    else
      kill(getpid(), atoi(signalText));
  } else if (!struck && bytesWritten + (long long)count >= limit) {
    const long long part = limit > bytesWritten ? limit - bytesWritten : 0;
    if (part > 0) real(fd, data, (size_t)part, offset);
    kill(getpid(), SIGKILL);
  }
  const ssize_t put = real(fd, data, count, offset);
  if (put > 0) bytesWritten += put;
  return put;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  return Write("pwrite", fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  return Write("pwrite64", fd, data, count, offset);
}
