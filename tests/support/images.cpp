/*
 * Builds file-system images by running the external mkfs tools on a fresh sparse file, then puts
 * files in or deletes them by the route each file system allows. FAT is changed in place with
 * mtools, ext4 is filled by mkfs.ext4 itself and changed with debugfs, and NTFS and exFAT go
 * through a FUSE mount, exFAT on top of a loop device. Each step yields a FixtureStatus and the
 * first one that is not ok is returned at once, so a missing tool stays distinct from a failed
 * command. An image may be left behind half made in that case.
 */
#include "tests/support/images.h"

#include <filesystem>

#include "tests/support/command.h"
#include "tests/support/mounts.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

namespace qx::test {

namespace {

// Gives Unavailable, not Failed, so a machine without the tool skips the test.
FixtureStatus NeedTool(const std::string& tool) {
  if (HaveTool(tool)) return FixtureStatus::Ok();
  return FixtureStatus::Unavailable(tool + " is not installed (scripts/install-deps)");
}

// Turns a finished command into a fixture result; a non-zero exit or a time-out becomes Failed,
// with the tool's stderr in the message.
FixtureStatus Check(const CommandResult& result, const std::string& what) {
  if (result.Ok()) return FixtureStatus::Ok();
  return FixtureStatus::Failed(what + ": " + result.Describe());
}

// An empty image file of exactly `size` bytes (sparse).
FixtureStatus MakeEmptyImage(const std::string& image, uint64_t size) {
  // Zero is the default of sizeBytes in the option structs, so a caller that forgot to set it gets
  // a clear message here.
  if (size == 0) return FixtureStatus::Failed("image size 0 for " + image);
  std::error_code error;
  // Removed first so that no bytes of an earlier image remain. The error is not looked at, because
  // resize_file below sets it anew.
  std::filesystem::remove(image, error);
  WriteFile(image, {});
  std::filesystem::resize_file(image, size, error);
  if (error) return FixtureStatus::Failed("cannot size " + image + ": " + error.message());
  return FixtureStatus::Ok();
}

bool IsFolderEntry(const ImageFile& file) { return !file.path.empty() && file.path.back() == '/'; }

std::string StripSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Every ancestor folder of the entries, parents before children, each once.
std::vector<std::string> FoldersOf(const std::vector<ImageFile>& files) {
  // For "DCIM/100/photo.jpg" the slashes at 4 and 8 give "DCIM" and then "DCIM/100". An entry
  // "a/b/" loses its last slash and gives "a", then "a/b" as a folder of its own.
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    for (const std::string& known : folders)
      if (known == folder) return;
    folders.push_back(folder);
  };
  for (const ImageFile& file : files) {
    std::string path = StripSlash(file.path);
    size_t slash = 0;
    while ((slash = path.find('/', slash)) != std::string::npos) add(path.substr(0, slash++));
    if (IsFolderEntry(file)) add(path);
  }
  return folders;
}

// Copies the staged tree into a mounted file system, then unmounts it.
FixtureStatus FillThroughMount(const std::vector<std::string>& mountCommand, Mount& mount,
                               const std::string& mountPoint, const std::vector<ImageFile>& files) {
  // A mount that is unavailable is passed on as such, so the test skips instead of failing.
  FixtureStatus mounted = mount.MountWith(mountCommand, mountPoint);
  if (!mounted.ok()) return mounted;
  // An exception from the copying is turned into a status here, after the file system has been
  // unmounted.
  try {
    WriteTree(mountPoint, files);
  } catch (const std::exception& error) {
    mount.Unmount();
    return FixtureStatus::Failed(std::string("copying into the image: ") + error.what());
  }
  // The unmount result counts too: written data may reach the image just then, so a failed unmount
  // means an image that cannot be relied on.
  return mount.Unmount();
}

// Mounts the image, removes the paths in order and unmounts. It stops at the first path that
// cannot be removed; deletions made before it remain in the image.
FixtureStatus DeleteThroughMount(const std::vector<std::string>& mountCommand, const std::string& mountPoint,
                                 const std::vector<std::string>& paths) {
  Mount mount;
  FixtureStatus mounted = mount.MountWith(mountCommand, mountPoint);
  if (!mounted.ok()) return mounted;
  for (const std::string& path : paths) {
    std::error_code error;
    // remove_all returns 0 without an error for a path that does not exist. Counting that as a
    // failure catches a misspelt path, which would otherwise leave a test looking for a file that
    // was never deleted.
    if (std::filesystem::remove_all(mountPoint + "/" + path, error) == 0 || error) {
      mount.Unmount();
      return FixtureStatus::Failed("cannot delete " + path + " in the image");
    }
  }
  return mount.Unmount();
}

}  // namespace

