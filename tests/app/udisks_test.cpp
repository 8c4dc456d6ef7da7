// Disks this user may not open, read through udisks2: the broker against a
// stand-in udisks2 on a private bus (the real names and signatures), and the
// disk list taking a disk the direct open refused through it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "app/main/main_frame.h"
#include "tests/app/drive_list_wait.h"
#include "app/shell/qx_app.h"
#include "app/shell/udisks_broker.h"
#include "platform/block_devices.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/fat/fat32_collect.h"
#include "storage/model/abstract_file.h"
#include "platform/text/text_codec.h"

namespace qx {
namespace {

// A dbus-daemon of the test's own, open to every user of the machine.
class PrivateBus {
 public:
  // Writes a bus configuration, starts dbus-daemon with it and reads the address that
  // --print-address=1 puts on standard output. Each early return leaves address_ empty, which is
  // how the tests learn that there is no bus and skip.
  PrivateBus() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
    QFile config(folder_.path() + "/bus.conf");
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
        folder_.path().toUtf8() +
        "</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
        "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    config.close();
    // With --nofork the daemon stays the direct child, so the kill in the destructor reaches it.
    daemon_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--print-address=1", "--nofork"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (auto& fake : fakes_) {
      fake->kill();
      fake->waitForFinished(3000);
    }
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }
  QString Address() const { return address_; }
  // Starts the stand-in udisks2; false when it did not come up.
  bool StartFake(const QString& mode, const QString& file) {
    auto fake = std::make_unique<QProcess>();
    fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake->start(QStringLiteral(FAKE_UDISKS_PATH), {address_, mode, file});
    if (!fake->waitForStarted(5000) || !fake->waitForReadyRead(5000)) return false;
    const bool ready = fake->readLine().trimmed() == "ready";
    // Kept even when the line was something else, so that the destructor still ends the process.
    fakes_.push_back(std::move(fake));
    return ready;
  }
  QDBusConnection Connect() {
    // Qt hands back the existing connection when a name is already registered. The counter gives
    // each call its own name (udisks-test-1, udisks-test-2), so a later case never gets the
    // connection to an earlier case's dead bus.
    static std::atomic<int> count{0};
    return QDBusConnection::connectToBus(address_, QStringLiteral("udisks-test-%1").arg(++count));
  }

 private:
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  std::vector<std::unique_ptr<QProcess>> fakes_;
};

// The local QFile is flushed and closed as the function returns, so other processes see the
// complete file as soon as the caller has its path.
QString MakeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
  QFile file(folder.path() + "/" + name);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return file.fileName();
}

TEST(UDisksBroker, WhatTheBrokerTakesAndWhatItRefuses) {
  struct Case {
    const char* mode;  // nullptr: no udisks2 on the bus
    bool opens;
    const char* why;
  } cases[] = {
      {"serve", true, ""},
      {"old", true, ""},
      {"refuse", false, "not allowed"},
      {nullptr, false, "not running"},
      {"fifo", false, "not a disk"},
      {"writable", false, "can write"},
  };
  for (const Case& c : cases) {
    // Each case has its own bus and its own broker, because a broker remembers a refusal and would
    // carry it into the next case.
    PrivateBus bus;
    if (bus.Address().isEmpty()) GTEST_SKIP() << "no private D-Bus (dbus-daemon missing or not starting)";
    QTemporaryDir folder;
    // 6 marker bytes and 4090 of filler make 4096; the marker is read back below through the
    // descriptor that the broker returns.
    const QString image = MakeFile(folder, "disk.img", QByteArray("QXDISK") + QByteArray(4090, 'x'));
    const QString served = std::strcmp(c.mode ? c.mode : "", "fifo") == 0 ? folder.path() + "/fifo" : image;
    if (c.mode) {
      ASSERT_TRUE(bus.StartFake(c.mode, served)) << c.mode;
    }
    UDisksBroker broker(bus.Connect(), 10000);
    std::string why;
    const int fd = broker.OpenReadOnly(image.toStdString(), &why);
    const char* what = c.mode ? c.mode : "no udisks2";
    if (!c.opens) {
      EXPECT_LT(fd, 0) << what;
      EXPECT_NE(why.find(c.why), std::string::npos) << what << ": " << why;
      // Asked once per run: the consent dialog does not come back.
      std::string again;
      // The second refusal carries another text, with "before" in it, which shows that it came
      // from the broker's memory.
      EXPECT_LT(broker.OpenReadOnly(image.toStdString(), &again), 0);
      EXPECT_NE(again.find("before"), std::string::npos) << again;
      continue;
    }
    ASSERT_GE(fd, 0) << what << ": " << why;
    // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out of the other
    // status flags and compared whole.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << what;
    // Without close-on-exec the disk's descriptor would be inherited by programs started later.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << what;
    char head[6] = {};
    // A descriptor passed over a socket shares its file position with the sender's; pread names
    // its own offset and does not depend on that position.
    EXPECT_EQ(pread(fd, head, sizeof head, 0), 6);
    EXPECT_EQ(std::string(head, 6), "QXDISK") << what;
    EXPECT_LT(write(fd, "x", 1), 0) << "never writable";
    close(fd);
  }
}

