// vaultd protecting an NTFS volume mounted by ntfs-3g (fuseblk, whose runs
// come by FIBMAP): live records match The Sleuth Kit's istat on the image,
// a deleted file's dead record points at its intact bytes, while a second
// test vaultd with the switch on, given another test folder, leaves the
// volume alone. An exFAT volume is not monitored, with its cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "service/devices/mount_table_source.h"
#include "service/vault/volume_geometry.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;
// Only a vaultd that lost an event or hangs runs into it; a loaded machine
// may take many seconds to pass the 3 s merge window.
constexpr std::chrono::milliseconds kBound = 60s;

// The clusters of a file's $DATA attribute as istat lists them, as runs.
std::vector<service::Run> IstatRuns(const std::string& image, const std::string& path) {
  const qx::test::CommandResult inode = qx::test::RunCommand({"ifind", "-n", path, image});
  if (!inode.Ok()) return {};
  std::string number = inode.out;
  number.erase(number.find_last_not_of(" \n") + 1);
  const qx::test::CommandResult stat = qx::test::RunCommand({"istat", image, number});
  std::vector<qx::test::BlockRun> runs;
  std::istringstream lines(stat.out);
  std::string line;
  bool inData = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      inData = line.find("$DATA") != std::string::npos && line.find("Non-Resident") != std::string::npos;
      continue;
    }
    if (!inData) continue;
    std::istringstream clusters(line);
    uint64_t cluster;
    while (clusters >> cluster) qx::test::AppendRun(&runs, cluster, 1);
  }
  return test_volume::AsStoreRuns(runs);
}

std::string ReadRuns(const std::string& image, const std::vector<service::Run>& runs, uint32_t cluster,
                     uint64_t size) {
  std::ifstream in(image, std::ios::binary);
  std::string data;
  for (const service::Run& run : runs) {
    std::string chunk(run.length * cluster, '\0');
    in.seekg(static_cast<std::streamoff>(run.start * cluster));
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    data += chunk;
  }
  data.resize(std::min<uint64_t>(size, data.size()));
  return data;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VaultdVolumes : public ::testing::Test {
 protected:
  // Scoped to this test's folder, where its volumes are mounted: a vaultd
  // of another test run never takes them.
  bool StartVaultd() {
    return vaultd_.Start({VAULTD_PATH, "--console"},
                         {{"QUARNEX_VAULTD_SOCKET", dir_.File("vaultd.sock")},
                          {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")},
                          {kTestExt4Variable, dir_.Path()}}) &&
           vaultd_.WaitForError("Zentavo daemon starting.", kBound);
  }
  std::string VolumeId(const std::string& device) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0) return {};
    auto identity = MakeSystemVolumeIdentityResolver()->Resolve(major(st.st_rdev), minor(st.st_rdev));
    return identity ? identity->id : std::string();
  }

  qx::test::TempDir dir_{"vaultd-volumes"};
  qx::test::ChildProcess vaultd_;
};