void WriteTree(const std::string& folder, const std::vector<ImageFile>& files) {
  for (const ImageFile& file : files) {
    std::string target = folder + "/" + StripSlash(file.path);
    if (IsFolderEntry(file))
      std::filesystem::create_directories(target);
    else
      WriteFile(target, file.content);
  }
}

FixtureStatus MakeFatImage(const std::string& image, const FatOptions& options,
                           const std::vector<ImageFile>& files) {
  // All three tools are required even for an image without files, before anything is written.
  for (const char* tool : {"mkfs.vfat", "mcopy", "mmd"}) {
    FixtureStatus have = NeedTool(tool);
    if (!have.ok()) return have;
  }
  // mtools 4.0 cannot read FAT32 with sectors larger than 512 bytes, and the
  // kernel's vfat may be missing, so such an image can be made but not filled.
  if (options.fatBits == 32 && options.sectorSize != 512 && !files.empty())
    return FixtureStatus::Unavailable("mtools cannot fill FAT32 with " + std::to_string(options.sectorSize) +
                                      "-byte sectors; use FAT16 or exFAT for large-sector tests");
  FixtureStatus made = MakeEmptyImage(image, options.sizeBytes);
  if (!made.ok()) return made;
  std::vector<std::string> mkfs{"mkfs.vfat", "-F", std::to_string(options.fatBits), "-S",
                                std::to_string(options.sectorSize), "-n", options.label};
  // Left out at 0, so that mkfs.vfat picks the cluster size from the image size.
  if (options.sectorsPerCluster) mkfs.insert(mkfs.end(), {"-s", std::to_string(options.sectorsPerCluster)});
  mkfs.push_back(image);
  made = Check(RunCommand(mkfs), "mkfs.vfat");
  if (!made.ok()) return made;

  // mmd does not create missing parents, so this relies on FoldersOf listing "DCIM" before
  // "DCIM/100".
  for (const std::string& folder : FoldersOf(files)) {
    made = Check(RunCommand({"mmd", "-i", image, "::" + folder}), "mmd " + folder);
    if (!made.ok()) return made;
  }
  TempDir staging("qx-fat-stage");
  // Numbers the staged files f0, f1 and so on; folder entries take no number.
  int index = 0;
  for (const ImageFile& file : files) {
    if (IsFolderEntry(file)) continue;
    // Staged under a neutral name: mcopy gives the image the target name, so
    // names the host file system would mangle survive as given.
    std::string source = staging.File("f" + std::to_string(index++));
    WriteFile(source, file.content);
    // With -o an existing target is overwritten without a question. The "::" prefix names the root
    // of the image given with -i.
    made = Check(RunCommand({"mcopy", "-i", image, "-o", source, "::" + file.path}), "mcopy " + file.path);
    if (!made.ok()) return made;
  }
  return FixtureStatus::Ok();
}

FixtureStatus DeleteFatFiles(const std::string& image, const std::vector<std::string>& paths) {
  FixtureStatus have = NeedTool("mdel");
  if (!have.ok()) return have;
  for (const std::string& path : paths) {
    FixtureStatus deleted = Check(RunCommand({"mdel", "-i", image, "::" + path}), "mdel " + path);
    if (!deleted.ok()) return deleted;
  }
  return FixtureStatus::Ok();
}

