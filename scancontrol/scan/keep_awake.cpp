/*
 * Counts holds under a mutex and calls the inhibitor only when the count leaves zero or comes back
 * to it, so nested holders share one lock. With sd-bus the inhibitor asks logind and owns the
 * descriptor it gets; without it, the same class refuses to acquire.
 */
#include "scancontrol/scan/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef QX_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace qx {

void KeepAwake::Hold() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The result is dropped: a refused inhibitor still counts as a hold, which keeps Hold and
  // Release paired. The next attempt comes only after the count has returned to zero.
  if (holders_++ == 0) inhibitor_.Acquire();
}

void KeepAwake::Release() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (holders_ == 0) return;  // more releases than holds: nothing is held
  if (--holders_ == 0) inhibitor_.Release();
}

int KeepAwake::Holders() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return holders_;
}

namespace {

#ifdef QX_HAVE_SD_BUS
// logind keeps the inhibitor while the descriptor it hands out stays open.
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  bool Acquire() override {
    if (fd_ >= 0) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                          "sleep", "Quarnex", "Recovering files", "block");
    // The reply owns the descriptor it carries: keep a copy of our own.
    int fd = -1;
    // Close-on-exec keeps a started program from inheriting the descriptor and prolonging the lock
    // past Release.
    if (called >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
      fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd_ >= 0;
  }
  void Release() override {
    // Resetting to -1 makes a second Release, such as the destructor's, do nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~LogindSleepInhibitor() override { Release(); }

 private:
  int fd_ = -1;
};
#else
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  bool Acquire() override { return false; }
  void Release() override {}
};
#endif

}  // namespace

std::unique_ptr<SleepInhibitor> MakeLogindSleepInhibitor() {
  return std::make_unique<LogindSleepInhibitor>();
}

}  // namespace qx
