// The destination check against real devices (needs root for loop devices
// and mounts): a destination on the mounted image, or on the loop device,
// being recovered from is refused, and nothing is written there; a folder
// beside the image file on the same file system is fine. A small tmpfs as
// destination fails the files that do not fit; an ext4 destination whose
// only free blocks are those kept back for root is not full for root. Mount
// points below the destination (a tmpfs, the very disk being rescued) are
// passed over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recover_thread.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/scanner_rezult.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// An ext4 volume holding "stay.txt" and the deleted "gone.bin", mounted.
FixtureStatus MountImage(LoopMountedImage& m) {
  FixtureStatus made = MakeExt4Image(m.image, {16 * kMiB, 1024, "dest"},
                                     {{"gone.bin", RandomBytes(20000, 5)}, {"stay.txt", "stays"}});
  if (!made.ok()) return made;
  made = DeleteExt4Files(m.image, {"gone.bin"});
  if (!made.ok()) return made;
  return m.MountImage();
}

struct SourceCase {
  const char* name;
  bool throughLoopDevice;  // read the loop device instead of the image file
};

class DestinationOnTheSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(DestinationOnTheSource, IsRefusedAndNothingIsWritten) {
  LoopMountedImage m("qx-dest");
  QX_REQUIRE_FIXTURE(MountImage(m));
  const std::string source = GetParam().throughLoopDevice ? m.loop.Path() : m.image;
  const std::string inside = m.mountPoint + "/rescued";
  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", source, "--out", inside});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_NE(run.err.find("lies on the device the files are recovered from"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(inside));

