/*
 * Builds a list of disks and partitions by walking a sysfs tree, and fills the gaps between sysfs
 * and udev from whichever of the two has an answer. Small readers turn attribute files into
 * trimmed text or checked numbers and treat a missing file as an empty value, so EnumerateDisks
 * can try one source after another without error handling. Only a failure to read the disk
 * directory itself makes the whole enumeration fail. The udev side sits behind
 * DevicePropertySource, whose pointer may be null, and the enumerator only borrows it. Apart from
 * the list, one function resolves a major:minor pair to a node, and another asks an open
 * descriptor for its size.
 */
#include "platform/block_devices.h"

#include "platform/file/file.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Attribute files are tiny; a cap keeps a hostile or broken tree harmless.
constexpr std::streamsize kMaxAttributeBytes = 4096;

// Blanks go from the front first, then from the back. The base() of the reverse iterator is the
// position just after the last kept character, so the second erase starts there; on all-blank text
// it erases nothing more.
std::string Trim(std::string text) {
  auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
  text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
  return text;
}

// Gives the trimmed content, cut at kMaxAttributeBytes. An absent file, an unreadable one and one
// holding only blanks all give an empty string, which callers take as "not reported".
std::string ReadAttribute(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxAttributeBytes, '\0');
  file.read(text.data(), kMaxAttributeBytes);
  // The buffer was filled with NULs to its full size, so it is cut back to what was really read;
  // the NULs would otherwise stay in the text, since Trim does not count them as blanks.
  text.resize(static_cast<size_t>(file.gcount()));
  return Trim(std::move(text));
}

// Accepts plain decimal only, and the digits must reach the end of the text: "42" passes, while
// "", "-1", "12a" and a number above 64 bits fail. After a failure `value` is not to be used, as
// "12a" has already stored 12 in it.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The fallback covers a missing file as well as malformed text, so a caller cannot tell a reported
// 0 from an absent attribute unless it passes another fallback.
uint64_t ReadUnsigned(const fs::path& path, uint64_t fallback = 0) {
  uint64_t value = 0;
  return ParseUnsigned(ReadAttribute(path), value) ? value : fallback;
}

// sysfs counts sizes and starts in 512-byte units; refuse counts whose byte
// value would not fit in 64 bits rather than wrapping.
uint64_t SectorsToBytes(uint64_t sectors) { return sectors > (UINT64_MAX >> 9) ? 0 : sectors << 9; }

// Splits text such as "8:17" into major 8 and minor 17. Both numbers are stored or neither is: on
// a missing colon, a bad number or one above 32 bits the caller's values stay as they were.
void ReadDeviceNumbers(const fs::path& devFile, uint32_t& major, uint32_t& minor) {
  const std::string text = ReadAttribute(devFile);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  uint64_t high = 0, low = 0;
  if (ParseUnsigned(text.substr(0, colon), high) && ParseUnsigned(text.substr(colon + 1), low) &&
      high <= UINT32_MAX && low <= UINT32_MAX) {
    major = static_cast<uint32_t>(high);
    minor = static_cast<uint32_t>(low);
  }
}

// Printable ASCII only: ids end up in file names and log lines.
std::string CleanIdentifier(const std::string& raw) {
  std::string clean;
  for (unsigned char c : raw)
    if (c >= 0x20 && c < 0x7F) clean.push_back(static_cast<char>(c));
  // Trimming comes after the filter because a dropped control byte or NUL may have hidden a blank
  // at either end.
  return Trim(std::move(clean));
}

// SCSI VPD page 0x80 (unit serial number): 4-byte header, then the serial.
std::string SerialFromVpdPage80(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  char buffer[260] = {};
  file.read(buffer, sizeof buffer);
  const auto got = static_cast<size_t>(file.gcount());
  // Fewer than 4 bytes hold no complete header, and byte 1 must name the page; anything else
  // counts as no serial.
  if (got < 4 || static_cast<unsigned char>(buffer[1]) != 0x80) return {};
  // The length is big-endian: bytes 0x00 0x14 mean 20 characters. The device states it, so it is
  // limited to what was read: with 12 bytes read, only 12 - 4 = 8 characters are taken.
  const size_t length = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
  return CleanIdentifier(std::string(buffer + 4, std::min(length, got - 4)));
}

