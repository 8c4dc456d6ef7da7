// What the drive list asks of a partition: names, support, protection,
// session files.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "storage/disks/drive_route.h"
#include "tests/storage/disks/disk_fixtures.h"

namespace qx {
namespace {

using test::MbrLayout;

// Answers for the protection service from plain fields. A test changes the fields between calls to
// see which answers a partition asks for again and which it keeps.
class FakeService : public ServiceClient {
 public:
  bool connected = true;
  // Empty means the service is reachable but has no configuration for the volume, which is a
  // different case from `connected` being false.
  std::optional<VolumeProtectionConf> conf;
  uint32_t deleted = 0;
  // Counts calls answered with an empty value too, so a repeated question shows up even when the
  // first got nothing.
  int confRequests = 0;
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override { return connected; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override {
    ++confRequests;
    return conf;
  }
  // Sets the deleted count alone; the other members keep the defaults of VaultInfo. These calls
  // are not counted.
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override {
    VaultInfo info;
    info.deletedFiles = deleted;
    return info;
  }
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("none here"); }
};

class PartQueriesTest : public ::testing::Test {
 protected:
  // The accessors below index parts_ by fixed position, so the count of six is asserted before any
  // test body uses them.
  void SetUp() override {
    std::string path;
    QX_REQUIRE_FIXTURE(test::MbrDiskImage(path));
    route_ = std::make_unique<CDriveRoute>(DriveRouteEnvironment{.service = &service_});
    ASSERT_TRUE(route_->AddDiskImage(path));
    disk_ = route_->allDisks[0].get();
    parts_ = disk_->Partitions();
    ASSERT_EQ(parts_.size(), 6u);
  }
  CPart* Raw() { return parts_[0]; }
  CPart* Fat() { return parts_[1]; }
  CPart* Ntfs() { return parts_[2]; }
  CPart* Ext() { return parts_[4]; }
  // Writes the strings a mounted partition would carry; nothing is really mounted. The readOnly
  // flag is left alone, so a test that needs a read-only mount sets it itself.
  void Mount(CPart* part, const std::string& where) {
    part->mountPath = where;
    part->volumeGuidPath = "/dev/sdz1";
    part->volumeInterfacePath = "/dev/disk/by-uuid/1234-ABCD";
  }

