// The device watcher: volumes read from mountinfo text, the differences
// between two tables, the watcher over a fake table, and over the real one
// with loop, bind and ntfs-3g mounts.
#include "service/devices/device_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "tests/service/program/test_doubles.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;

// Lines of a mountinfo table.
const std::string kRoot = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n";
// Major number 0 marks a file system without a block device, here and in the next line, so neither
// may become a volume.
const std::string kProc = "23 22 0:21 / /proc rw,nosuid - proc proc rw\n";
const std::string kTmp = "24 22 0:33 / /tmp rw shared:5 - tmpfs tmpfs rw,size=100k\n";
// The kernel writes a space in a path as the octal escape \040. The two optional fields before the
// lone dash move the later ones, so the type has to be found from the dash and not by a fixed
// column.
const std::string kStick =
    "30 22 8:1 / /media/my\\040stick rw,relatime shared:7 master:2 - vfat /dev/sda1 rw\n";
// The fourth field is /photos and not /, which means that only a folder of the file system is
// visible at this mount point.
const std::string kStickBindOfFolder = "31 22 8:1 /photos /srv/photos rw - vfat /dev/sda1 rw\n";
// The same device 8:1 mounted whole a second time, and read-only, so that the results show which
// of the two mounts was used.
const std::string kStickSecondMount = "32 22 8:1 / /mnt/again ro - vfat /dev/sda1 rw\n";
// The type names the FUSE block driver and not NTFS, and the source is a loop device.
const std::string kNtfs =
    "33 22 7:3 / /mnt/ntfs rw - fuseblk /dev/loop3 rw,user_id=0,allow_other,blksize=4096\n";

// Mounts are grouped by device number, and the first one that shows the whole file system supplies
// both the mount point and the read-only flag. Swapping the two stick lines therefore turns
// "/media/my stick|vfat|0" into "/mnt/again|vfat|1".
TEST(MountTableVolumes, OneVolumePerBlockDeviceAtItsFirstWholeMount) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> volumes;  // "id|mount point|type|ro"
  };
  // Only a line that ends in a newline counts. The 40 characters kept of kStick stop inside its
  // mount options, before the dash, while the row without a newline holds a complete line that is
  // ignored all the same.
  const std::vector<Case> cases = {
      {"root and pseudo file systems", kRoot + kProc + kTmp, {"/dev/sda2|/|ext4|0"}},
      {"escaped space and optional fields", kStick, {"/dev/disk/by-uuid/4A1C-2B3D|/media/my stick|vfat|0"}},
      {"bind mount of a folder first",
       kStickBindOfFolder + kStick,
       {"/dev/disk/by-uuid/4A1C-2B3D|/media/my stick|vfat|0"}},
      {"only a folder of it mounted", kStickBindOfFolder, {}},
      {"second whole mount",
       kStick + kStickSecondMount,
       {"/dev/disk/by-uuid/4A1C-2B3D|/media/my stick|vfat|0"}},
      {"read-only first mount",
       kStickSecondMount + kStick,
       {"/dev/disk/by-uuid/4A1C-2B3D|/mnt/again|vfat|1"}},
      {"fuseblk over a loop device", kNtfs, {"/dev/loop3|/mnt/ntfs|fuseblk|0"}},
      {"cut-off last line", kRoot + kStick.substr(0, 40), {"/dev/sda2|/|ext4|0"}},
      {"no newline at all", kStick.substr(0, kStick.size() - 1), {}},
      {"empty", "", {}},
  };
  FakeResolver resolver;
  for (const Case& testCase : cases) {
    std::vector<std::string> seen;
    // The key of the table is not compared; the tests look only at the volume.
    for (const auto& [key, volume] : VolumesOfMountTable(testCase.text, resolver))
      seen.push_back(volume.id + "|" + volume.mountPoint + "|" + volume.fileSystemType + "|" +
                     (volume.readOnly ? "1" : "0"));
    EXPECT_EQ(seen, testCase.volumes) << testCase.name;
  }
}

