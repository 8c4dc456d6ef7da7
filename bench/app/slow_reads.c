/* LD_PRELOAD shim for bench/app/slow_disk_sample.sh: while the file named by
 * QX_SLOW_WHILE exists, every read of the file named by QX_SLOW_IMAGE takes
 * QX_SLOW_MS (default 3000) ms longer, as a failing disk's retries do. Reads
 * of other files, and of the image while the flag file is absent (the disk
 * list's start), are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int IsSlow(int fd) {
  const char* flag = getenv("QX_SLOW_WHILE");
  const char* image = getenv("QX_SLOW_IMAGE");
  if (!flag || !image || access(flag, F_OK) != 0) return 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strcmp(target, image) == 0;
}

static void Wait(void) {
  const char* text = getenv("QX_SLOW_MS");
  const long ms = text ? atol(text) : 3000;
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (IsSlow(fd)) Wait();
  return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  if (IsSlow(fd)) Wait();
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  if (IsSlow(fd)) Wait();
  return real(fd, buffer, count, offset);
}
