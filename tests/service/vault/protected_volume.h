// Test helpers for protected volumes: an ext4 test volume on a loop device,
// the protection written the way QX leaves it ("pref.plist" and the
// settings file), the runs the system tools report, and the records the
// store holds once vaultd stopped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/store/record_store.h"
#include "tests/support/support.h"

namespace qx::service::test_volume {

// A mounted ext4 image (mkfs.ext4 with 4 KiB blocks) on a loop device.
class Ext4Volume {
 public:
  explicit Ext4Volume(const qx::test::TempDir& dir, const std::string& sizeText = "32M");
  qx::test::FixtureStatus Make();
  qx::test::FixtureStatus Unmount() { return mount_.Unmount(); }
  qx::test::FixtureStatus Remount(bool readOnly = false);
  const std::string& image() const { return image_; }
  const std::string& root() const { return mountPoint_; }
  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }
  std::string hiddenFolder() const { return At(".zentavo"); }

 private:
  std::string image_;
  std::string mountPoint_;
  std::string sizeText_;
  qx::test::LoopDevice loop_;
  qx::test::Mount mount_;
};

// Writes "pref.plist" below `root` protecting `folders`, and a settings file
// with the global switch on.
bool Protect(const std::string& root, const std::vector<std::string>& folders,
             const std::string& settingsFile);

// `bytes` of random data written and flushed to `path`.
bool WriteRandomFile(const std::string& path, size_t bytes);

// The runs the system tools report (tests/support) as the store's runs.
std::vector<Run> AsStoreRuns(const std::vector<qx::test::BlockRun>& blockRuns);
// The file's runs in file-system blocks as `filefrag -v` reports them,
// adjacent ones merged.
std::vector<Run> FilefragRuns(const std::string& path);
// The blocks of `path` on an unmounted ext4 image, by debugfs, as runs.
std::vector<Run> DebugfsRuns(const std::string& image, const std::string& path);

// The records of a store opened read-only (vaultd stopped).
std::optional<LiveRecord> LiveRecordOf(RecordStore& store, const std::string& recordPath);
std::vector<DeadRecord> DeadRecords(RecordStore& store);
bool OpenStoreReadOnly(RecordStore& store, const std::string& hiddenFolder, std::string* error);

}  // namespace qx::service::test_volume
