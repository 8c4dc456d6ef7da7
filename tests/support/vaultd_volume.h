// A volume a real vaultd protects, for the suites that talk to one: an ext4
// image (or NTFS through ntfs-3g) with 4 KiB clusters on a loop device,
// mounted below a folder of its own, and `vaultd --console` started on a
// socket and a settings file in that folder (the test variable lets it
// protect a loop-mounted volume). vaultd is stopped before the volume goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixture_status.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_dir.h"

namespace qx::test {

class VaultdTestVolume {
 public:
  enum class Kind { kExt4, kNtfs };
  explicit VaultdTestVolume(const std::string& name) : dir_(name) {}
  ~VaultdTestVolume();
  VaultdTestVolume(const VaultdTestVolume&) = delete;
  VaultdTestVolume& operator=(const VaultdTestVolume&) = delete;

  // Makes the image of `size` (as truncate takes it), attaches and mounts
  // it; unavailable without loop devices (or ntfs-3g for NTFS).
  FixtureStatus Make(const std::string& size, Kind kind = Kind::kExt4);
  // Starts `vaultdPath --console` and waits for its start line.
  bool StartVaultd(const std::string& vaultdPath, std::chrono::milliseconds bound);
  // Ends the running vaultd with `signal` and waits for it (bounded); what
  // it wrote to its standard error, empty when none ran.
  std::string StopVaultd(int signal, std::chrono::milliseconds bound);
  // Flushes and unmounts; the image then holds everything written.
  FixtureStatus Unmount() { return mount_.Unmount(); }

  const TempDir& dir() const { return dir_; }
  const std::string& image() const { return image_; }
  // The loop device the volume is mounted from.
  const std::string& device() const { return loop_.Path(); }
  const std::string& root() const { return root_; }
  const std::string& socket() const { return socket_; }
  std::string settingsFile() const { return dir_.File("quarnex.conf"); }
  // Whether a vaultd was started and not stopped since.
  bool started() const { return vaultd_ != nullptr; }
  // That vaultd (after StartVaultd, until StopVaultd).
  ChildProcess& vaultd() { return *vaultd_; }

 private:
  TempDir dir_;
  std::string socket_ = dir_.File("vaultd.sock");
  std::string image_;
  std::string root_;
  LoopDevice loop_;
  Mount mount_;
  std::unique_ptr<ChildProcess> vaultd_;
};

// Appends to `path` until its volume takes no more (large pieces, then
// single blocks) and flushes; false when it cannot be opened.
bool FillVolume(const std::string& path);

}  // namespace qx::test