TEST(MountTableVolumes, DifferencesBetweenTwoTables) {
  FakeResolver resolver;
  // Writes each change as a mark, the id and the mount point: + for arrived, - for removed, and >
  // for the remaining kind, a volume that stays but moves to another mount point.
  auto diff = [&](const std::string& before, const std::string& after) {
    std::vector<std::string> changes;
    for (const VolumeChange& change :
         DiffVolumes(VolumesOfMountTable(before, resolver), VolumesOfMountTable(after, resolver))) {
      const char mark = change.kind == VolumeChange::Kind::kArrived   ? '+'
                        : change.kind == VolumeChange::Kind::kRemoved ? '-'
                                                                      : '>';
      changes.push_back(mark + change.volume.id + " " + change.volume.mountPoint);
    }
    return changes;
  };
  const std::string stick = "/dev/disk/by-uuid/4A1C-2B3D";
  EXPECT_EQ(diff(kRoot, kRoot + kStick), std::vector<std::string>{"+" + stick + " /media/my stick"});
  EXPECT_EQ(diff(kRoot + kStick, kRoot), std::vector<std::string>{"-" + stick + " /media/my stick"});
  // The first whole mount is unchanged, so neither a second mount nor a bind of a folder makes a
  // difference.
  EXPECT_EQ(diff(kRoot + kStick, kRoot + kStick + kStickSecondMount + kStickBindOfFolder),
            std::vector<std::string>{});
  // The volume survives the loss of its first mount because another whole mount remains. It is
  // reported once, with the new mount point, and not as a removal and an arrival.
  EXPECT_EQ(diff(kRoot + kStick + kStickSecondMount, kRoot + kStickSecondMount),
            std::vector<std::string>{">" + stick + " /mnt/again"});
  // The same device numbers now carry another file system.
  const std::string reformatted = "30 22 8:1 / /media/my\\040stick rw - exfat /dev/sda1 rw\n";
  // Id and mount point are equal on both sides and only the type differs, vfat against exfat. That
  // is enough to count as a different volume, and the removal must come before the arrival.
  EXPECT_EQ(diff(kStick, reformatted),
            (std::vector<std::string>{"-" + stick + " /media/my stick", "+" + stick + " /media/my stick"}));
}

// Runs a DeviceWatcher on a real dispatcher with a mount table the test can rewrite. The watcher
// is given the dispatcher, the events and the log without owning them, so it is declared last and
// is destroyed before them.
class FakeTableWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = Agency::create();
    ASSERT_TRUE(dispatcher_ &&
                dispatcher_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
  }
  // The watcher goes first, while the dispatcher's threads still run; only then are they stopped.
  void TearDown() override {
    watcher_.reset();
    dispatcher_->stopThreads();
  }
  // Ownership of the table passes to the watcher, so the raw pointer is taken before the move. It
  // stays usable for as long as the watcher keeps the table, which lets a test change the text
  // while the watcher runs.
  void Start(const std::string& text) {
    auto table = std::make_unique<FakeMountTable>(text);
    table_ = table.get();
    watcher_ = std::make_unique<DeviceWatcher>(*dispatcher_, &events_, std::move(table),
                                               std::make_unique<FakeResolver>(), &log_);
    ErrorState state;
    ASSERT_TRUE(startWatcher__devices(*watcher_, &state)) << state.text();
  }

  std::unique_ptr<Agency> dispatcher_;
  RecordingEvents events_;
  test::RecordingLog log_;
  // Not owned, and null in tests that start the watcher on the system's own table.
  FakeMountTable* table_ = nullptr;
  std::unique_ptr<DeviceWatcher> watcher_;
};

// Changes that come faster than they are read are seen together, as with
// the kernel's table: each step here waits for its report.
TEST_F(FakeTableWatcher, ReportsPresentVolumesThenEachChangeOnce) {
  const std::string stick = "/dev/disk/by-uuid/4A1C-2B3D";
  Start(kRoot + kProc + kTmp);
  // The list grows with each step and is compared as a whole, so an extra, missing or reordered
  // call fails at the next wait. proc and tmpfs are in the table but must not appear.
  std::vector<std::string> expected = {"+/dev/sda2 /"};
  EXPECT_EQ(events_.WaitFor(1), expected);
  table_->Set(kRoot + kProc + kTmp + kStick);
  expected.push_back("+" + stick + " /media/my stick");
  EXPECT_EQ(events_.WaitFor(2), expected);
  // These two steps need no wait in between: whether the watcher reads the table after each one or
  // only after the second, the outcome is the same single move.
  table_->Set(kRoot + kProc + kTmp + kStick + kStickSecondMount);  // the same volume again: nothing
  table_->Set(kRoot + kProc + kTmp + kStickSecondMount);           // its first mount goes
  expected.push_back(">" + stick + " /mnt/again");
  EXPECT_EQ(events_.WaitFor(3), expected);
  table_->Set(kRoot + kProc + kTmp);
  // A removal carries only the id, without a mount point.
  expected.push_back("-" + stick);
  EXPECT_EQ(events_.WaitFor(4), expected);
  // There is no event to wait for when nothing should happen, so a short pause gives a repeated
  // report the time to arrive.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events_.Calls(), expected);  // nothing is reported twice
  const auto lines = log_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "I:Disk " + stick + " appeared."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "I:Disk " + stick + " disappeared."), lines.end());
}

