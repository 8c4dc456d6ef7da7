// qxscan find-partitions IMAGE [--sector-size N]
//
// Runs the lost-partition search over the whole of IMAGE (a disk or a disk
// image, opened read-only), also where no partition table points any more,
// and prints one row per file system found:
//
//   name  kind  offset  size
//
// offset and size in bytes from the start of IMAGE. Progress goes to stderr.
#include <cinttypes>
#include <cstdio>

#include "deepscan/file_volume_reader.h"
#include "deepscan/partition_finders.h"
#include "deepscan/partition_probes.h"
#include "platform/file/file.h"
#include "platform/text/text_codec.h"
#include "storage/partsearch/partition_scanner.h"
#include "tools/qxscan/command.h"

namespace qxscan {
namespace {

int RunFindPartitions(const std::vector<std::string>& args) {
  std::string imagePath;
  uint64_t sectorSize = 512;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sector-size") {
      if (i + 1 >= args.size()) return Fail("--sector-size needs a size in bytes");
      const std::string& text = args[++i];
      if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return Fail("--sector-size needs a size in bytes");
      sectorSize = std::stoull(text);
      if (sectorSize == 0 || sectorSize % 512 != 0 || sectorSize > 65536)
        return Fail("the sector size must be a multiple of 512");
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Fail("unknown option " + args[i]);
    } else if (imagePath.empty()) {
      imagePath = args[i];
    } else {
      return Fail("find-partitions takes one image");
    }
  }
  if (imagePath.empty()) return FailUsage("find-partitions");

  std::unique_ptr<qx::platform::File> file;
  qx::platform::IoStatus opened = qx::platform::PosixFileSystem().OpenReadOnly(imagePath, &file);
  if (!opened.ok()) return Fail(qx::platform::SourceOpenErrorText(imagePath, opened.error()));
  uint64_t size = 0;
  qx::platform::IoStatus sized = file->Size(&size);
  if (!sized.ok()) return Fail("cannot read " + imagePath + ": " + sized.message());
  if (size < sectorSize) return Fail(imagePath + " is smaller than one sector");

  // The NTFS finder's diagnostic lines belong with the progress, not the rows.
  qx::SetPartitionFinderLog(stderr);
  qx::FileVolumeReader volume(std::move(file), 0, size, static_cast<uint32_t>(sectorSize));
  qx::CPartitionScanner search(static_cast<uint32_t>(sectorSize), volume.BlockCount(),
                               qx::MakeLostPartitionProbes(volume));
  // Progress as whole lines, one per tenth, so that a log keeps them apart.
  int lastTenth = -1;
  while (search.Step()) {
    const int tenth =
        search.EndSector() == 0 ? 10 : static_cast<int>(search.CurrentSector() * 10 / search.EndSector());
    if (tenth != lastTenth && tenth < 10) std::fprintf(stderr, "searching %d%%\n", tenth * 10);
    lastTenth = tenth;
  }
  std::fprintf(stderr, "searching 100%%\n");

  std::printf("name\tkind\toffset\tsize\n");
  for (const auto& found : search.FoundPartitions()) {
    std::printf("%s\t%s\t%" PRIu64 "\t%" PRIu64 "\n", qx::Utf16ToUtf8(found.file->GetPath()).c_str(),
                search.Finder(found.finder).KindName().c_str(), found.byteOffset, found.file->size);
  }
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
}

const CommandRegistration registration({"find-partitions", "IMAGE [--sector-size N]",
                                        "search a disk or image for lost partitions", false, RunFindPartitions});

}  // namespace
}  // namespace qxscan