  // Declared before route_, which is given its address: members are destroyed in reverse order, so
  // the service outlives the route.
  FakeService service_;
  std::unique_ptr<CDriveRoute> route_;
  CDisk* disk_ = nullptr;
  // Taken once in SetUp and not owned; a partition added to the disk later would not appear here.
  std::vector<CPart*> parts_;
};

TEST_F(PartQueriesTest, DisplayNames) {
  // Unmounted, no volume label: the table's description of the type.
  EXPECT_EQ(Fat()->GetDisplayName(), u"Win95 FAT32 (0x0c) [no partition name]");
  // The mount path goes in front of the description, and the "[no partition name]" suffix
  // disappears.
  Mount(Fat(), "/media/stick");
  EXPECT_EQ(Fat()->GetDisplayName(), u"/media/stick Win95 FAT32 (0x0c)");
  // An NTFS label read at discovery wins.
  EXPECT_EQ(Ntfs()->GetDisplayName(), u"QXNTFS");
  // Unallocated space carries the table's "Unallocated" description.
  EXPECT_EQ(Raw()->GetDisplayName(), u"Unallocated [no partition name]");
  // With the label empty, a fixed text with a line break takes its place, and the lostPartition
  // flag picks which of the two it is.
  Raw()->label.clear();
  EXPECT_EQ(Raw()->GetDisplayName(), u"Not\npartitioned");
  Raw()->fileSystem.lostPartition = 1;
  EXPECT_EQ(Raw()->GetDisplayName(), u"Lost\npartition");
}

TEST_F(PartQueriesTest, SupportedAndProtectableTypes) {
  EXPECT_TRUE(Fat()->IsFileSystemSupported());
  EXPECT_TRUE(Ntfs()->IsFileSystemSupported());
  EXPECT_TRUE(Ext()->IsFileSystemSupported());
  EXPECT_FALSE(Raw()->IsFileSystemSupported());
  EXPECT_TRUE(Raw()->HasNoFileSystem());

  // One partition goes from unmounted to writable to read-only, so each change of answer comes
  // from a single condition.
  EXPECT_FALSE(Fat()->CanBeProtected()) << "not mounted";
  Mount(Fat(), "/media/stick");
  EXPECT_TRUE(Fat()->CanBeProtected());
  Fat()->readOnly = true;
  EXPECT_FALSE(Fat()->CanBeProtected()) << "mounted read-only";
  Mount(Ext(), "/mnt/ext");
  EXPECT_FALSE(Ext()->CanBeProtected()) << "ext4 is not watched";
  // Mounted and not marked read-only, so the refusal comes from the missing file system.
  Mount(Raw(), "/mnt/raw");
  EXPECT_FALSE(Raw()->CanBeProtected());
}

// Which file systems the file-system scan walks and the protection service
// can watch, each a real volume of its kind. Watching also needs a writable
// mount, which every case here has.
TEST(FileSystemKindTest, SupportAndProtectionFollowTheFileSystem) {
  std::string folder;
  QX_REQUIRE_FIXTURE(test::FileSystemKindsFolder(folder));
  const struct {
    const char* image;
    const char16_t* typeName;
    bool supported;
    bool protectable;
  } kinds[] = {
      {"fat12.img", u"fat12", true, true},       {"fat16.img", u"fat16", true, true},
      {"fat32.img", u"fat32", true, true},       {"exfat.img", u"exfat", true, true},
      {"ntfs.img", u"ntfs", true, true},         {"ext4.img", u"ext4", true, false},
      {"iso9660.img", u"iso9660", false, false}, {"raw.img", u"raw", false, false},
  };
  // One route collects all the images, so back() below is the disk that was just added.
  CDriveRoute route;
  for (const auto& kind : kinds) {
    ASSERT_TRUE(route.AddDiskImage(folder + "/" + kind.image)) << kind.image;
    const std::vector<CPart*> parts = route.allDisks.back()->Partitions();
    // An image without a partition table still gives one partition, even raw.img, which holds no
    // file system.
    ASSERT_EQ(parts.size(), 1u) << kind.image;
    CPart* part = parts[0];
    EXPECT_EQ(part->fileSystemTypeName, kind.typeName) << kind.image;
    EXPECT_EQ(part->IsFileSystemSupported(), kind.supported) << kind.image;
    // These fields are what makes a partition count as mounted; without them CanBeProtected would
    // be false for each kind and the table would prove nothing.
    part->mountPath = "/media/volume";
    part->volumeGuidPath = "/dev/sdz1";
    part->volumeInterfacePath = "/dev/disk/by-uuid/0000-0000";
    EXPECT_EQ(part->CanBeProtected(), kind.protectable) << kind.image;
  }
}

TEST_F(PartQueriesTest, ProtectionStatusAsksTheServiceOnceAndNeverCachesAFailure) {
  Mount(Fat(), "/media/stick");
  // Without a connection the answer is false and no configuration is requested, so the counter
  // stays at 0.
  service_.connected = false;
  EXPECT_FALSE(Fat()->IsProtectionActive());
  EXPECT_EQ(service_.confRequests, 0);
  service_.connected = true;
  EXPECT_FALSE(Fat()->IsProtectionActive());  // the service gives no configuration
  EXPECT_EQ(service_.confRequests, 1);
  // The empty answer before was not kept: the next call asks again, and the counter goes from 1 to
  // 2.
  service_.conf = VolumeProtectionConf{true, true};
  EXPECT_TRUE(Fat()->IsProtectionActive());
  EXPECT_EQ(service_.confRequests, 2);
  // The second flag is now off, yet the answer stays true and the counter stays at 2, because a
  // positive answer is remembered.
  service_.conf = VolumeProtectionConf{true, false};
  EXPECT_TRUE(Fat()->IsProtectionActive()) << "held until the partition goes away";
  EXPECT_EQ(service_.confRequests, 2);

  // Follows the service's current deleted count: 0 gives false, then 3 gives true, so the first
  // answer is not held.
  EXPECT_FALSE(Fat()->HasProtectedData());
  service_.deleted = 3;
  EXPECT_TRUE(Fat()->HasProtectedData());
}

// Uses a route of its own, since the fixture's route has a service. The partition is mounted so
// that a missing mount can't explain the answers.
TEST_F(PartQueriesTest, WithoutAServiceNothingIsProtected) {
  CDriveRoute plain;
  std::string path;
  QX_REQUIRE_FIXTURE(test::MbrDiskImage(path));
  ASSERT_TRUE(plain.AddDiskImage(path));
  CPart* fat = plain.allDisks[0]->Partitions()[1];
  Mount(fat, "/media/stick");
  EXPECT_FALSE(fat->IsProtectionActive());
  EXPECT_FALSE(fat->HasProtectedData());
}

TEST_F(PartQueriesTest, SessionFileNameFromKeyOffsetAndSize) {
  EXPECT_EQ(Ext()->GetSessionFileName(), disk_->GetKey() + "_" + std::to_string(MbrLayout::kExtOffset) + "_" +
                                             std::to_string(MbrLayout::kExtSize) + ".qxwscan");
  // The key is built from the disk's current fields, so changing them here changes the next key
  // and file name.
  disk_->diskId = "00012345";
  disk_->geometry.diskSize = 500107862016;
  EXPECT_EQ(disk_->GetKey(), "00012345-500107862016");
  // The id of a loop device is its backing file's path: no slash may reach
  // the file name.
  disk_->diskId = "/home/user/card.img";
  // Each slash becomes an underscore, the leading one included. The size comes from the partition
  // because FAT's is a little below MbrLayout::kFatSize.
  EXPECT_EQ(Fat()->GetSessionFileName(),
            "_home_user_card.img-500107862016_1048576_" + std::to_string(Fat()->size) + ".qxwscan");
}

TEST_F(PartQueriesTest, PrimaryActionDependsOnTheAgeOfTheSavedScan) {
  test::TempDir dataFolder;
  const std::string file = dataFolder.File(Fat()->GetSessionFileName());
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Fat()->GetPrimaryActionTextId(dataFolder.Path(), now), kTextRecover) << "no saved scan";
  test::WriteFile(file, "scan");
  // Age counts back from `now`, so a negative value dates the file in the future. A failed
  // ASSERT_EQ in here leaves only the lambda, not the test.
  auto setAge = [&](int64_t seconds) {
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(nowSeconds - seconds);
    ASSERT_EQ(utime(file.c_str(), &times), 0);
  };
  // `now` is cut to whole seconds so that the file's time is exact.
  const auto nowWhole = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()));
  // The limit is 7 * 86400 = 604800 seconds and is exclusive: one second less still continues the
  // saved scan, exactly that age starts over.
  setAge(604799);
  EXPECT_EQ(Fat()->GetPrimaryActionTextId(dataFolder.Path(), nowWhole), kTextContinue);
  setAge(604800);
  EXPECT_EQ(Fat()->GetPrimaryActionTextId(dataFolder.Path(), nowWhole), kTextRecover);
  setAge(-3600);
  EXPECT_EQ(Fat()->GetPrimaryActionTextId(dataFolder.Path(), nowWhole), kTextRecover)
      << "written in the future";
}