// sysfs "vendor" of a virtio or other PCI-attached disk is the bus's
// vendor number ("0x1af4"), which names nothing a user would recognise.
std::string NameOrNothing(std::string text) {
  // The whole text has to match, so a real name that merely contains such a number is kept. The
  // regex is static so that it is built once.
  static const std::regex busNumber("0x[0-9a-fA-F]+");
  return std::regex_match(text, busNumber) ? std::string() : text;
}

// udev writes blanks in these names as underscores: "Flash_Disk_" becomes "Flash Disk", the last
// underscore turning into a blank that Trim removes.
std::string UnderscoresToBlanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return Trim(std::move(text));
}

// The pattern must cover the entire name, so "mmcblk0boot0" is skipped while "mmcblk0" stays. Loop
// devices pass here, as only their backing file tells whether they are in use.
bool IsSkippedKernelName(const std::string& name) {
  static const std::regex skipped(
      "(ram|zram|dm-|md|sr|fd|zd)[0-9].*|mmcblk[0-9]+(boot[0-9]+|rpmb)|md_.*|nullb[0-9]+");
  return std::regex_match(name, skipped);
}

// Both paths are resolved first because sysfs entries are largely symbolic links; comparing
// unresolved paths would describe the link and not the place of the hardware. A target outside the
// root, seen by a leading "..", gives an empty string, as does a path that cannot be resolved.
std::string RelativeHardwarePath(const fs::path& sysfsRoot, const fs::path& deviceLink) {
  std::error_code error;
  const fs::path canonicalRoot = fs::canonical(sysfsRoot, error);
  if (error) return {};
  const fs::path target = fs::canonical(deviceLink, error);
  if (error) return {};
  const fs::path relative = target.lexically_relative(canonicalRoot);
  if (relative.empty() || *relative.begin() == "..") return {};
  return relative.generic_string();
}

// The logical unit of a SCSI device ("host:channel:target:lun" is the name of
// its node); 0 for anything else. A multi-slot card reader shows every slot
// as one LUN of one USB device with one serial, so the serial alone would
// give two identical cards in two slots one id.
uint64_t ScsiLogicalUnit(const fs::path& deviceDir) {
  std::error_code error;
  const std::string name = fs::canonical(deviceDir, error).filename().string();
  if (error) return 0;
  static const std::regex scsiAddress("[0-9]+:[0-9]+:[0-9]+:([0-9]+)");
  std::smatch match;
  uint64_t lun = 0;
  // For a node named "6:0:0:2" the captured last field gives unit 2. A name of another form leaves
  // the unit at 0.
  if (std::regex_match(name, match, scsiAddress)) ParseUnsigned(match[1].str(), lun);
  return lun;
}

// Unit 0 adds nothing, so an ordinary disk's id is its bare serial; unit 2 adds "-2".
std::string LogicalUnitSuffix(const fs::path& deviceDir) {
  const uint64_t lun = ScsiLogicalUnit(deviceDir);
  return lun == 0 ? std::string() : "-" + std::to_string(lun);
}

