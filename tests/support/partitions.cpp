/*
 * Makes disk images in two stages: sfdisk writes a partition table into a fresh file, then raw
 * bytes are placed at chosen offsets. MakePartitionedImage only turns its list into an sfdisk
 * script and leaves the work to MakePartitionedImageFromScript. That one deletes any image already
 * at the path, so it has to run before WriteImageAt and PatchBytes, which open an existing image
 * and never create one. Partition specs count in sectors, while the two writing functions take
 * byte offsets.
 */
#include "tests/support/partitions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/command.h"
#include "tests/support/mounts.h"
#include "tests/support/samples.h"

namespace qx::test {

FixtureStatus MakePartitionedImageFromScript(const std::string& image, uint64_t sizeBytes,
                                             const std::string& sfdiskScript, int sectorSize) {
  if (!HaveTool("sfdisk")) return FixtureStatus::Unavailable("sfdisk is not installed");
  std::error_code error;
  // Starting from a new empty file makes everything outside the table read as zeros, with no
  // remains of an earlier image.
  std::filesystem::remove(image, error);
  // Creates the file, which resize_file needs to exist. Unlike the other steps it reports failure
  // by throwing.
  WriteFile(image, {});
  std::filesystem::resize_file(image, sizeBytes, error);
  if (error) return FixtureStatus::Failed("cannot size " + image + ": " + error.message());
  // sfdisk takes the sector size from the device: other sizes than 512 need
  // a loop device that reports them.
  LoopDevice loop;
  std::string target = image;
  if (sectorSize != 512) {
    // The device lives until this function returns; the table stays behind in the image file.
    FixtureStatus attached = loop.Attach(image, 0, 0, sectorSize);
    if (!attached.ok()) return attached;
    target = loop.Path();
  }
  CommandResult written =
      RunCommand({"sfdisk", "--no-reread", "--no-tell-kernel", "--wipe", "never", target}, sfdiskScript);
  if (!written.Ok()) return FixtureStatus::Failed("sfdisk: " + written.Describe());
  return FixtureStatus::Ok();
}

FixtureStatus MakePartitionedImage(const std::string& image, uint64_t sizeBytes, PartitionTable table,
                                   const std::vector<PartitionSpec>& partitions, int sectorSize) {
  std::ostringstream script;
  script << "label: " << (table == PartitionTable::kGpt ? "gpt" : "dos") << "\n";
  // Without a given identifier sfdisk picks a random one, and equal calls would give different
  // images.
  if (table == PartitionTable::kMbr) script << "label-id: 0x51a7c0de\n";
  for (const PartitionSpec& partition : partitions) {
    // Empty before the first field and ", " after it, so fields left out leave no stray comma:
    // start 2048, size 0 and type "83" give "start=2048, type=83".
    std::string separator;
    auto field = [&](const std::string& text) {
      script << separator << text;
      separator = ", ";
    };
    if (partition.startSector) field("start=" + std::to_string(partition.startSector));
    if (partition.sizeSectors) field("size=" + std::to_string(partition.sizeSectors));
    if (!partition.type.empty()) field("type=" + partition.type);
    if (table == PartitionTable::kGpt && !partition.name.empty()) field("name=\"" + partition.name + "\"");
    script << "\n";
  }
  return MakePartitionedImageFromScript(image, sizeBytes, script.str(), sectorSize);
}

FixtureStatus WriteImageAt(const std::string& diskImage, const std::string& partitionImage, uint64_t offset) {
  int source = open(partitionImage.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return FixtureStatus::Failed("cannot open " + partitionImage + ": " + strerror(errno));
  int target = open(diskImage.c_str(), O_WRONLY | O_CLOEXEC);
  if (target < 0) {
    close(source);
    return FixtureStatus::Failed("cannot open " + diskImage + ": " + strerror(errno));
  }
  std::string buffer(1 << 20, '\0');
  uint64_t position = offset;
  FixtureStatus status = FixtureStatus::Ok();
  while (true) {
    ssize_t got = read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = FixtureStatus::Failed("reading " + partitionImage + ": " + strerror(errno));
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    // pwrite may take less than it was offered. If it takes 4096 of 1048576 bytes, the next round
    // writes the remaining 1044480 at position + 4096.
    while (done < got) {
      ssize_t put = pwrite(target, buffer.data() + done, static_cast<size_t>(got - done),
                           static_cast<off_t>(position + static_cast<uint64_t>(done)));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        status = FixtureStatus::Failed("writing " + diskImage + ": " + strerror(errno));
        break;
      }
      done += put;
    }
    // The break above leaves only the inner loop; this one stops the copy.
    if (!status.ok()) break;
    // Moves on by what was read, which the inner loop has by now written in full.
    position += static_cast<uint64_t>(got);
  }
  close(source);
  // close can report a write error that was held back until then. An earlier failure is kept, as
  // it names the first cause.
  if (close(target) != 0 && status.ok()) status = FixtureStatus::Failed("closing " + diskImage);
  return status;
}

FixtureStatus PatchBytes(const std::string& image, uint64_t offset, const std::string& bytes) {
  int target = open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (target < 0) return FixtureStatus::Failed("cannot open " + image + ": " + strerror(errno));
  // A single attempt: any result but the full count, -1 included, is reported as a short write.
  ssize_t put = pwrite(target, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  close(target);
  if (put != static_cast<ssize_t>(bytes.size())) return FixtureStatus::Failed("short write to " + image);
  return FixtureStatus::Ok();
}

}  // namespace qx::test
