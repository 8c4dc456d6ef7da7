/*
 * Attaches image files to loop devices and mounts file systems by running losetup, mount, umount
 * and sync, and reports the outcome as a FixtureStatus. LoopDevice holds a device path and Mount a
 * mount point; an empty string means nothing is held, so a second release does nothing. Mount also
 * remembers the processes that named its mount point when it was made, and unmounting waits for
 * them to exit. MountThroughLoop leaves both in objects of the caller, who should let go of the
 * mount before the device under it.
 */
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/command.h"

namespace qx::test {

FixtureStatus LoopDevicesAvailable() {
  if (geteuid() != 0) return FixtureStatus::Unavailable("loop devices need root");
  if (!HaveTool("losetup")) return FixtureStatus::Unavailable("losetup is not installed");
  // Opening the node, rather than looking for it, also catches a container where we are root but
  // the kernel refuses loop devices.
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return FixtureStatus::Unavailable("/dev/loop-control cannot be opened (no loop support)");
  close(control);
  return FixtureStatus::Ok();
}

FixtureStatus FuseAvailable(const std::string& program) {
  if (geteuid() != 0) return FixtureStatus::Unavailable("FUSE mounts of images need root here");
  int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return FixtureStatus::Unavailable("/dev/fuse cannot be opened (no FUSE in this machine)");
  close(fuse);
  if (!HaveTool(program)) return FixtureStatus::Unavailable(program + " is not installed");
  return FixtureStatus::Ok();
}

LoopDevice::~LoopDevice() { Detach(); }

FixtureStatus LoopDevice::Attach(const std::string& image, uint64_t offset, uint64_t sizeLimit, int sectorSize,
                                 bool readOnly) {
  // device_ has room for one path: attaching over it would leave the earlier device attached with
  // nothing to detach it.
  Detach();
  FixtureStatus available = LoopDevicesAvailable();
  if (!available.ok()) return available;
  // --find picks a free device and --show prints its path, which is how this object learns what it
  // got.
  std::vector<std::string> command{"losetup", "--find", "--show"};
  // Offset 0, limit 0 and 512-byte sectors are what losetup does anyway, so those options are
  // passed only for other values: offset 1048576 adds "--offset 1048576".
  if (offset) command.insert(command.end(), {"--offset", std::to_string(offset)});
  if (sizeLimit) command.insert(command.end(), {"--sizelimit", std::to_string(sizeLimit)});
  if (sectorSize != 512) command.insert(command.end(), {"--sector-size", std::to_string(sectorSize)});
  if (readOnly) command.push_back("--read-only");
  command.push_back(image);
  // Parallel test processes race for the same free device; losetup reports
  // the loss as "device busy", so try again a few times.
  CommandResult attached;
  for (int attempt = 0; attempt < 5; ++attempt) {
    attached = RunCommand(command);
    if (attached.Ok()) break;
    // The wait grows with each failure: 100, 200, 300, 400 and 500 ms, 1.5 s in all before giving
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
  }
  if (!attached.Ok()) return FixtureStatus::Unavailable("losetup: " + attached.Describe());
  // losetup ends the path with a newline, which must not become part of the device name given to
  // later commands.
  device_ = attached.out.substr(0, attached.out.find('\n'));
  return FixtureStatus::Ok();
}

void LoopDevice::Detach() {
  if (device_.empty()) return;
  RunCommand({"losetup", "--detach", device_});
  device_.clear();
}

namespace {

// Processes whose command line names `mountPoint`: the FUSE daemon serving it.
std::vector<pid_t> DaemonsServing(const std::string& mountPoint) {
  std::vector<pid_t> daemons;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty range and so an empty list,
  // not an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since the listing gives no text here and is passed over.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << cmdline.rdbuf();
    std::string arguments = text.str();
    size_t start = 0;
    while (start < arguments.size()) {
      // The kernel separates the arguments with NUL bytes. A whole argument has to match, so a
      // daemon at "/tmp/a/mnt2" is not taken for one at "/tmp/a/mnt".
      size_t end = arguments.find('\0', start);
      if (end == std::string::npos) end = arguments.size();
      if (arguments.compare(start, end - start, mountPoint) == 0) {
        daemons.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      start = end + 1;
    }
  }
  return daemons;
}

// Alive and not a zombie (a container's init may never reap it).
bool ProcessRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Once a process is gone and reaped it has no stat file, which counts as not running.
  if (!std::getline(stat, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses, so
  // the last ')' is the one that ends it. In "42 (a) b) S 1" that is index 8, and the state is at
  // index 10.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

Mount::~Mount() { Unmount(); }

FixtureStatus Mount::MountWith(const std::vector<std::string>& command, const std::string& mountPoint) {
  Unmount();
  CommandResult mounted = RunCommand(command);
  if (!mounted.Ok()) {
    // No FUSE in a container shows up here; anything else is a real failure.
    if (mounted.err.find("fuse") != std::string::npos || mounted.err.find("FUSE") != std::string::npos)
      return FixtureStatus::Unavailable(command[0] + ": " + mounted.Describe());
    return FixtureStatus::Failed(command[0] + ": " + mounted.Describe());
  }
  // Set only after the command succeeded, so a failed mount leaves Unmount() nothing to undo.
  mountPoint_ = mountPoint;
  // Has to be looked up while the mount is up: Unmount() needs the process ids after umount has
  // returned.
  daemons_ = DaemonsServing(mountPoint);
  return FixtureStatus::Ok();
}

FixtureStatus Mount::Unmount() {
  if (mountPoint_.empty()) return FixtureStatus::Ok();
  RunCommand({"sync"});
  // A FUSE daemon may still hold the mount for a moment after the last close.
  CommandResult unmounted;
  // Up to 20 tries 100 ms apart, so a busy mount gets about two seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    unmounted = RunCommand({"umount", mountPoint_});
    if (unmounted.Ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!unmounted.Ok()) {
    // A lazy unmount takes the mount point out of the tree even while it is in use. The result is
    // still Failed, since nothing here then waits for the data to reach the image.
    RunCommand({"umount", "-l", mountPoint_});
    mountPoint_.clear();
    return FixtureStatus::Failed("umount: " + unmounted.Describe());
  }
  mountPoint_.clear();
  // umount returns before a FUSE daemon has written its last blocks to the
  // image; the image is complete only once the daemon has exited.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The 30 seconds are shared by the whole list, not given to each daemon. Running out of time is
  // not reported as a failure.
  for (pid_t daemon : daemons_)
    while (ProcessRunning(daemon) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  daemons_.clear();
  return FixtureStatus::Ok();
}

FixtureStatus MountThroughLoop(const std::string& image, LoopDevice& loop, Mount& mount,
                               const std::string& mountPoint) {
  FixtureStatus status = LoopDevicesAvailable();
  if (!status.ok()) return status;
  status = loop.Attach(image);
  if (!status.ok()) return status;
  // If mounting fails, the device stays attached until the caller's LoopDevice is detached or
  // destroyed.
  return mount.MountWith({"mount", loop.Path(), mountPoint}, mountPoint);
}

}  // namespace qx::test
