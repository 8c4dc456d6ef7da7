/*
 * Builds a file system image, attaches it to a loop device, mounts it and runs vaultd beside it as
 * a child process. Make returns the first status that is not ok, so later steps can rely on
 * earlier ones. StartVaultd passes the socket, settings file and folder through environment
 * variables, and StopVaultd returns the error output. The destructor stops vaultd first; then the
 * mount, the loop device and the folder are destroyed, in that order.
 */
#include "tests/support/vaultd_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "tests/support/command.h"

namespace qx::test {

VaultdTestVolume::~VaultdTestVolume() { StopVaultd(SIGTERM, std::chrono::seconds(30)); }

FixtureStatus VaultdTestVolume::Make(const std::string& size, Kind kind) {
  FixtureStatus status = LoopDevicesAvailable();
  if (!status.ok()) return status;
  if (kind == Kind::kNtfs && !(status = FuseAvailable("ntfs-3g")).ok()) return status;
  image_ = dir_.File("volume.img");
  const CommandResult sized = RunCommand({"truncate", "-s", size, image_});
  if (!sized.Ok()) return FixtureStatus::Failed(sized.Describe());
  const CommandResult made = kind == Kind::kNtfs ? RunCommand({"mkntfs", "-F", "-Q", "-q", "-c", "4096", image_})
                                                 : RunCommand({"mkfs.ext4", "-q", "-F", "-b", "4096", image_});
  if (!made.Ok()) return FixtureStatus::Failed(made.Describe());
  if (!(status = loop_.Attach(image_)).ok()) return status;
  root_ = dir_.MakeSubdir("mnt");
  return kind == Kind::kNtfs ? mount_.MountWith({"ntfs-3g", loop_.Path(), root_}, root_)
                             : mount_.MountWith({"mount", loop_.Path(), root_}, root_);
}

// When the start line does not come in time, this returns false but keeps vaultd_, so StopVaultd
// can still end the process and return its log.
bool VaultdTestVolume::StartVaultd(const std::string& vaultdPath, std::chrono::milliseconds bound) {
  vaultd_ = std::make_unique<ChildProcess>();
  return vaultd_->Start({vaultdPath, "--console"}, {{"QUARNEX_VAULTD_SOCKET", socket_},
                                                    {"QUARNEX_SETTINGS_FILE", settingsFile()},
                                                    {"QUARNEX_VAULTD_TEST_EXT4", dir_.Path()}}) &&
         vaultd_->WaitForError("Zentavo daemon starting.", bound);
}

std::string VaultdTestVolume::StopVaultd(int signal, std::chrono::milliseconds bound) {
  if (!vaultd_) return {};
  // One that ended already is not signalled (its pid may be another's now).
  if (vaultd_->Pid() > 0 && vaultd_->WaitForExit(std::chrono::milliseconds(0)) == -2) {
    vaultd_->Signal(signal);
    vaultd_->WaitForExit(bound);
  }
  // The log must be copied before reset() destroys the process object that holds it.
  std::string log = vaultd_->Error();
  vaultd_.reset();
  return log;
}

bool FillVolume(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> piece(1 << 20, 'x');
  // A short or failed write ends each pass; the 4096-byte pass then uses up the space too small
  // for another 1 MiB piece.
  for (const size_t size : {size_t{1} << 20, size_t{4096}})
    while (::write(fd, piece.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::fsync(fd);
  ::close(fd);
  return true;
}

}  // namespace qx::test