std::string LookUp(const std::map<std::string, std::string>& properties, const char* key) {
  auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

// Entries under "block" are usually links into the device tree, so the source is asked for the
// resolved path. If that fails, the path is passed on as it stands.
std::map<std::string, std::string> PropertiesOf(const DevicePropertySource* properties, const fs::path& dir) {
  if (!properties) return {};
  std::error_code error;
  const fs::path canonical = fs::canonical(dir, error);
  return properties->PropertiesOf(error ? dir.string() : canonical.string());
}

std::vector<BlockPartitionInfo> ReadPartitions(const fs::path& diskDir, const std::string& devRoot,
                                               const DevicePropertySource* properties) {
  std::vector<BlockPartitionInfo> partitions;
  std::error_code error;
  for (fs::directory_iterator it(diskDir, error), end; !error && it != end; it.increment(error)) {
    const fs::path dir = it->path();
    uint64_t number = 0;
    // A partition is a subdirectory with a numeric "partition" file. Other entries of the disk
    // directory, such as "queue", give empty text here and are passed over.
    if (!ParseUnsigned(ReadAttribute(dir / "partition"), number) || number > UINT32_MAX) continue;
    BlockPartitionInfo partition;
    partition.name = dir.filename().string();
    partition.devNode = devRoot + "/" + partition.name;
    partition.number = static_cast<uint32_t>(number);
    // A start of 2048 becomes 1048576 bytes, also on a disk with 4096-byte sectors.
    partition.startBytes = SectorsToBytes(ReadUnsigned(dir / "start"));
    partition.sizeBytes = SectorsToBytes(ReadUnsigned(dir / "size"));
    partition.readOnly = ReadUnsigned(dir / "ro") != 0;
    ReadDeviceNumbers(dir / "dev", partition.major, partition.minor);
    const auto udev = PropertiesOf(properties, dir);
    partition.fsUuid = CleanIdentifier(LookUp(udev, "ID_FS_UUID"));
    // Labels are kept as udev gives them, because CleanIdentifier would drop every non-ASCII
    // letter.
    partition.fsLabel = LookUp(udev, "ID_FS_LABEL");
    partition.fsType = CleanIdentifier(LookUp(udev, "ID_FS_TYPE"));
    partitions.push_back(std::move(partition));
  }
  // Directory order is unspecified, and sorting by number puts "sda2" before "sda10", which
  // sorting by name would not.
  std::sort(partitions.begin(), partitions.end(),
            [](const BlockPartitionInfo& a, const BlockPartitionInfo& b) { return a.number < b.number; });
  return partitions;
}

// Used only when neither vendor nor model is known. The backing file is tested first, and each
// rfind(..., 0) == 0 is a prefix test on the kernel name.
std::string DescribeKind(const BlockDiskInfo& disk) {
  if (!disk.loopBackingFile.empty())
    return "Loop device - " + fs::path(disk.loopBackingFile).filename().string();
  if (disk.name.rfind("mmcblk", 0) == 0) return "SD/MMC card";
  if (disk.name.rfind("nvme", 0) == 0) return "NVMe disk";
  if (disk.name.rfind("vd", 0) == 0 || disk.name.rfind("xvd", 0) == 0) return "Virtual disk";
  return "Disk";
}

// Holds one udev context for its lifetime. If that context could not be created, every lookup
// answers with an empty map.
class UdevPropertySource : public DevicePropertySource {
 public:
  UdevPropertySource() : udev_(udev_new()) {}
  ~UdevPropertySource() override {
    if (udev_) udev_unref(udev_);
  }
  std::map<std::string, std::string> PropertiesOf(const std::string& sysPath) const override {
    std::map<std::string, std::string> properties;
    if (!udev_) return properties;
    udev_device* device = udev_device_new_from_syspath(udev_, sysPath.c_str());
    if (!device) return properties;
    for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry;
         entry = udev_list_entry_get_next(entry)) {
      const char* name = udev_list_entry_get_name(entry);
      const char* value = udev_list_entry_get_value(entry);
      // The strings belong to the device object, so they are copied into the map before the unref
      // below releases it.
      if (name && value) properties[name] = value;
    }
    udev_device_unref(device);
    return properties;
  }

 private:
  udev* udev_;
};

}  // namespace

std::unique_ptr<DevicePropertySource> MakeUdevPropertySource() {
  return std::make_unique<UdevPropertySource>();
}

SysfsBlockDeviceEnumerator::SysfsBlockDeviceEnumerator(std::string sysfsRoot, std::string devRoot,
                                                       const DevicePropertySource* properties)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)), properties_(properties) {}

