/*
 * Builds the FAT, ext4 and NTFS images that the scan tests read, each filled with known files of
 * which some are then deleted. File contents come from fixed sizes and seeds or fixed text, so a
 * test can produce the expected bytes again without reading the image. Each builder hands
 * CachedFixture a key and a callback that makes the image inside a given folder, then adds the
 * image's file name to the folder it gets back. Within a callback the order is fixed: make, fill,
 * then delete, and NTFS images are unmounted before the deletion. The FAT and ext4 builders report
 * failure as an empty path, the NTFS ones as a status.
 */
#include "tests/storage/fsscan/fs_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>

namespace qx::test {
namespace {
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

// Sizes must stay distinct, because the FAT test looks up deleted files by size alone. Order
// matters too: that test takes keep.bin as element 3.
const std::vector<FatSample>& FatSamples() {
  static const std::vector<FatSample> samples = {
      {"DOCS/report.bin", 5000, 1}, {"DOCS/SUB/big.bin", 70000, 2}, {"DOCS/SUB/small.bin", 3000, 3},
      {"keep.bin", 9000, 4},        {"gone.txt", 777, 5},           {"DOCS/stay.bin", 1234, 6},
  };
  return samples;
}

std::string ContentOf(const FatSample& sample) { return RandomBytes(sample.size, sample.seed); }

// Has to agree with the deletions in FatImage. The rfind from position 0 is a prefix test, so both
// files under DOCS/SUB count, while keep.bin and DOCS/stay.bin do not.
bool FatSampleDeleted(const FatSample& sample) {
  return sample.path == "DOCS/report.bin" || sample.path == "gone.txt" ||
         sample.path.rfind("DOCS/SUB/", 0) == 0;
}

void PrintTo(const FatCase& c, std::ostream* out) { *out << "FAT" << c.bits << "/" << c.sectorSize; }

std::string FatImage(const FatCase& c) {
  // The size is not part of the key, so two cases must differ in FAT bits or sector size to be
  // told apart.
  std::string key = "fat" + std::to_string(c.bits) + "-" + std::to_string(c.sectorSize);
  std::string folder;
  FixtureStatus status = CachedFixture(
      key,
      [&](const std::string& into) {
        std::vector<ImageFile> files;
        for (const FatSample& sample : FatSamples()) files.push_back({sample.path, ContentOf(sample)});
        FatOptions options;
        options.fatBits = c.bits;
        options.sizeBytes = c.size;
        options.sectorSize = c.sectorSize;
        std::string image = into + "/fat.img";
        FixtureStatus made = MakeFatImage(image, options, files);
        if (!made.ok()) return made;
        made = DeleteFatFiles(image, {"DOCS/report.bin", "gone.txt"});
        if (!made.ok()) return made;
        return DeleteFatTree(image, "DOCS/SUB");
      },
      folder);
  if (!status.ok()) return "";
  return folder + "/fat.img";
}

// With the 1 KiB blocks Ext4Image asks for, img2.bin's 12305 bytes fill 12 blocks and put 17 bytes
// in a thirteenth, so its size is not a multiple of the block size.
const std::vector<ImageFile>& Ext4Files() {
  static const std::vector<ImageFile> files = {
      {"photos/2024/img1.bin", RandomBytes(150000, 11)},  // several blocks
      {"photos/2024/img2.bin", RandomBytes(4096 * 3 + 17, 12)},
      {"notes.txt", RandomBytes(2500, 13)},
      {"keep/stay.bin", RandomBytes(8000, 14)},
  };
  return files;
}

std::string Ext4Image() {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "ext4",
      [](const std::string& into) {
        std::string image = into + "/ext4.img";
        FixtureStatus made = MakeExt4Image(image, {16 * kMiB, 1024, "qx"}, Ext4Files());
        if (!made.ok()) return made;
        return DeleteExt4Files(image, {"photos/2024/img1.bin", "photos/2024/img2.bin", "notes.txt"});
      },
      folder);
  return status.ok() ? folder + "/ext4.img" : "";
}

std::string NtfsBigContent() { return RandomBytes(300000, 31); }
std::string NtfsStreamOwnerContent() { return RandomBytes(50000, 32); }
// 65536 random bytes, 1 MiB of zeros and 65536 more random bytes: 1179648 in all. WriteSparse
// depends on this exact layout.
std::string NtfsSparseContent() {
  return RandomBytes(65536, 33) + std::string(1024 * 1024, '\0') + RandomBytes(65536, 34);
}

namespace {

FixtureStatus WriteSparse(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return FixtureStatus::Failed("cannot create " + path);
  std::string content = NtfsSparseContent();
  // Only the two random ends are written, the second at offset 1114112. The zeros between are
  // never written, which leaves a hole instead of stored blocks. A short write counts as failure.
  bool ok = pwrite(fd, content.data(), 65536, 0) == 65536 &&
            pwrite(fd, content.data() + 65536 + 1024 * 1024, 65536, 65536 + 1024 * 1024) == 65536;
  close(fd);
  return ok ? FixtureStatus::Ok() : FixtureStatus::Failed("writing " + path);
}

}  // namespace

// fill works on the mounted tree, afterUnmount on the image file itself, and an empty afterUnmount
// is allowed. The image path is set even on failure, so check the status first.
FixtureStatus MountFilledNtfsImage(const std::string& name, uint64_t size,
                                   const std::vector<std::string>& mountOptions,
                                   const std::function<FixtureStatus(const std::string& mountPoint)>& fill,
                                   const std::function<FixtureStatus(const std::string& image)>& afterUnmount,
                                   std::string& image) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      name,
      [&](const std::string& into) {
        std::string path = into + "/ntfs.img";
        FixtureStatus made = MakeNtfsImage(path, {size}, {});
        if (!made.ok()) return made;
        FixtureStatus fuse = FuseAvailable("ntfs-3g");
        if (!fuse.ok()) return fuse;
        TempDir mountPoint("qx-ntfs");
        // Declared after mountPoint, so it is destroyed first on every early return.
        Mount mount;
        std::vector<std::string> command{"ntfs-3g"};
        if (!mountOptions.empty()) {
          std::string joined;
          // Two options become one argument, such as "streams_interface=windows,sparse".
          for (const std::string& option : mountOptions) joined += (joined.empty() ? "" : ",") + option;
          command.insert(command.end(), {"-o", joined});
        }
        command.insert(command.end(), {path, mountPoint.Path()});
        made = mount.MountWith(command, mountPoint.Path());
        if (!made.ok()) return made;
        made = fill(mountPoint.Path());
        // Unmounts before looking at fill's result, so a failed fill takes the same path; its
        // error is the one returned if both fail.
        FixtureStatus unmounted = mount.Unmount();
        if (!made.ok()) return made;
        if (!unmounted.ok()) return unmounted;
        return afterUnmount ? afterUnmount(path) : FixtureStatus::Ok();
      },
      folder);
  image = folder + "/ntfs.img";
  return status;
}