TEST_F(VaultdVolumes, NtfsThroughNtfs3g) {
  QX_REQUIRE_FIXTURE(qx::test::LoopDevicesAvailable());
  QX_REQUIRE_FIXTURE(qx::test::FuseAvailable("ntfs-3g"));
  const std::string image = dir_.File("ntfs.img");
  ASSERT_TRUE(qx::test::RunCommand({"truncate", "-s", "32M", image}).Ok());
  ASSERT_TRUE(qx::test::RunCommand({"mkntfs", "-F", "-Q", "-q", "-c", "4096", image}).Ok());
  qx::test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  const std::string root = dir_.MakeSubdir("mnt");
  auto mount = std::make_unique<qx::test::Mount>();
  QX_REQUIRE_FIXTURE(mount->MountWith({"ntfs-3g", loop.Path(), root}, root));
  ASSERT_EQ(::mkdir((root + "/docs").c_str(), 0755), 0);
  ASSERT_TRUE(test_volume::WriteRandomFile(root + "/docs/keep.bin", 20000));
  ASSERT_TRUE(test_volume::Protect(root, {"/docs"}, dir_.File("quarnex.conf")));

  // Another test run's vaultd, switch on: had it taken the volume too, the
  // two would hold its store in turn and each miss changes.
  qx::test::TempDir elsewhere{"vaultd-neighbour"};
  ASSERT_TRUE(test_volume::Protect(root, {"/docs"}, elsewhere.File("quarnex.conf")));
  qx::test::ChildProcess neighbour;
  ASSERT_TRUE(neighbour.Start({VAULTD_PATH, "--console"},
                              {{"QUARNEX_VAULTD_SOCKET", elsewhere.File("vaultd.sock")},
                               {"QUARNEX_SETTINGS_FILE", elsewhere.File("quarnex.conf")},
                               {kTestExt4Variable, elsewhere.Path()}}));
  const std::string id = VolumeId(loop.Path());
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(neighbour.WaitForError("Disk " + id + " is not monitored.", kBound)) << neighbour.Error();
  EXPECT_TRUE(neighbour.WaitForError("Outside the test folder " + elsewhere.Path() + ".", kBound))
      << neighbour.Error();

  ASSERT_TRUE(StartVaultd()) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.WaitForError("Analyzer ends\n", kBound)) << vaultd_.Error();
  ASSERT_TRUE(test_volume::WriteRandomFile(root + "/docs/gone.bin", 30000));
  const std::string goneBytes = FileBytes(root + "/docs/gone.bin");
  ASSERT_TRUE(vaultd_.WaitForError("insert entry /docs/gone.bin (rs:1)", kBound)) << vaultd_.Error();
  ASSERT_EQ(::unlink((root + "/docs/gone.bin").c_str()), 0);
  ASSERT_TRUE(vaultd_.WaitForError("remove entry /docs/gone.bin (rs:1)", kBound)) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.Signal(SIGTERM));
  ASSERT_EQ(vaultd_.WaitForExit(kBound), 0) << vaultd_.Error();
  ASSERT_TRUE(neighbour.Signal(SIGTERM));
  ASSERT_EQ(neighbour.WaitForExit(kBound), 0) << neighbour.Error();
  EXPECT_EQ(neighbour.Error().find("Analyzer ends"), std::string::npos) << neighbour.Error();

  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, root + "/.zentavo", &error)) << error;
  const auto keep = test_volume::LiveRecordOf(store, "/docs/keep.bin");
  ASSERT_TRUE(keep.has_value());
  const std::vector<DeadRecord> dead = test_volume::DeadRecords(store);
  store.Close();
  QX_REQUIRE_FIXTURE(mount->Unmount());

  EXPECT_EQ(keep->runs, IstatRuns(image, "/docs/keep.bin"));
  auto gone =
      std::find_if(dead.begin(), dead.end(), [](const DeadRecord& r) { return r.name == "gone.bin"; });
  ASSERT_NE(gone, dead.end());
  EXPECT_EQ(gone->size, 30000u);
  // The clusters still hold the deleted file's bytes: what QX reads back.
  EXPECT_TRUE(ReadRuns(image, gone->runs, 4096, gone->size) == goneBytes);
}

TEST_F(VaultdVolumes, ExfatIsNotMonitored) {
  QX_REQUIRE_FIXTURE(qx::test::LoopDevicesAvailable());
  QX_REQUIRE_FIXTURE(qx::test::FuseAvailable("mount.exfat-fuse"));
  const std::string image = dir_.File("exfat.img");
  ASSERT_TRUE(qx::test::RunCommand({"truncate", "-s", "16M", image}).Ok());
  ASSERT_TRUE(qx::test::RunCommand({"mkfs.exfat", image}).Ok());
  qx::test::LoopDevice loop;
  QX_REQUIRE_FIXTURE(loop.Attach(image));
  const std::string id = VolumeId(loop.Path());
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(StartVaultd()) << vaultd_.Error();
  const std::string root = dir_.MakeSubdir("mnt");
  qx::test::Mount mount;
  QX_REQUIRE_FIXTURE(mount.MountWith({"mount.exfat-fuse", loop.Path(), root}, root));
  EXPECT_TRUE(vaultd_.WaitForError("Disk " + id + " is not monitored.", kBound)) << vaultd_.Error();
  EXPECT_TRUE(vaultd_.WaitForError("Unknown type of file system (fuseblk).", kBound)) << vaultd_.Error();
  ASSERT_TRUE(vaultd_.Signal(SIGTERM));
  EXPECT_EQ(vaultd_.WaitForExit(kBound), 0) << vaultd_.Error();
}

}  // namespace
}  // namespace qx::service