std::optional<std::vector<BlockDiskInfo>> SysfsBlockDeviceEnumerator::EnumerateDisks() const {
  std::vector<BlockDiskInfo> disks;
  const fs::path blockDir = fs::path(sysfsRoot_) / "block";
  std::error_code error;
  fs::directory_iterator it(blockDir, error);
  // A sysfs root without a readable "block" directory ends here, which keeps "cannot tell" apart
  // from an empty list.
  if (error) return std::nullopt;
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path diskDir = it->path();
    BlockDiskInfo disk;
    disk.name = diskDir.filename().string();
    if (IsSkippedKernelName(disk.name)) continue;
    if (ReadUnsigned(diskDir / "hidden") != 0) continue;  // NVMe multipath paths: the head device is listed
    disk.sizeBytes = SectorsToBytes(ReadUnsigned(diskDir / "size"));
    // This also drops a disk whose sector count would overflow, since SectorsToBytes answers 0 for
    // it.
    if (disk.sizeBytes == 0) continue;
    disk.loopBackingFile = ReadAttribute(diskDir / "loop" / "backing_file");
    if (disk.name.rfind("loop", 0) == 0 && disk.loopBackingFile.empty()) continue;

    disk.devNode = devRoot_ + "/" + disk.name;
    ReadDeviceNumbers(diskDir / "dev", disk.major, disk.minor);
    const uint64_t sectorSize = ReadUnsigned(diskDir / "queue" / "logical_block_size", 512);
    // Missing, unreadable or out-of-range values all end as 512, so later arithmetic never meets a
    // sector size of 0.
    disk.logicalSectorSize =
        (sectorSize >= 512 && sectorSize <= 65536) ? static_cast<uint32_t>(sectorSize) : 512;
    disk.diskSequence = ReadUnsigned(diskDir / "diskseq");
    disk.removable = ReadUnsigned(diskDir / "removable") != 0;
    disk.readOnly = ReadUnsigned(diskDir / "ro") != 0;

    const std::map<std::string, std::string> udev = PropertiesOf(properties_, diskDir);
    disk.fsUuid = CleanIdentifier(LookUp(udev, "ID_FS_UUID"));
    disk.fsLabel = LookUp(udev, "ID_FS_LABEL");
    disk.fsType = CleanIdentifier(LookUp(udev, "ID_FS_TYPE"));
    const fs::path deviceDir = diskDir / "device";
    disk.vendor = UnderscoresToBlanks(LookUp(udev, "ID_VENDOR"));
    // From here on each field follows one pattern: the udev property first, then the sysfs
    // attributes in turn, each tried only while the field is still empty.
    if (disk.vendor.empty())
      disk.vendor = NameOrNothing(CleanIdentifier(ReadAttribute(deviceDir / "vendor")));
    disk.model = UnderscoresToBlanks(LookUp(udev, "ID_MODEL"));
    if (disk.model.empty()) disk.model = NameOrNothing(CleanIdentifier(ReadAttribute(deviceDir / "model")));
    if (disk.model.empty()) disk.model = CleanIdentifier(ReadAttribute(deviceDir / "name"));  // mmc

    disk.serial = CleanIdentifier(LookUp(udev, "ID_SERIAL_SHORT"));
    if (disk.serial.empty()) disk.serial = CleanIdentifier(ReadAttribute(deviceDir / "serial"));  // nvme, mmc
    if (disk.serial.empty()) disk.serial = CleanIdentifier(ReadAttribute(diskDir / "serial"));    // virtio
    if (disk.serial.empty()) disk.serial = SerialFromVpdPage80(deviceDir / "vpd_pg80");  // scsi, no udev
    disk.wwid = CleanIdentifier(LookUp(udev, "ID_WWN"));
    if (disk.wwid.empty()) disk.wwid = CleanIdentifier(ReadAttribute(diskDir / "wwid"));  // nvme namespace
    if (disk.wwid.empty()) disk.wwid = CleanIdentifier(ReadAttribute(deviceDir / "wwid"));
    // Devices without a "device" link, such as loop devices, are placed by their own directory
    // instead.
    disk.hardwarePath = RelativeHardwarePath(sysfsRoot_, fs::exists(deviceDir) ? deviceDir : diskDir);

    // The first non-empty source wins, and the order matters: changing it would give known disks
    // new ids. Only the serial takes the unit suffix, being the one value that several slots may
    // share.
    if (!disk.serial.empty())
      disk.stableId = disk.serial + LogicalUnitSuffix(deviceDir);
    else if (!disk.wwid.empty())
      disk.stableId = disk.wwid;
    else if (!disk.loopBackingFile.empty())
      disk.stableId = disk.loopBackingFile;
    else if (!LookUp(udev, "ID_PATH").empty())
      disk.stableId = CleanIdentifier(LookUp(udev, "ID_PATH"));
    else
      disk.stableId = disk.hardwarePath;

    // With one part empty, Trim removes the joining blank; with both empty nothing remains and the
    // kind of device is described instead.
    std::string name = Trim(disk.vendor + " " + disk.model);
    disk.friendlyName = name.empty() ? DescribeKind(disk) : name;
    disk.partitions = ReadPartitions(diskDir, devRoot_, properties_);
    disks.push_back(std::move(disk));
  }
  if (error) return std::nullopt;  // a partial list would drop the disks not yet read
  // Names compare as text, so "nvme10n1" comes before "nvme2n1".
  std::sort(disks.begin(), disks.end(),
            [](const BlockDiskInfo& a, const BlockDiskInfo& b) { return a.name < b.name; });
  return disks;
}