FixtureStatus DeleteFatTree(const std::string& image, const std::string& folder) {
  FixtureStatus have = NeedTool("mdeltree");
  if (!have.ok()) return have;
  // The slash is stripped, so a folder can be given in the same "name/" form as in ImageFile.
  return Check(RunCommand({"mdeltree", "-i", image, "::" + StripSlash(folder)}), "mdeltree " + folder);
}

FixtureStatus MakeExt4Image(const std::string& image, const Ext4Options& options,
                            const std::vector<ImageFile>& files) {
  FixtureStatus have = NeedTool("mkfs.ext4");
  if (!have.ok()) return have;
  TempDir staging("qx-ext4-stage");
  // The whole tree is staged before mkfs runs, because -d copies it in while the file system is
  // made; no mount is needed.
  WriteTree(staging.Path(), files);
  FixtureStatus made = MakeEmptyImage(image, options.sizeBytes);
  if (!made.ok()) return made;
  // No journal resize or lazy init: the image is complete when mkfs returns.
  std::vector<std::string> argv = {"mkfs.ext4",
                                   "-q",
                                   "-F",
                                   "-b",
                                   std::to_string(options.blockSize),
                                   "-L",
                                   options.label,
                                   "-E",
                                   "lazy_itable_init=0,lazy_journal_init=0",
                                   "-d",
                                   staging.Path()};
  // By default a group is as large as one bitmap block can describe: 4096-byte blocks hold 32768
  // bits, so 32768 blocks or 128 MiB. A smaller value gives a small image several groups.
  if (options.blocksPerGroup > 0) {
    argv.push_back("-g");
    argv.push_back(std::to_string(options.blocksPerGroup));
  }
  argv.push_back(image);
  return Check(RunCommand(argv), "mkfs.ext4");
}

FixtureStatus DeleteExt4Files(const std::string& image, const std::vector<std::string>& paths) {
  FixtureStatus have = NeedTool("debugfs");
  if (!have.ok()) return have;
  for (const std::string& path : paths) {
    // -w opens the image for writing and -R runs a single request; "docs/a.txt" becomes "rm
    // /docs/a.txt".
    CommandResult removed = RunCommand({"debugfs", "-w", "-R", "rm /" + path, image});
    // debugfs exits 0 even when the command fails; it says so on stderr.
    if (!removed.Ok() || removed.err.find("rm:") != std::string::npos ||
        removed.err.find("not found") != std::string::npos)
      return FixtureStatus::Failed("debugfs rm " + path + ": " + removed.Describe());
  }
  return FixtureStatus::Ok();
}

FixtureStatus MakeNtfsImage(const std::string& image, const NtfsOptions& options,
                            const std::vector<ImageFile>& files) {
  FixtureStatus have = NeedTool("mkntfs");
  if (!have.ok()) return have;
  FixtureStatus made = MakeEmptyImage(image, options.sizeBytes);
  if (!made.ok()) return made;
  // -F is needed because the target is a plain file and not a block device; -Q skips zeroing the
  // volume, which the new sparse file does not need.
  std::vector<std::string> mkfs{"mkntfs", "-F", "-Q", "-q", "-s", std::to_string(options.sectorSize), "-L",
                                options.label};
  if (options.clusterSize) mkfs.insert(mkfs.end(), {"-c", std::to_string(options.clusterSize)});
  mkfs.push_back(image);
  made = Check(RunCommand(mkfs), "mkntfs");
  // An image without files is finished here, so it needs neither FUSE nor a mount.
  if (!made.ok() || files.empty()) return made;
  FixtureStatus fuse = FuseAvailable("ntfs-3g");
  if (!fuse.ok()) return fuse;
  TempDir mountPoint("qx-ntfs-mnt");
  // Declared after the folder it is mounted on, so it is destroyed before that folder is.
  Mount mount;
  return FillThroughMount({"ntfs-3g", image, mountPoint.Path()}, mount, mountPoint.Path(), files);
}

