/*
 * Builds disk images through CachedFixture and hands back the path of the image in the cached
 * folder. A builder makes the parts as separate files in the folder it is given, copies them into
 * the image and then removes them. A step that fails ends the build, and its status becomes the
 * result.
 */
#include "drive_fixtures.h"

#include "tests/support/support.h"

namespace qx::test {

// 1 MiB before the first partition (2048 sectors of 512 bytes), then 300 + 100 + 50 MiB: 451 MiB
// in all.
const FilterLayout kFilter451{"mainwin-filter-disk-451", 2048, {300, 100}};
const FilterLayout kFilterSmallOnly{"mainwin-filter-small-only", 63, {100}};

FixtureStatus FilterDiskImage(const FilterLayout& layout, std::string& path) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      layout.key,
      [&layout](const std::string& into) {
        const std::string disk = into + "/disk.img";
        const uint64_t mib = 1 << 20;
        std::vector<PartitionSpec> specs;
        std::vector<uint64_t> starts;
        // Partitions follow each other without gaps. For kFilter451 they start at sectors 2048,
        // 616448 and 821248, and the image is 923648 sectors long, ending with the NTFS one.
        uint64_t sector = layout.firstSector;
        for (uint64_t size : layout.fatMiB) {
          specs.push_back({sector, size * mib / 512, "c", ""});
          starts.push_back(sector);
          sector += size * mib / 512;
        }
        const uint64_t ntfsStart = sector;
        specs.push_back({ntfsStart, 50 * mib / 512, "7", ""});
        FixtureStatus status =
            MakePartitionedImage(disk, (ntfsStart + 50 * mib / 512) * 512, PartitionTable::kMbr, specs);
        if (!status.ok()) return status;
        for (size_t i = 0; i < layout.fatMiB.size(); ++i) {
          const std::string part = into + "/part.img";
          FatOptions options;
          options.sizeBytes = layout.fatMiB[i] * mib;
          options.label = "DATA";
          status = MakeFatImage(part, options, {{"a.txt", "hello"}});
          if (!status.ok()) return status;
          status = WriteImageAt(disk, part, starts[i] * 512);
          // Removed before the status is checked, so a failed copy does not leave it behind; the
          // next partition uses the same name.
          RemoveTree(part);
          if (!status.ok()) return status;
        }
        const std::string ntfs = into + "/ntfs.img";
        // mkntfs formats an existing file, so truncate first gives it the partition's 50 MiB; -F
        // makes it accept a plain file instead of a block device.
        CommandResult truncate = RunCommand({"truncate", "-s", std::to_string(50 * mib), ntfs});
        CommandResult mkntfs =
            RunCommand({"mkntfs", "-F", "-Q", "-q", "-L", "System Reserved", ntfs});
        if (!truncate.Ok() || !mkntfs.Ok()) return FixtureStatus::Unavailable("mkntfs: " + mkntfs.err);
        status = WriteImageAt(disk, ntfs, ntfsStart * 512);
        RemoveTree(ntfs);
        return status;
      },
      folder);
  // Set whatever the outcome, so callers check the returned status before using the path.
  path = folder + "/disk.img";
  return made;
}


FixtureStatus ScanSampleImage(std::string& path) {
  std::string folder;
  FixtureStatus made = CachedFixture(
      "mainwin-scan-samples",
      [](const std::string& into) {
        const std::string beach = into + "/beach.jpg", party = into + "/party.jpg";
        FixtureStatus status = MakeJpeg(beach, 640, 480, 3);
        if (status.ok()) status = MakeJpeg(party, 800, 600, 7);
        if (!status.ok()) return status;
        FatOptions options;
        options.sizeBytes = 40ull << 20;
        options.label = "SAMPLES";
        const std::string image = into + "/samples.img";
        status = MakeFatImage(image, options,
                              {{"Photos/beach.jpg", ReadFile(beach)},
                               {"Photos/party.jpg", ReadFile(party)},
                               {"Documents/report.txt", std::string(3000, 'r')},
                               {"Documents/notes.txt", std::string(5000, 'n')}});
        RemoveTree(beach);
        RemoveTree(party);
        if (!status.ok()) return status;
        // Deleted only once the image is complete, leaving beach.jpg and report.txt as the files
        // still present.
        return DeleteFatFiles(image, {"Photos/party.jpg", "Documents/notes.txt"});
      },
      folder);
  path = folder + "/samples.img";
  return made;
}

}  // namespace qx::test