std::optional<BlockDeviceByNumber> FindBlockDeviceByNumber(uint32_t major, uint32_t minor,
                                                           const std::string& sysfsRoot,
                                                           const std::string& devRoot,
                                                           const DevicePropertySource* properties) {
  const fs::path link = fs::path(sysfsRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  std::error_code error;
  // The link "8:1" resolves to a directory ending in "sda/sda1", whose last part is the kernel
  // name, so partitions are found as well as whole disks.
  const fs::path device = fs::canonical(link, error);
  if (error) return std::nullopt;
  BlockDeviceByNumber found;
  found.name = device.filename().string();
  found.devNode = devRoot + "/" + found.name;
  found.fsUuid = CleanIdentifier(LookUp(PropertiesOf(properties, device), "ID_FS_UUID"));
  return found;
}

std::unique_ptr<BlockDeviceEnumerator> MakeSystemBlockDeviceEnumerator() {
  class SystemEnumerator : public BlockDeviceEnumerator {
   public:
    SystemEnumerator() : properties_(MakeUdevPropertySource()), sysfs_("/sys", "/dev", properties_.get()) {}
    std::optional<std::vector<BlockDiskInfo>> EnumerateDisks() const override {
      return sysfs_.EnumerateDisks();
    }

   private:
    // Must stay declared before sysfs_, which keeps the raw pointer: members are built in this
    // order and destroyed in reverse, so the source outlives its user.
    std::unique_ptr<DevicePropertySource> properties_;
    SysfsBlockDeviceEnumerator sysfs_;
  };
  return std::make_unique<SystemEnumerator>();
}

// `geometry` is written only on success. The file type decides the method, because st_size does
// not give the capacity of a block device.
bool ReadDeviceGeometry(int fd, DeviceGeometry& geometry) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  if (S_ISBLK(status.st_mode)) {
    uint64_t size = 0;
    int sectorSize = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
    // An unknown sector size is replaced by 512, whereas an unknown device size above is a
    // failure, as no usable default exists for it.
    if (ioctl(fd, BLKSSZGET, &sectorSize) != 0 || sectorSize < 512) sectorSize = 512;
    geometry.sizeBytes = size;
    geometry.sectorSize = static_cast<uint32_t>(sectorSize);
    return true;
  }
  if (S_ISREG(status.st_mode)) {
    geometry.sizeBytes = static_cast<uint64_t>(status.st_size);
    geometry.sectorSize = 512;
    return true;
  }
  errno = EINVAL;  // folders, FIFOs, sockets are no disk
  return false;
}

int OpenDeviceReadOnly(const std::string& path) { return OpenRegularFileOrBlockDevice(path); }

}  // namespace qx::platform
