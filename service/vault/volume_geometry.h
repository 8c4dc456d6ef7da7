// Opening a protected volume: which file system it holds, whether it is
// read-only, where it starts on its disk, and its sector and cluster sizes
// from the boot sector. Only writable NTFS and FAT volumes are monitored;
// anything else gets "Unknown type of file system (%S)." and no vault.
//
// The boot sector is read from the volume's device node with pread and
// checked before it is believed: sector sizes 512 to 4096, a power-of-two
// cluster factor (NTFS's negative encoding of clusters above 64 KiB decoded).
//
// A test volume type exists for console mode only: with
// QUARNEX_VAULTD_TEST_EXT4 naming a folder, ext4 volumes mounted at or below
// it are monitored like NTFS, their runs counted in file-system blocks (the
// block size as cluster size), so the run reading by FIEMAP can be tried end
// to end on a kernel that mounts neither FAT nor NTFS natively. Scoping it
// to a folder keeps test runs side by side from protecting each other's
// volumes: a console vaultd given the folder monitors no volume outside it,
// NTFS and FAT included (see VaultManager::VolumeArrived).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error/error_state.h"
#include "service/devices/volume_events.h"
#include "service/store/run_reader.h"

namespace qx::service {

// The environment variable that enables the ext4 test volume type.
inline constexpr const char* kTestExt4Variable = "QUARNEX_VAULTD_TEST_EXT4";
inline constexpr size_t kBootSectorBytes = 1024;

struct VolumeGeometry {
  uint32_t sectorSize = 512;
  uint32_t clusterSize = 4096;
  uint64_t fatDataOffset = 0;  // bytes from the volume start; 0 on NTFS
};

struct VaultVolume {
  WatchedVolume watched;
  VolumeKind kind = VolumeKind::kNtfs;
  VolumeGeometry geometry;
  uint64_t volumeOffset = 0;  // bytes from the start of its disk
  uint64_t volumeBytes = 0;   // the volume's size; 0 when unknown
  bool readOnly = false;
  bool testType = false;  // the ext4 test volume
  // st_dev of the mount point when the vault opened: a root that no longer
  // shows it was unmounted, and nothing may be written there.
  uint64_t rootDevice = 0;
  VolumeLayout layout() const { return {kind, geometry.sectorSize, geometry.clusterSize}; }
  // The volume's size in the units of its runs; 0 when unknown.
  uint64_t units() const { return layout().unit() ? volumeBytes / layout().unit() : 0; }
  const std::string& root() const { return watched.mountPoint; }
};

// The file-system type as the mount table names it. `bootSector` is read
// only for "fuseblk". False with "Unknown type of file system (%S)." when
// the volume is not one the vault monitors.
bool IdentifyFileSystem(const std::string& type, const uint8_t* bootSector, size_t bootSectorSize,
                        bool allowTestType, VolumeKind* kind, bool* testType, ErrorState* state);

// The geometry from the first kBootSectorBytes of the volume.
bool ParseBootSector(const uint8_t* bytes, size_t size, VolumeKind kind, VolumeGeometry* geometry,
                     ErrorState* state);

// Everything above for a mounted volume. `allowTestType` is console mode
// with the test variable set. Writes "cluster %d\n" and "fat offset %d\n"
// to standard error when `console`.
bool OpenVaultVolume(const WatchedVolume& watched, bool allowTestType, bool console, VaultVolume* volume,
                     ErrorState* state);

// The folder the test variable names, trailing slashes dropped; nullopt
// when it is unset or not an absolute path.
std::optional<std::string> TestFolder();

// True when the test variable asks for the ext4 test volume at `mountPoint`.
bool TestTypeRequested(const std::string& mountPoint);

}  // namespace qx::service
