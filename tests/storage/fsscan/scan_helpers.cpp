/*
 * Opens images, scans them and reads files back for the file-system scan tests, and runs fls and
 * icat to get a second listing to compare with. OpenImage builds the pair of image and file system
 * that QuickScanAll walks. The files found there go to ReadFoundBytes, which reopens the image by
 * path and follows their extents without the library. The fls functions share one parser, whose
 * addresses can be passed on to IcatBytes.
 */
#include "tests/storage/fsscan/scan_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "platform/text/text_codec.h"
#include "storage/image/device_image.h"
#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/samples.h"

namespace qx::test {

OpenedImage::~OpenedImage() {
  fs.reset();  // closes the file system before its image
  if (image) tsk_img_close(image);
}

std::unique_ptr<OpenedImage> OpenImage(const std::string& path, uint64_t offset, uint32_t sectorSize) {
  auto opened = std::make_unique<OpenedImage>();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    opened->error = "cannot open " + path;
    return opened;
  }
  opened->image = OpenDeviceImage(fd, sectorSize);
  if (!opened->image) {
    close(fd);
    opened->error = tsk_error_get() ? tsk_error_get() : "device image refused";
    return opened;
  }
  TSK_FS_INFO* fs = tsk_fs_open_img(opened->image, static_cast<TSK_OFF_T>(offset), TSK_FS_TYPE_DETECT);
  if (!fs) {
    // The image stays set here, so the destructor closes it even though no file system was opened.
    opened->error = tsk_error_get() ? tsk_error_get() : "no file system";
    return opened;
  }
  opened->fs = std::make_unique<CAbstractFileSystem>(fs);
  return opened;
}

std::vector<std::unique_ptr<CAbstractFile>> QuickScanAll(CAbstractFileSystem& fs, bool includeExisting) {
  // The flag stays set on the file system after the scan, so each call sets it both ways.
  fs.unmounted = includeExisting ? 1 : 0;
  std::unique_ptr<WalkBatch> batch = fs.QuickScan({});
  std::vector<std::unique_ptr<CAbstractFile>> files;
  if (batch) files = std::move(batch->files);
  return files;
}

std::string ReadFoundBytes(const std::string& imagePath, const CAbstractFile& file, uint32_t sectorSize,
                           uint32_t blockSize, uint64_t fsOffset) {
  std::string bytes;
  // An empty result can mean no place, an image that did not open, or an empty file.
  if (!file.place) return bytes;
  int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  const bool sectors = file.place->unit == DeviceSectors;
  const uint64_t unit = sectors ? sectorSize : blockSize;
  for (const FileExtent& extent : file.place->extents) {
    if (bytes.size() >= file.size) break;
    // Starts as zeros, so a hole needs no read and is appended as it is.
    std::string chunk(extent.length * unit, '\0');
    if (extent.start != kHoleStart) {
      // With 4096-byte blocks and a file system at 1048576, block 100 is read at 1458176; sector
      // 100 of 512 bytes is read at 51200, whatever the file system's offset.
      uint64_t at = (sectors ? 0 : fsOffset) + extent.start * unit;
      ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got < 0) got = 0;
      // A short or failed read shrinks the chunk, so bytes that were not read never pass for
      // zeros.
      chunk.resize(static_cast<size_t>(got));
    }
    bytes += chunk;
  }
  close(fd);
  // Extents are read in whole units: a 5000-byte file in two 4096-byte blocks gives 8192 bytes
  // before this cut.
  if (bytes.size() > file.size) bytes.resize(file.size);
  return bytes;
}

bool PathEndsWithName(const std::string& path, const std::string& name) {
  // The strict size test leaves room for the slash and keeps the subtraction from wrapping. For
  // "/a/b.bin" and "b.bin" the comparison starts at 8 - 5 - 1 = 2, so "/a/xb.bin" does not match.
  return path.size() > name.size() &&
         path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
}

std::string PathOf(const CAbstractFile& file) {
  std::string path = Utf16ToUtf8(file.GetPath());
  // Replacing byte by byte works in UTF-8, where no multibyte character contains a backslash byte.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

namespace {

std::vector<FlsEntry> ParseFlsListing(const std::string& out) {
  std::vector<FlsEntry> entries;
  std::istringstream lines(out);
  std::string line;
  // "r/r * 12(realloc):\tpath\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    // The size is field 6, so shorter lines are skipped.
    if (fields.size() < 7) continue;
    FlsEntry entry;
    // The type before the slash comes from the name and the one after it from the metadata, which
    // decides when the name has none.
    entry.regular = fields[0].rfind("r/", 0) == 0 || fields[0].rfind("-/r", 0) == 0;
    entry.path = "/" + fields[1];
    entry.size = std::stoull(fields[6]);
    // "r/r * 12-128-2(realloc):" -> "12-128-2"
    size_t digits = fields[0].find_first_of("0123456789");
    if (digits != std::string::npos)
      entry.address = fields[0].substr(digits, fields[0].find_first_of("(:", digits) - digits);
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

FixtureStatus ExternalImage(const std::string& name, std::string& image) {
  const std::string packed = std::string(QX_SOURCE_DIR) + "/tests/fixtures/external/" + name + ".raw.gz";
  std::string folder;
  FixtureStatus status = CachedFixture(
      "external-" + name,
      [&](const std::string& into) {
        CommandResult unpacked = RunCommand({"gunzip", "-c", packed});
        if (!unpacked.Ok() || unpacked.out.empty())
          return FixtureStatus::Failed("gunzip " + packed + ": " + unpacked.Describe());
        WriteFile(into + "/" + name + ".raw", unpacked.out);
        return FixtureStatus::Ok();
      },
      folder);
  // Set even on failure, so check the status before using the path.
  image = folder + "/" + name + ".raw";
  return status;
}

std::vector<FlsEntry> FlsDeleted(const std::string& imagePath, uint64_t offsetSectors, int sectorSize) {
  std::vector<std::string> command{"fls", "-r", "-d", "-l", "-p"};
  // The -o offset counts sectors of this size.
  if (sectorSize != 512) command.insert(command.end(), {"-b", std::to_string(sectorSize)});
  if (offsetSectors) command.insert(command.end(), {"-o", std::to_string(offsetSectors)});
  command.push_back(imagePath);
  return ParseFlsListing(RunCommand(command).out);
}

std::vector<FlsEntry> FlsEverything(const std::string& imagePath) {
  return ParseFlsListing(RunCommand({"fls", "-r", "-l", "-p", imagePath}).out);
}

std::string IcatBytes(const std::string& imagePath, const std::string& address) {
  return RunCommand({"icat", imagePath, address}).out;
}

}  // namespace qx::test