  // Beside the image, on the file system that holds it: allowed.
  if (!GetParam().throughLoopDevice) {
    CommandResult beside =
        RunQxscan(QXSCAN_PATH, {"recover", source, "--out", m.dir.File("out"), "--deleted-only"});
    EXPECT_TRUE(beside.Ok()) << beside.Describe();
    EXPECT_EQ(Md5OfFile(m.dir.File("out/gone.bin")), Md5Hex(RandomBytes(20000, 5)));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, DestinationOnTheSource,
                         ::testing::Values(SourceCase{"ImageFile", false}, SourceCase{"LoopDevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DestinationCheck, WorkerRefusesEveryFileOnTheSourceDevice) {
  LoopMountedImage m("qx-dest");
  QX_REQUIRE_FIXTURE(MountImage(m));
  int fd = open(m.image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TSK_IMG_INFO* image = OpenDeviceImage(fd, 512);
  ASSERT_NE(image, nullptr);
  {
    CAbstractFileSystem fs(OpenRawFileSystemOverSectors(image, 0, 0));
    ASSERT_NE(fs.FsInfo(), nullptr);
    EXPECT_NE(RecoveryDestinationProblem(fs, m.mountPoint), u"");
    EXPECT_EQ(RecoveryDestinationProblem(fs, m.dir.Path()), u"");
    CScannerRezult result;
    auto file = MakePlacedFile(u"\\x\\a.bin", {{0, 4}}, 2048);
    file->checked = 1;
    RecoveryRequest request{&result, &fs, {file.get()}, m.mountPoint};
    UPWorkerContext context;
    context.parameter = &request;
    RecoverThread(&context);
    EXPECT_EQ(file->recovered, 0);
    EXPECT_NE(Utf16ToUtf8(file->errorText).find("lies on the device"), std::string::npos);
    EXPECT_EQ(result.errorCount.load(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m.mountPoint + "/x"));
  }
  tsk_img_close(image);
}

// The disk being rescued mounted read-write below the destination, where
// its files' folder leads ("d"), and a tmpfs at another folder of theirs
// ("DOCS"): neither is written into; the files land in numbered folders on
// the destination's own file system, each whole.
TEST(MountsBelowTheDestination, AreNeverWrittenIntoAndTheFilesLandBeside) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir("qx-dest-mounts");
  const std::string image = dir.File("disk.img");
  const std::string lost = RandomBytes(30000, 7), doc = RandomBytes(9000, 8);
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, {16 * kMiB, 1024, "src"},
                                   {{"d/gone.bin", lost}, {"DOCS/doc.bin", doc}, {"d/stay.txt", "stays"}}));
  QX_REQUIRE_FIXTURE(DeleteExt4Files(image, {"d/gone.bin", "DOCS/doc.bin"}));
  const std::string out = dir.MakeSubdir("out");
  const std::string source = dir.MakeSubdir("out/d");
  const std::string docs = dir.MakeSubdir("out/DOCS");
  LoopDevice loop;
  Mount sourceMount, docsMount;
  QX_REQUIRE_FIXTURE(MountThroughLoop(image, loop, sourceMount, source));
  QX_REQUIRE_FIXTURE(docsMount.MountWith({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", docs}, docs));
  const auto sourceBefore = Md5sOfFilesBelow(source);

  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out, "--deleted-only"});
  EXPECT_TRUE(run.Ok()) << run.Describe();
  EXPECT_EQ(Md5OfFile(out + "/d1/gone.bin"), Md5Hex(lost));
  EXPECT_EQ(Md5OfFile(out + "/DOCS1/doc.bin"), Md5Hex(doc));
  EXPECT_EQ(Md5sOfFilesBelow(source), sourceBefore);
  EXPECT_TRUE(std::filesystem::is_empty(docs));
}

TEST(SmallTmpfs, FilesThatDoNotFitFailAndTheRestIsRecovered) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const std::string mountPoint = dir.MakeSubdir("tmpfs");
  Mount tmpfs;
  QX_REQUIRE_FIXTURE(
      tmpfs.MountWith({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mountPoint}, mountPoint));
  auto raw = MakeRawImage(dir.File("raw.img"), 4 * kMiB, 2);
  ASSERT_TRUE(raw->fs);
  CScannerRezult result;
  std::vector<std::unique_ptr<CAbstractFile>> files;
  std::vector<CAbstractFile*> checked;
  for (int i = 0; i < 3; ++i) {
    files.push_back(MakePlacedFile(u"\\f" + Utf8ToUtf16(std::to_string(i)) + u".bin",
                                   {{uint64_t(i) * 400, 300}}, 300 * 512));
    files.back()->checked = 1;
    checked.push_back(files.back().get());
  }
  RecoveryRequest request{&result, raw->fs.get(), checked, mountPoint};
  UPWorkerContext context;
  context.parameter = &request;
  RecoverThread(&context);
  EXPECT_EQ(files[0]->recovered, 1) << Utf16ToUtf8(files[0]->errorText);
  EXPECT_EQ(ReadFile(mountPoint + "/f0.bin"), raw->Expected(*files[0]->place, files[0]->size));
  EXPECT_EQ(files[1]->recovered, 0);
  // Refused before a byte of it was written: the tmpfs says how much room
  // it has left.
  EXPECT_NE(Utf16ToUtf8(files[1]->errorText).find("the file needs 153600 bytes, the destination has "),
            std::string::npos)
      << Utf16ToUtf8(files[1]->errorText);
  // Nothing of it stays, under its name or a hidden one.
  EXPECT_FALSE(std::filesystem::exists(mountPoint + "/f1.bin"));
  EXPECT_FALSE(std::filesystem::exists(mountPoint + "/" + platform::PendingName("f1.bin")));
  EXPECT_EQ(files[1]->recoveredPath, u"");
  EXPECT_EQ(result.filesRecovered.load(), 1u);
  EXPECT_EQ(result.errorCount.load(), 2u);
}

// Recovery runs as root, who may write into the blocks ext4 keeps back for
// it: a destination with no block left for users but free blocks for root
// takes the files.
TEST(ReservedBlocks, ADestinationFullForUsersIsNotFullForRoot) {
  LoopMountedImage m("qx-reserved");
  QX_REQUIRE_FIXTURE(MakeExt4Image(m.image, {16 * kMiB, 4096, "reserved"}, {}));
  QX_REQUIRE_FIXTURE(m.MountImage());
  const std::string out = m.mountPoint + "/out";
  ASSERT_TRUE(std::filesystem::create_directory(out));
  // Filled until users have nothing left (root may still write).
  struct statvfs volume {};
  for (int filler = 0;; ++filler) {
    ASSERT_EQ(statvfs(out.c_str(), &volume), 0);
    if (volume.f_bavail == 0) break;
    ASSERT_LT(filler, 16) << "the fillers do not use up the users' blocks";
    const int fd = open((m.mountPoint + "/filler" + std::to_string(filler)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(volume.f_bavail * volume.f_frsize)), 0);
    close(fd);
  }
  ASSERT_GT(volume.f_bfree * volume.f_frsize, 200u * 1024) << "no blocks kept back for root";

  auto raw = MakeRawImage(m.dir.File("raw.img"), 4 * kMiB, 3);
  ASSERT_TRUE(raw->fs);
  CScannerRezult result;
  auto file = MakePlacedFile(u"\\kept.bin", {{0, 40}}, 40 * 512);
  file->checked = 1;
  RecoveryRequest request{&result, raw->fs.get(), {file.get()}, out};
  UPWorkerContext context;
  context.parameter = &request;
  RecoverThread(&context);
  EXPECT_EQ(file->recovered, 1) << Utf16ToUtf8(file->errorText);
  EXPECT_EQ(ReadFile(out + "/kept.bin"), raw->Expected(*file->place, file->size));
  EXPECT_EQ(result.destinationProblem, u"");
  EXPECT_EQ(result.errorCount.load(), 0u);
}

}  // namespace
}  // namespace qx::test