FixtureStatus DeleteNtfsFiles(const std::string& image, const std::vector<std::string>& paths) {
  FixtureStatus fuse = FuseAvailable("ntfs-3g");
  if (!fuse.ok()) return fuse;
  TempDir mountPoint("qx-ntfs-mnt");
  return DeleteThroughMount({"ntfs-3g", image, mountPoint.Path()}, mountPoint.Path(), paths);
}

namespace {

// exFAT tools take the sector size from the device, and exfat-fuse mounts
// only block devices, so exFAT images are made and filled through a loop
// device with the wanted sector size.
FixtureStatus WithExfatTarget(const std::string& image, int sectorSize, LoopDevice& loop, std::string& target) {
  FixtureStatus attached = loop.Attach(image, 0, 0, sectorSize);
  if (!attached.ok()) return attached;
  // The attachment belongs to the caller's loop object, so the path is meant to be used while that
  // object lives.
  target = loop.Path();
  return FixtureStatus::Ok();
}

}  // namespace

FixtureStatus MakeExfatImage(const std::string& image, const ExfatOptions& options,
                             const std::vector<ImageFile>& files) {
  FixtureStatus have = NeedTool("mkfs.exfat");
  if (!have.ok()) return have;
  FixtureStatus made = MakeEmptyImage(image, options.sizeBytes);
  if (!made.ok()) return made;
  // Checked before the loop device is attached and the volume formatted, and just when there is
  // something to copy.
  if (!files.empty()) {
    FixtureStatus fuse = FuseAvailable("mount.exfat-fuse");
    if (!fuse.ok()) return fuse;
  }
  // Declared before the mount point and the mount, so it is destroyed after both: the device must
  // outlast the file system mounted from it.
  LoopDevice loop;
  std::string target;
  made = WithExfatTarget(image, options.sectorSize, loop, target);
  if (!made.ok()) return made;
  std::vector<std::string> mkfs{"mkfs.exfat", "-L", options.label};
  if (!options.clusterSize.empty()) mkfs.insert(mkfs.end(), {"-c", options.clusterSize});
  mkfs.push_back(target);
  made = Check(RunCommand(mkfs), "mkfs.exfat");
  if (!made.ok() || files.empty()) return made;
  TempDir mountPoint("qx-exfat-mnt");
  Mount mount;
  return FillThroughMount({"mount.exfat-fuse", target, mountPoint.Path()}, mount, mountPoint.Path(), files);
}

FixtureStatus DeleteExfatFiles(const std::string& image, const std::vector<std::string>& paths) {
  FixtureStatus fuse = FuseAvailable("mount.exfat-fuse");
  if (!fuse.ok()) return fuse;
  // The sector size is in the boot sector; the loop device must report the same.
  std::string boot;
  try {
    boot = ReadFile(image).substr(0, 512);
  } catch (const std::exception& error) {
    return FixtureStatus::Failed(error.what());
  }
  // The length test comes first and keeps the read of byte 108 in range. The name at offset 3 is
  // padded with spaces to eight characters.
  if (boot.size() < 512 || boot.compare(3, 8, "EXFAT   ") != 0) return FixtureStatus::Failed(image + " is not exFAT");
  // The boot sector stores the size as a power of two: 9 means 512 bytes and 12 means 4096, the
  // limits accepted below. The cast keeps a byte above 127 from turning negative.
  int shift = static_cast<unsigned char>(boot[108]);
  if (shift < 9 || shift > 12) return FixtureStatus::Failed("odd exFAT sector size in " + image);
  LoopDevice loop;
  std::string target;
  FixtureStatus attached = WithExfatTarget(image, 1 << shift, loop, target);
  if (!attached.ok()) return attached;
  TempDir mountPoint("qx-exfat-mnt");
  // The mount lives inside this call and is gone before the folder and the loop device are
  // destroyed.
  return DeleteThroughMount({"mount.exfat-fuse", target, mountPoint.Path()}, mountPoint.Path(), paths);
}

}  // namespace qx::test