// A refused volume still counts as a call, which is why two calls are awaited after the root and
// the NTFS volume. The refusal itself shows up as a warning in the log.
TEST_F(FakeTableWatcher, UnmonitoredVolumeIsLoggedAndAnUnreadableTableKeepsTheVolumes) {
  events_.refused = "/dev/loop3";
  Start(kRoot);
  table_->Set(kRoot + kNtfs);
  events_.WaitFor(2);
  table_->Set("", true);  // the table cannot be read: nothing is removed
  bool unreadableLogged = false;
  // The next table may be set only after the watcher has met the unreadable one; otherwise the
  // failure could be overwritten before it was read, and the test would prove nothing.
  for (int i = 0; i < 12000 && !unreadableLogged; ++i) {  // at most 60 s
    for (const std::string& line : log_.Lines())
      unreadableLogged |= line.rfind("E:The mount table cannot be read.", 0) == 0;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(unreadableLogged);
  table_->Set(kRoot + kNtfs + kStick);
  const auto calls = events_.WaitFor(3);
  // Had the failed read been taken for an empty table, removals would have come in and the third
  // call would not be the arrival of the stick.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "+/dev/disk/by-uuid/4A1C-2B3D /media/my stick");
  const auto lines = log_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "W:Disk /dev/loop3 is not monitored. Unknown file system."),
            lines.end());
}

// The watcher is stopped but not destroyed, so table_ can still be written to. The new stick must
// stay unreported, which leaves the root volume as the only call.
TEST_F(FakeTableWatcher, StopDropsChangesNotYetReported) {
  Start(kRoot);
  events_.WaitFor(1);
  // The limit is a point in time, not a duration.
  ASSERT_TRUE(stopWatcher__devices(*watcher_, std::chrono::steady_clock::now() + 2s));
  table_->Set(kRoot + kStick);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events_.Calls(), std::vector<std::string>{"+/dev/sda2 /"});
}

// Real mounts: each volume arrives once and leaves once, however many times
// it is mounted.
class RealMountWatcher : public FakeTableWatcher {
 protected:
  // Takes the place of Start, with the system's mount table and resolver instead of the fakes. The
  // tests call it before they mount anything, so that the arrival comes from a change in the
  // table.
  void StartOnSystem() {
    ErrorState state;
    auto table = OpenMountInfo(&state);
    ASSERT_TRUE(table) << state.text();
    watcher_ = std::make_unique<DeviceWatcher>(*dispatcher_, &events_, std::move(table),
                                               MakeSystemVolumeIdentityResolver(), &log_);
    ASSERT_TRUE(startWatcher__devices(*watcher_, &state)) << state.text();
  }
  // Asks the same kind of resolver the watcher uses, so the ids agree whatever form they take.
  // st_rdev is the number of the device itself, while st_dev would be that of the file system
  // holding its node. An empty result means failure, and the tests check for it.
  static std::string IdOf(const std::string& devicePath) {
    struct stat device;
    if (::stat(devicePath.c_str(), &device) != 0) return {};
    auto identity = MakeSystemVolumeIdentityResolver()->Resolve(major(device.st_rdev), minor(device.st_rdev));
    return identity ? identity->id : std::string();
  }
  // The calls that name `id`, once `count` of them came. The bound only
  // matters to a watcher that missed a change: a loaded machine may take
  // seconds to run the helper that mounts and the watcher's read.
  std::vector<std::string> CallsFor(const std::string& id, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> mine;
    while (std::chrono::steady_clock::now() < deadline) {
      // Calls() returns the whole history each time, so keeping the earlier matches would count
      // them twice.
      mine.clear();
      // The machine's own volumes are reported as well and have to be filtered out. The comparison
      // starts after the mark and includes the space behind the id, so /dev/loop1 does not match
      // /dev/loop10. Removals end with the id and are compared whole.
      for (const std::string& call : events_.Calls())
        if (call.compare(1, id.size() + 1, id + " ") == 0 || call == "-" + id) mine.push_back(call);
      // Surplus calls are returned too, so that the caller's exact comparison catches them. After
      // the deadline the list is returned as it is, perhaps too short.
      if (mine.size() >= count) break;
      std::this_thread::sleep_for(5ms);
    }
    return mine;
  }
  test::TempDir dir_{"watcher-mounts"};
};