// Letters and digits stay as they are; another character becomes an underscore and its two
// hexadecimal digits. '.' is 0x2e, so disk.img ends in disk_2eimg, and '-' is 0x2d, so dm-0
// becomes dm_2d0.
TEST(UDisksBroker, ObjectPathsOfKernelNames) {
  EXPECT_EQ(UDisksBroker::BlockObjectPath("sdb"), "/org/freedesktop/UDisks2/block_devices/sdb");
  EXPECT_EQ(UDisksBroker::BlockObjectPath("nvme0n1"), "/org/freedesktop/UDisks2/block_devices/nvme0n1");
  EXPECT_EQ(UDisksBroker::BlockObjectPath("disk.img"), "/org/freedesktop/UDisks2/block_devices/disk_2eimg");
  EXPECT_EQ(UDisksBroker::BlockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

// One disk: an image standing in for a device node.
class OneDiskEnumerator final : public platform::BlockDeviceEnumerator {
 public:
  explicit OneDiskEnumerator(platform::BlockDiskInfo disk) : disk_(std::move(disk)) {}
  // Hands out a fresh one-element copy on each call and never reports a failed enumeration. The
  // disk was copied at construction, so changing the caller's struct afterwards has no effect
  // here.
  std::optional<std::vector<platform::BlockDiskInfo>> EnumerateDisks() const override {
    return std::vector<platform::BlockDiskInfo>{disk_};
  }

 private:
  platform::BlockDiskInfo disk_;
};

// This thread gives up the rights that let root read any file, as a desktop
// user has none of them; other threads keep theirs.
bool SetFileRightsOfThisThread(bool on) {
  // Pid 0 stands for the calling thread, and the raw system call changes that thread alone.
  // Version 3 of the interface splits each set into two 32-bit words, hence the two data elements.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Both have to go, since either one lets a process read a file without permission bits.
  // Capability 1 lies in word 1 / 32 = 0 under the mask 1 << 1 = 2, and capability 2 in the same
  // word under the mask 4.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // Dropping clears only the effective bits and leaves the permitted ones, which is what makes
    // it reversible. Raising takes only permitted bits, because the kernel rejects the whole call
    // if an effective bit is not permitted.
    if (on)
      data[cap / 32].effective |= data[cap / 32].permitted & (1u << (cap % 32));
    else
      data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  // Succeeds as well when there was nothing to drop, so true does not prove that files are now
  // refused; the callers try a direct open to find out.
  return syscall(SYS_capset, &header, data) == 0;
}
bool DropFileRightsOfThisThread() { return SetFileRightsOfThisThread(false); }

TEST(UDisksBroker, ADiskRefusedForLackOfRightsIsListedThroughTheBroker) {
  if (QStandardPaths::findExecutable("mkfs.vfat").isEmpty() || QStandardPaths::findExecutable("mcopy").isEmpty())
    GTEST_SKIP() << "mkfs.vfat or mcopy is not installed";
  QTemporaryDir folder;
  const QString image = folder.path() + "/stick.img";
  QFile::resize(image, 0);
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 40 MiB are 81920 sectors of 512 bytes, which at one sector per cluster leaves room for the
    // 65525 clusters FAT32 needs at least. The enclosing block closes the file before mkfs.vfat
    // opens it.
    ASSERT_TRUE(file.resize(40 << 20));
  }
  ASSERT_EQ(QProcess::execute("mkfs.vfat", {"-F", "32", "-n", "LOCKED", image}), 0);
  const QString note = MakeFile(folder, "note.txt", "a note\n");
  QProcess copy;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Keeps mtools from rejecting the image over its geometry checks.
  env.insert("MTOOLS_SKIP_CHECK", "1");
  copy.setProcessEnvironment(env);
  copy.start("mcopy", {"-i", image, note, "::/note.txt"});
  ASSERT_TRUE(copy.waitForFinished(10000));
  ASSERT_EQ(copy.exitCode(), 0);
  // Nobody but its owner's rights may read it.
  ASSERT_TRUE(QFile::setPermissions(image, QFile::Permissions()));

  platform::BlockDiskInfo disk;
  disk.devNode = image.toStdString();
  disk.sizeBytes = 40ull << 20;
  disk.friendlyName = "Locked stick";
  disk.stableId = "locked-stick";
  OneDiskEnumerator enumerator(disk);

  // What a direct open lists, with every right.
  struct Listing {
    size_t disks = 0;
    std::string partitions;  // each visible partition's file system type
    std::vector<DeviceProblem> problems;
  };
  // Builds a new route for each call and reduces it to plain values, so the listing outlives both
  // the route and the thread it was read on. A null broker leaves only the direct open.
  auto list = [&](DeviceBroker* broker) {
    DriveRouteEnvironment environment;
    environment.enumerator = &enumerator;
    // Reads as an empty mount table, so mounts of the machine running the test play no part.
    environment.mountInfoPath = "/dev/null";
    environment.broker = broker;
    CDriveRoute route(environment);
    route.RefreshDisks();
    Listing listing;
    listing.disks = route.allDisks.size();
    for (const auto& listed : route.allDisks) {
      // The prefix keeps a file system on the whole disk apart from the same type in a partition
      // when the two listings are compared as text.
      if (listed->wholeDisk) listing.partitions += "whole:" + Utf16ToUtf8(listed->wholeDisk->fileSystemTypeName) + ";";
      for (CPart* part : listed->VisiblePartitions()) listing.partitions += Utf16ToUtf8(part->fileSystemTypeName) + ";";
    }
    listing.problems = route.LastRefreshProblems();
    return listing;
  };
  const Listing direct = list(nullptr);
  ASSERT_EQ(direct.disks, 1u);

  struct Case {
    const char* mode;
    bool listed;
  } cases[] = {{"serve", true}, {"refuse", false}, {nullptr, false}};
  for (const Case& c : cases) {
    PrivateBus bus;
    if (bus.Address().isEmpty()) GTEST_SKIP() << "no private D-Bus";
    if (c.mode) {
      ASSERT_TRUE(bus.StartFake(c.mode, image));
    }
    UDisksBroker broker(bus.Connect(), 10000);
    bool dropped = false;
    Listing brokered;
    // Capabilities belong to a thread, so the reduced rights end with this one and the main thread
    // keeps its own for the next case. The thread only records results, as a fatal assertion in
    // here would leave just the lambda; they are judged after the join.
    std::thread user([&] {
      dropped = DropFileRightsOfThisThread();
      if (!dropped) return;
      // The direct open is refused on this thread, as it is for a user.
      const int direct = open(image.toLocal8Bit().constData(), O_RDONLY);
      // If the file still opens, a listed disk would prove nothing about the broker, so the flag
      // is cleared and the test skips.
      if (direct >= 0) {
        close(direct);
        dropped = false;
        return;
      }
      brokered = list(&broker);
    });
    user.join();
    if (!dropped) GTEST_SKIP() << "this process cannot give up its file rights (not root, or no capabilities)";
    const char* what = c.mode ? c.mode : "no udisks2";
    if (c.listed) {
      EXPECT_EQ(brokered.disks, 1u) << what;
      EXPECT_EQ(brokered.partitions, direct.partitions) << what << ": found as on a direct open";
      EXPECT_TRUE(brokered.problems.empty()) << what;
    } else {
      EXPECT_EQ(brokered.disks, 0u) << what;
      // A refused disk does not vanish silently: it leaves exactly one problem, with its path and
      // the broker's reason, also when no udisks2 answers.
      ASSERT_EQ(brokered.problems.size(), 1u) << what;
      EXPECT_TRUE(brokered.problems[0].NeedsPermission()) << what;
      EXPECT_EQ(brokered.problems[0].devicePath, image.toStdString());
      EXPECT_FALSE(brokered.problems[0].brokerRefusal.empty()) << what;
    }
  }
}


TEST(UDisksBroker, TheStartPageNamesTheDisksNoOneCouldOpen) {
  QTemporaryDir folder;
  const QString image = MakeFile(folder, "locked.img", QByteArray(1 << 20, '\0'));
  ASSERT_TRUE(QFile::setPermissions(image, QFile::Permissions()));
  platform::BlockDiskInfo disk;
  disk.devNode = image.toStdString();
  disk.sizeBytes = 1 << 20;
  disk.friendlyName = "Locked stick";
  OneDiskEnumerator enumerator(disk);
  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "no private D-Bus";
  UDisksBroker broker(bus.Connect(), 10000);  // no udisks2 on this bus
  // These replace the machine's disks, mount table and broker, so the frame sees just the one
  // locked image. They hold pointers to locals, which are declared before the frame and so outlive
  // it.
  MainFrameSeams seams;
  seams.disks = &enumerator;
  seams.mountInfoPath = "/dev/null";
  seams.broker = &broker;
  CMainFrame frame(seams);
  frame.CreateViews();
  // The GUI thread reads the disks as a user would, then gets its rights back.
  if (!DropFileRightsOfThisThread()) GTEST_SKIP() << "this process cannot give up its file rights";
  const int direct = open(image.toLocal8Bit().constData(), O_RDONLY);
  if (direct >= 0) {
    close(direct);
    // This is the main thread, which the later tests also run on, so its rights must come back
    // before the skip leaves the function.
    SetFileRightsOfThisThread(true);
    GTEST_SKIP() << "the file stays readable without the file rights";
  }
  // EXPECT and not ASSERT: a fatal failure would return here with the rights still dropped. The
  // refresh also has to be over before the next line, or a late direct open could succeed.
  EXPECT_TRUE(test::RefreshDriveListAndWait(frame));
  SetFileRightsOfThisThread(true);
  const QString named = CQXApp::DisksNeedingPermission(frame);
  EXPECT_TRUE(named.contains(image)) << named.toStdString();
  EXPECT_TRUE(named.contains("Locked stick")) << named.toStdString();
  // A disk missing for another reason is not a matter of rights.
  platform::BlockDiskInfo gone = disk;
  // Nothing was created under this name, so opening it fails because it does not exist, not for
  // lack of permission.
  gone.devNode = folder.path().toStdString() + "/no-such-device";
  OneDiskEnumerator goneEnumerator(gone);
  MainFrameSeams other = seams;
  other.disks = &goneEnumerator;
  CMainFrame second(other);
  second.CreateViews();
  ASSERT_TRUE(test::RefreshDriveListAndWait(second));
  EXPECT_TRUE(CQXApp::DisksNeedingPermission(second).isEmpty());
}

// The whole way for a user without rights to the disk: the disk list takes
// the disk through udisks2 (a read-only descriptor handed over the bus), the
// program's FAT32 quick scan finds its deleted and existing files through
// that descriptor, and each is recovered with its bytes intact; the disk
// itself is never written.
TEST(UDisksBroker, ABrokeredDiskIsQuickScannedAndItsFilesRecoveredIntact) {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"})
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  QTemporaryDir folder;
  const QString image = folder.path() + "/stick.img";
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(40 << 20));
  }
  ASSERT_EQ(QProcess::execute("mkfs.vfat", {"-F", "32", "-n", "LOCKED", image}), 0);
  // Pseudo-random bytes: a file of repeated bytes would hide a wrong cluster.
  auto noise = [](int size, uint32_t seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
      // A linear congruential step that wraps at 32 bits. Seed 1 becomes 1103527590, and bits 16
      // to 23 of that give the byte 0xC6; the lowest bits of such a generator repeat too soon to
      // be used.
      seed = seed * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
  };
  // The sizes 307217 and 102403 are no multiples of a sector, so a copy rounded up to whole
  // clusters would differ from its source.
  const std::vector<std::pair<QString, QByteArray>> files = {
      {"NOTE.TXT", "a note kept on the stick\n"},
      {"PHOTO.BIN", noise(300 * 1024 + 17, 1)},   // deleted below
      {"KEPT.BIN", noise(100 * 1024 + 3, 2)},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MTOOLS_SKIP_CHECK", "1");
  for (const auto& [name, bytes] : files) {
    const QString source = MakeFile(folder, name, bytes);
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.start("mcopy", {"-i", image, source, "::/" + name});
    ASSERT_TRUE(copy.waitForFinished(10000));
    ASSERT_EQ(copy.exitCode(), 0) << name.toStdString();
  }
  QProcess remove;
  remove.setProcessEnvironment(env);
  // Deleted only after all three copies are in, so none of them can take over its freed clusters.
  // The deletion leaves the data in place, which is what the recovery relies on.
  remove.start("mdel", {"-i", image, "::/PHOTO.BIN"});
  ASSERT_TRUE(remove.waitForFinished(10000));
  ASSERT_EQ(remove.exitCode(), 0);
  // If the image cannot be read this is empty, and the comparison at the end then fails against
  // the 40 MiB read there.
  const QByteArray before = [&] {
    QFile file(image);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  ASSERT_TRUE(QFile::setPermissions(image, QFile::Permissions()));

  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "no private D-Bus";
  ASSERT_TRUE(bus.StartFake("serve", image));
  UDisksBroker broker(bus.Connect(), 10000);
  platform::BlockDiskInfo disk;
  disk.devNode = image.toStdString();
  disk.sizeBytes = 40ull << 20;
  disk.friendlyName = "Locked stick";
  disk.stableId = "locked-stick";
  OneDiskEnumerator enumerator(disk);
  const QString out = folder.path() + "/rescued";
  ASSERT_TRUE(QDir().mkpath(out));

  bool dropped = false;
  // Carries the reason out of the thread. The early steps return at the first failure, while
  // failed copies are collected so that each one is named.
  std::string failure;
  std::vector<std::pair<QString, bool>> found;  // the name and whether deleted
  std::thread user([&] {
    dropped = DropFileRightsOfThisThread();
    if (!dropped) return;
    const int direct = open(image.toLocal8Bit().constData(), O_RDONLY);
    if (direct >= 0) {
      close(direct);
      dropped = false;
      return;
    }
    DriveRouteEnvironment environment;
    environment.enumerator = &enumerator;
    environment.mountInfoPath = "/dev/null";
    environment.broker = &broker;
    CDriveRoute route(environment);
    route.RefreshDisks();
    if (route.allDisks.size() != 1) {
      failure = "the disk was not listed through the broker";
      return;
    }
    // The disk and its volume belong to the route, which ends with this lambda; scan and recovery
    // therefore run in here, and only names and flags leave.
    CDisk& listed = *route.allDisks[0];
    CPart* volume = nullptr;
    for (CPart* part : listed.Partitions())
      if (part->fileSystemTypeName == u"fat32") volume = part;
    if (!volume) {
      failure = "no FAT32 volume on the brokered disk";
      return;
    }
    std::vector<std::unique_ptr<CAbstractFile>> scanned;
    if (!QuickScanFat32(listed.image.get(), volume->fsOffset, volume->size, scanned, /*listExisting=*/true)) {
      failure = "the quick scan did not run";
      return;
    }
    for (const auto& file : scanned) {
      const QString path = QString::fromStdU16String(file->GetPath());
      // Takes what follows the last separator of either kind, so \DIR\A.TXT and /DIR/A.TXT both
      // give A.TXT.
      const QString name = path.section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
      found.emplace_back(name, file->deleted != 0);
      if (!volume->fileSystem.RecoverFile(file.get(), (out + "/" + name).toStdString(), nullptr))
        failure += "the copy of " + name.toStdString() + " failed; ";
    }
  });
  user.join();
  if (!dropped) GTEST_SKIP() << "this process cannot give up its file rights (not root, or no capabilities)";
  ASSERT_TRUE(failure.empty()) << failure;

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name.toStdString());
    // A deleted FAT entry loses its first letter; the file is found by the rest.
    const QString tail = name.mid(1);
    // PHOTO.BIN is looked up as HOTO.BIN, whatever stands in for its first letter. The three tails
    // differ, so no file can match another's entry.
    auto at = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first.endsWith(tail, Qt::CaseInsensitive); });
    ASSERT_NE(at, found.end()) << "not found";
    EXPECT_EQ(at->second, name == "PHOTO.BIN") << "deleted as it was";
    QFile copy(out + "/" + at->first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a difference does not print hundreds of kilobytes.
    EXPECT_TRUE(copy.readAll() == bytes) << "the recovered bytes differ";
  }
  ASSERT_TRUE(QFile::setPermissions(image, QFile::ReadOwner | QFile::WriteOwner));
  QFile after(image);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_TRUE(after.readAll() == before) << "the disk was written";
}

}  // namespace
}  // namespace qx
