/*
 * Builds real ext4 volumes on loop devices for tests, and reads back what the file system and the
 * record store hold on them. A volume is an image file that is formatted, attached and mounted by
 * Make, after which Protect can store its folder list and WriteRandomFile can fill it. Block
 * positions come from two separate sources, filefrag and debugfs, and are converted to the store's
 * Run type so that they can be compared with its records. The store helpers need a RecordStore
 * that is already open, which OpenStoreReadOnly can provide.
 */
#include "tests/service/vault/protected_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/value/value.h"
#include "service/settings/volume_prefs.h"

namespace qx::service::test_volume {

// Only works out the paths; the image and the mount do not exist until Make has run.
Ext4Volume::Ext4Volume(const qx::test::TempDir& dir, const std::string& sizeText)
    : image_(dir.File("ext4.img")), mountPoint_(dir.File("mnt")), sizeText_(sizeText) {}

// The steps depend on each other in this order, and the first failure ends the sequence with its
// status. Missing loop devices are reported before anything is created.
qx::test::FixtureStatus Ext4Volume::Make() {
  if (auto available = qx::test::LoopDevicesAvailable(); !available.ok()) return available;
  if (!qx::test::RunCommand({"truncate", "-s", sizeText_, image_}).Ok())
    return qx::test::FixtureStatus::Failed("truncate");
  // The target is a plain file, which -F makes mkfs.ext4 accept. Without -b the block size would
  // depend on the volume's size, and block numbers would change their unit with it.
  const qx::test::CommandResult made = qx::test::RunCommand({"mkfs.ext4", "-q", "-F", "-b", "4096", image_});
  if (!made.Ok()) return qx::test::FixtureStatus::Failed(made.Describe());
  if (auto attached = loop_.Attach(image_); !attached.ok()) return attached;
  ::mkdir(mountPoint_.c_str(), 0755);
  return mount_.MountWith({"mount", loop_.Path(), mountPoint_}, mountPoint_);
}

// Needs the loop device that Make attached. This is an ordinary mount with ro or rw, not mount's
// own remount option.
qx::test::FixtureStatus Ext4Volume::Remount(bool readOnly) {
  return mount_.MountWith({"mount", "-o", readOnly ? "ro" : "rw", loop_.Path(), mountPoint_}, mountPoint_);
}

bool Protect(const std::string& root, const std::vector<std::string>& folders,
             const std::string& settingsFile) {
  ErrorState state;
  ValueDocument* document = createDocument__value(&state);
  Value* conf = createDict__value(document, 0, &state);
  placeInt__value(conf, "isActive", 1, &state);
  Value* array = placeArray__value(conf, "folders", 7, &state);
  for (uint32_t i = 0; i < folders.size(); ++i)
    placeStringAt__value(array, i, folders[i].data(), folders[i].size(), &state);
  VolumePrefs prefs(root);
  // PlaceConf runs only if the existing preferences could be loaded.
  const bool placed = prefs.Load(&state) && prefs.PlaceConf(conf, &state);
  // conf and its array belong to the document, so it is released only after PlaceConf has used
  // them.
  releaseDocument__value(document);
  std::ofstream(settingsFile) << "isActive=1\n";
  return placed;
}

// The content is repeatable: the seed depends only on the size and the length of the path, so two
// files equal in both get identical bytes.
bool WriteRandomFile(const std::string& path, size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> data(bytes);
  uint64_t seed = bytes * 2654435761u + path.size();
  for (auto& byte : data) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the top byte because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    byte = static_cast<uint8_t>(seed >> 56);
  }
  // A short write counts as failure. The fsync matters for block maps: ext4 delays allocation, so
  // a file just written may have no final blocks yet.
  const bool ok =
      ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::vector<Run> AsStoreRuns(const std::vector<qx::test::BlockRun>& blockRuns) {
  std::vector<Run> runs;
  for (const qx::test::BlockRun& run : blockRuns) runs.push_back({run.start, run.length});
  return runs;
}

std::vector<Run> FilefragRuns(const std::string& path) { return AsStoreRuns(qx::test::FilefragRuns(path)); }

// Reads the image directly, not through the mount, so changes the kernel has not yet written back
// are not seen. Parsing stops at the first token that is not a number; output without any gives an
// empty list.
std::vector<Run> DebugfsRuns(const std::string& image, const std::string& path) {
  const qx::test::CommandResult result = qx::test::RunCommand({"debugfs", "-R", "blocks " + path, image});
  std::vector<qx::test::BlockRun> runs;
  std::istringstream blocks(result.out);
  uint64_t block;
  while (blocks >> block) qx::test::AppendRun(&runs, block, 1);
  return AsStoreRuns(runs);
}

bool OpenStoreReadOnly(RecordStore& store, const std::string& hiddenFolder, std::string* error) {
  StoreParameters parameters;
  parameters.read_only = true;
  ErrorState state;
  if (store.Open(hiddenFolder, parameters, false, &state)) return true;
  *error = state.text();
  return false;
}

// Key and record are both coded in the byte order of the live tree. An empty result can mean a
// path that cannot be encoded, a failed lookup or a value that cannot be decoded.
std::optional<LiveRecord> LiveRecordOf(RecordStore& store, const std::string& recordPath) {
  std::vector<uint8_t> key, value;
  ErrorState state;
  if (!EncodeLiveKey(SplitRecordPath(recordPath), store.live_tree()->byte_swapped(), &key, &state)) return {};
  if (store.live_tree()->Get(key, &value, &state) != BTree::kOk) return {};
  LiveRecord record;
  if (!DecodeLiveRecord(value, store.live_tree()->byte_swapped(), &record, &state)) return {};
  return record;
}

std::vector<DeadRecord> DeadRecords(RecordStore& store) {
  std::vector<DeadRecord> records;
  DeadRecordCursor cursor(store);
  DeadRecord record;
  ErrorState state;
  // Any result other than kRecord ends the list. The record is reused between steps, so a copy is
  // stored each time.
  for (auto result = cursor.First(&record, &state); result == DeadRecordCursor::Result::kRecord;
       result = cursor.Next(&record, &state))
    records.push_back(record);
  return records;
}

}  // namespace qx::service::test_volume
