// Preloaded (LD_PRELOAD) into a program under test: once the program has
// written QX_KILL_AFTER_BYTES bytes with pwrite, the way it writes every file
// it makes, into files below QX_KILL_WRITES_BELOW (any file when unset), it
// writes the bytes up to that count and kills itself with SIGKILL, in the
// middle of whatever it was writing. A power cut or the OOM killer at a
// point a test chooses, without a race against the copy's speed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PwriteFunction)(int, const void*, size_t, off_t);

static long long bytesWritten;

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
  if (bytesWritten + (long long)count >= limit) {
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