FixtureStatus NtfsImage(std::string& image) {
  return MountFilledNtfsImage(
      "ntfs", 24 * kMiB, {"streams_interface=windows", "sparse"},
      [](const std::string& mountPoint) {
        // With the windows stream interface, "owner.bin:extra" is a named stream of owner.bin, not
        // a second file, so it goes when owner.bin is deleted.
        WriteTree(mountPoint, {{"Docs/big.bin", NtfsBigContent()},
                               {"Docs/small.txt", "tiny resident text"},
                               {"owner.bin", NtfsStreamOwnerContent()},
                               {"owner.bin:extra", RandomBytes(40000, 35)},
                               {"keep.bin", RandomBytes(12345, 36)}});
        return WriteSparse(mountPoint + "/sparse.bin");
      },
      [](const std::string& path) {
        return DeleteNtfsFiles(path, {"Docs/big.bin", "Docs/small.txt", "owner.bin", "sparse.bin"});
      },
      image);
}

}  // namespace qx::test

namespace qx::test {

std::string NtfsCompressibleContent() {
  std::string text;
  while (text.size() < 200000)
    text += "the same line of text, again and again " + std::to_string(text.size() % 7) + "\n";
  // Lines are 41 characters long, so the loop stops at 200039 and the cut makes it exactly 200000.
  return text.substr(0, 200000);
}

std::string NtfsResidentNoteContent() {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "a note kept inside its file record\n";
  return text;
}

// 600 bytes fit beside the other attributes in a file record of the usual 1024 bytes.
std::string NtfsResidentGoneContent() { return RandomBytes(600, 77); }

FixtureStatus NtfsCompressedImage(std::string& image) {
  return MountFilledNtfsImage(
      "ntfs-compressed", 16 * kMiB, {"compression"},
      [](const std::string& mountPoint) {
        const std::string packed = mountPoint + "/Packed";
        // The NTFS compressed flag, 0x800, as a big-endian 32-bit value, the byte order this
        // extended attribute takes.
        const unsigned char compressedBigEndian[4] = {0x00, 0x00, 0x08, 0x00};
        if (mkdir(packed.c_str(), 0755) != 0) return FixtureStatus::Failed("mkdir " + packed);
        // The folder is marked before any file is written, since new files inherit compression
        // from their folder. The two files in the root are outside it.
        if (setxattr(packed.c_str(), "system.ntfs_attrib_be", compressedBigEndian, sizeof compressedBigEndian,
                     0) != 0)
          return FixtureStatus::Unavailable("ntfs-3g does not mark folders compressed here");
        WriteFile(packed + "/squeezed.txt", NtfsCompressibleContent());
        WriteFile(packed + "/kept.txt", NtfsCompressibleContent().substr(0, 150000));
        WriteFile(mountPoint + "/note.txt", NtfsResidentNoteContent());
        WriteFile(mountPoint + "/gone.txt", NtfsResidentGoneContent());
        return FixtureStatus::Ok();
      },
      [](const std::string& path) {
        return DeleteNtfsFiles(path, {"Packed/squeezed.txt", "gone.txt"});
      },
      image);
}

}  // namespace qx::test