// A bind mount of the whole file system has / as its root, just like the first mount, so it is a
// second whole mount of the same device and must not be reported.
TEST_F(RealMountWatcher, Ext4LoopMountWithABindMount) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  const std::string image = dir_.File("ext4.img");
  ASSERT_TRUE(test::RunCommand({"truncate", "-s", "8M", image}).Ok());
  // The image is a regular file and not a block device, which mkfs.ext4 accepts without asking
  // only with -F.
  ASSERT_TRUE(test::RunCommand({"mkfs.ext4", "-q", "-F", image}).Ok());
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  // Read after formatting, since the identity may depend on what the file system holds.
  const std::string id = IdOf(loop.Path());
  ASSERT_FALSE(id.empty());
  StartOnSystem();

  const std::string first = dir_.MakeSubdir("first"), bound = dir_.MakeSubdir("bound");
  {
    test::Mount mount, bind;
    QX_REQUIRE_FIXTURE(mount.MountWith({"mount", loop.Path(), first}, first));
    QX_REQUIRE_FIXTURE(bind.MountWith({"mount", "--bind", first, bound}, bound));
    EXPECT_EQ(CallsFor(id, 1), std::vector<std::string>{"+" + id + " " + first});
    // The bind goes first, so the reported mount point lasts until the end. In the other order the
    // volume would move to the bound folder and add a call.
    QX_REQUIRE_FIXTURE(bind.Unmount());
    QX_REQUIRE_FIXTURE(mount.Unmount());
  }
  // Waiting for two calls and comparing the full list also shows that neither adding nor removing
  // the bind mount reported anything in between.
  EXPECT_EQ(CallsFor(id, 2), (std::vector<std::string>{"+" + id + " " + first, "-" + id}));
}

// The file system is served by a user-space process through FUSE, yet it must be reported like a
// kernel mount of the same device: one arrival and one removal.
TEST_F(RealMountWatcher, NtfsThroughNtfs3g) {
  QX_REQUIRE_FIXTURE(test::LoopDevicesAvailable());
  QX_REQUIRE_FIXTURE(test::FuseAvailable("ntfs-3g"));
  // A missing tool says nothing about the watcher, so the test is skipped and does not fail.
  if (!test::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
  const std::string image = dir_.File("ntfs.img");
  ASSERT_TRUE(test::RunCommand({"truncate", "-s", "8M", image}).Ok());
  // -F accepts a regular file in place of a block device, and -f skips zeroing the volume and
  // checking it for bad sectors.
  const test::CommandResult made = test::RunCommand({"mkntfs", "-q", "-F", "-f", image});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  const std::string id = IdOf(loop.Path());
  ASSERT_FALSE(id.empty());
  StartOnSystem();

  const std::string mountPoint = dir_.MakeSubdir("ntfs");
  {
    test::Mount mount;
    QX_REQUIRE_FIXTURE(mount.MountWith({"ntfs-3g", loop.Path(), mountPoint}, mountPoint));
    EXPECT_EQ(CallsFor(id, 1), std::vector<std::string>{"+" + id + " " + mountPoint});
    QX_REQUIRE_FIXTURE(mount.Unmount());
  }
  EXPECT_EQ(CallsFor(id, 2), (std::vector<std::string>{"+" + id + " " + mountPoint, "-" + id}));
}

}  // namespace
}  // namespace qx::service