TEST_F(PartQueriesTest, FreeSpaceOfAnUnmountedPartitionIsItsSize) {
  // FAT's size is what The Sleuth Kit counts, a little under the partition's.
  EXPECT_GT(Fat()->size, MbrLayout::kFatSize - 64 * 512);
  // With nothing mounted there is no free space to query, so the partition reports its size and
  // the disk its full size.
  EXPECT_EQ(Fat()->GetFreeSpace(), Fat()->size);
  EXPECT_EQ(disk_->GetFreeSpace(), MbrLayout::kDiskSize);
  // The root folder exists on the machine, so the query succeeds. From here the unmounted
  // partitions add nothing to the disk's sum.
  Mount(Fat(), "/");
  const uint64_t free = Fat()->GetFreeSpace();
  EXPECT_GT(free, 0u);
  EXPECT_EQ(Fat()->freeBytes, free);
  // Others write to "/" meanwhile: the disk's sum is compared with what its
  // one mounted partition read in the same call, not with the earlier read.
  EXPECT_EQ(disk_->GetFreeSpace(), Fat()->freeBytes);
  // The query fails on this path; the result is the size, not the freeBytes left from the earlier
  // successful read.
  Mount(Fat(), "/nonexistent/mount/point");
  EXPECT_EQ(Fat()->GetFreeSpace(), Fat()->size) << "a failed query falls back to the size";
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The client used where there is no service still returns a usable value from each call, so
// callers need no null check.
TEST(NoServiceTest, AnswersNothingAndLeavesOpeningToTheCaller) {
  ServiceClient& service = NoService();
  EXPECT_EQ(service.openHandleViaService("/dev/sda"), -1);
  EXPECT_FALSE(service.isConnected());
  EXPECT_FALSE(service.getConfForVolume("/dev/sda1").has_value());
  const VaultInfo info = service.retrieveVaultInfo("/dev/sda1", "/media/x");
  EXPECT_EQ(info.deletedFiles, 0u);
  EXPECT_EQ(info.liveFiles, 0u);
  EXPECT_EQ(info.trackingBytes, 0u);
  const VaultRecordList records = service.enumVaultRecords("/dev/sda1");
  // A failed outcome with a cause lets a caller tell "could not ask" from a vault that is merely
  // empty; the file list is empty in both cases.
  EXPECT_EQ(records.outcome, VaultRecordList::Outcome::kFailed);
  EXPECT_TRUE(records.files.empty());
  EXPECT_FALSE(records.cause.empty());
}

}  // namespace
}  // namespace qx
