// Preloaded (LD_PRELOAD) into a program under test: its I/O stalls as a slow
// destination's or a failing disk's does, at a point the test chooses, and
// the program gets a signal there (a `kill` from outside at that moment,
// without a race against the copy's speed). Files and folders below
// QX_STALL_BELOW (the destination) count; the signal is QX_STALL_SIGNAL.
//
//  - QX_SLOW_SYNC_MS=N: every syncfs, fsync and fdatasync of a descriptor
//    below the destination takes N ms longer (a destination whose
//    write-back is slow); the first one after a write there sends the
//    signal first (the signal comes while a batch is synced).
//  - QX_HANG_READS_OF=FILE with QX_HANG_AFTER_WRITTEN=N: once N bytes were
//    written below the destination with pwrite, every later read of FILE
//    never returns (a disk that stopped answering), and the first of them
//    sends the signal (it comes while a read hangs).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long bytesWritten;
static int signalled;
static int readsHang;

static int IsBelow(int fd, const char* below) {
  if (!below || !*below) return 0;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  const size_t prefix = strlen(below);
  return strncmp(target, below, prefix) == 0 && (target[prefix] == '/' || target[prefix] == '\0');
}

static int IsFile(int fd, const char* path) {
  if (!path || !*path) return 0;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strcmp(target, path) == 0;
}

static void SignalOnce(void) {
  if (__atomic_exchange_n(&signalled, 1, __ATOMIC_SEQ_CST)) return;
  const char* text = getenv("QX_STALL_SIGNAL");
  if (text && *text) kill(getpid(), atoi(text));
}

static void HangForever(void) {
  for (;;) pause();
}

static void SlowSync(int fd) {
  const char* ms = getenv("QX_SLOW_SYNC_MS");
  if (!ms || !*ms || !IsBelow(fd, getenv("QX_STALL_BELOW"))) return;
  if (__atomic_load_n(&bytesWritten, __ATOMIC_SEQ_CST) > 0) SignalOnce();
  const long wait = atol(ms);
  struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

#define REAL(type, name) ((type)dlsym(RTLD_NEXT, name))

typedef int (*SyncFunction)(int);
int syncfs(int fd) {
  SlowSync(fd);
  return REAL(SyncFunction, "syncfs")(fd);
}
int fsync(int fd) {
  SlowSync(fd);
  return REAL(SyncFunction, "fsync")(fd);
}
int fdatasync(int fd) {
  SlowSync(fd);
  return REAL(SyncFunction, "fdatasync")(fd);
}

static void BeforeRead(int fd) {
  if (!__atomic_load_n(&readsHang, __ATOMIC_SEQ_CST) || !IsFile(fd, getenv("QX_HANG_READS_OF"))) return;
  SignalOnce();
  HangForever();
}

typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);
typedef ssize_t (*ReadFunction)(int, void*, size_t);
ssize_t pread(int fd, void* data, size_t count, off_t offset) {
  BeforeRead(fd);
  return REAL(PreadFunction, "pread")(fd, data, count, offset);
}
ssize_t pread64(int fd, void* data, size_t count, off_t offset) {
  BeforeRead(fd);
  return REAL(PreadFunction, "pread64")(fd, data, count, offset);
}
ssize_t read(int fd, void* data, size_t count) {
  BeforeRead(fd);
  return REAL(ReadFunction, "read")(fd, data, count);
}

typedef ssize_t (*PwriteFunction)(int, const void*, size_t, off_t);
static ssize_t Written(const char* symbol, int fd, const void* data, size_t count, off_t offset) {
  const ssize_t put = REAL(PwriteFunction, symbol)(fd, data, count, offset);
  if (put > 0 && IsBelow(fd, getenv("QX_STALL_BELOW"))) {
    const long long total = __atomic_add_fetch(&bytesWritten, put, __ATOMIC_SEQ_CST);
    const char* after = getenv("QX_HANG_AFTER_WRITTEN");
    if (after && *after && total >= atoll(after) && !__atomic_load_n(&readsHang, __ATOMIC_SEQ_CST)) {
      __atomic_store_n(&readsHang, 1, __ATOMIC_SEQ_CST);
    }
  }
  return put;
}
ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  return Written("pwrite", fd, data, count, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  return Written("pwrite64", fd, data, count, offset);
}
