// qxscan killed with SIGKILL in the middle of a write (a preloaded stand-in
// kills it at a chosen byte, so the test never races the copy): a recovery
// leaves no cut file under a recovered file's name and the next recovery
// into the folder removes its hidden pending copies, and a killed save's
// hidden temporary file is removed by the next save of that scan while a
// running save's is left alone; a killed image's pending file goes at the
// next image into its folder, and an image stopped mid-copy while a
// recovery writes into its folder keeps its pending file and ends whole and
// named. SIGTERM and SIGHUP in the middle of a
// recovery end it as Ctrl-C does, and a destination that fills while a file
// is written (a real tmpfs, filled by another writer at a chosen byte)
// fails that file and is told once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/file/output_folder.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::seconds;

constexpr size_t kBigFileSize = 3u << 20;

// Runs qxscan with `arguments`, killed with SIGKILL once it has written
// `killAfter` bytes into files below `below`; the exit code (-1: killed).
// `strike` adds to the stand-in's settings: QX_KILL_SIGNAL or QX_FILL_FILE
// (see kill_after_writes.c); `out` receives the standard output.
int RunKilledQxscan(const std::vector<std::string>& arguments, uint64_t killAfter, const std::string& below,
                    std::string* err, const std::map<std::string, std::string>& strike = {},
                    std::string* out = nullptr) {
  std::vector<std::string> argv = {QXSCAN_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> environment = {{"LD_PRELOAD", KILL_AFTER_WRITES_PATH},
                                                    {"QX_KILL_AFTER_BYTES", std::to_string(killAfter)},
                                                    {"QX_KILL_WRITES_BELOW", below},
                                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  environment.insert(strike.begin(), strike.end());
  ChildProcess child;
  EXPECT_TRUE(child.Start(argv, environment));
  const int code = child.WaitForExit(std::chrono::milliseconds(seconds(120)));
  child.Drain();
  *err = child.Error();
  if (out) *out = child.Output();
  return code;
}

// Every regular file below `folder`, by its path relative to it, with its size.
std::map<std::string, uintmax_t> FilesBelow(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  if (!stdfs::exists(folder)) return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[stdfs::relative(entry.path(), folder).string()] = entry.file_size();
  return files;
}

bool IsHidden(const std::string& relativePath) { return stdfs::path(relativePath).filename().string()[0] == '.'; }

struct FatWithBigFile {
  TempDir dir{"qx-killed"};
  std::string image = dir.File("fat.img");
  std::string big = RandomBytes(kBigFileSize, 64);
};

TEST(KilledWrites, ARecoveryKilledMidFileLeavesNoCutFileUnderItsName) {
  FatWithBigFile f;
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  QX_REQUIRE_FIXTURE(MakeFatImage(f.image, options, {{"SMALL.TXT", "a small file\n"}, {"BIG.BIN", f.big}}));
  const std::string out = f.dir.File("out");
  std::string err;
  const int killed = RunKilledQxscan({"recover", f.image, "--out", out}, 1u << 20, out, &err);
  ASSERT_EQ(killed, -1) << "not killed: " << err;

  // The kill fell inside BIG.BIN: its bytes so far are under a hidden name,
  // nothing stands under its own, and every file that has its name is whole
  // (SMALL.TXT may still have been waiting for its batch's sync).
  const std::map<std::string, uintmax_t> left = FilesBelow(out);
  EXPECT_EQ(left.count("BIG.BIN"), 0u);
  bool pendingSeen = false;
  for (const auto& [path, size] : left) {
    if (IsHidden(path)) {
      pendingSeen = true;
      EXPECT_LT(size, kBigFileSize) << path;
    } else {
      EXPECT_EQ(path, "SMALL.TXT");
      EXPECT_EQ(size, 13u) << path;
    }
  }
  EXPECT_TRUE(pendingSeen) << "the kill did not fall inside a file";
  const bool smallNamed = left.count("SMALL.TXT") == 1;

  // A later run into the same folder: the leftovers are removed, neither
  // counted nor named as recovered files, and every file comes out whole.
  const CommandResult again = RunQxscan(QXSCAN_PATH, {"recover", f.image, "--out", out});
  ASSERT_TRUE(again.Ok()) << again.Describe();
  EXPECT_NE(again.err.find("2 of 2 files"), std::string::npos) << again.err;
  // A SMALL.TXT that came out whole before the kill makes this copy
  // numbered; BIG.BIN's name was never taken by its cut copy.
  std::map<std::string, std::string> targets;
  for (const auto& row : SplitTsv(again.out))
    if (row.size() >= 4 && row[2] == "recovered") targets[row[0]] = stdfs::path(row[3]).filename().string();
  const std::map<std::string, std::string> wantedTargets = {
      {"\\BIG.BIN", "BIG.BIN"}, {"\\SMALL.TXT", smallNamed ? "SMALL1.TXT" : "SMALL.TXT"}};
  EXPECT_EQ(targets, wantedTargets) << again.out;
  EXPECT_EQ(Md5OfFile(out + "/BIG.BIN"), Md5Hex(f.big));
  for (const auto& [path, size] : FilesBelow(out)) EXPECT_FALSE(IsHidden(path)) << path << " left behind";
}

// The rows of a `qxscan recover` listing by the found file's path: result,
// target, error.
std::map<std::string, std::vector<std::string>> RowsByPath(const std::string& listing) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& row : SplitTsv(listing))
    if (row.size() >= 5 && row[0] != "path") rows[row[0]] = {row[2], row[3], row[4]};
  return rows;
}

TEST(KilledWrites, SigtermOrSighupInTheMiddleOfARecoveryEndsItAsCtrlCDoes) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    FatWithBigFile f;
    FatOptions options;
    options.fatBits = 16;
    options.sizeBytes = 16u << 20;
    QX_REQUIRE_FIXTURE(MakeFatImage(f.image, options, {{"SMALL.TXT", "a small file\n"}, {"BIG.BIN", f.big}}));
    const std::string out = f.dir.File("out");
    std::string err, listing;
    const int code = RunKilledQxscan({"recover", f.image, "--out", out}, 1u << 20, out, &err,
                                     {{"QX_KILL_SIGNAL", std::to_string(signal)}}, &listing);
    // Interrupted: the status a shell gives a program ended by the signal.
    EXPECT_EQ(code, 128 + signal) << err;
    const auto rows = RowsByPath(listing);
    int cancelled = 0;
    for (const auto& [path, row] : rows) cancelled += row[2] == "Error: canceled by user";
    EXPECT_NE(err.find(std::string("qxscan recover: stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                       " while the files were copied: " + std::to_string(cancelled) +
                       " of 2 files not copied (their rows say canceled by user); all 2 rows printed"),
              std::string::npos)
        << err;
    ASSERT_EQ(rows.count("\\BIG.BIN"), 1u) << listing;
    EXPECT_EQ(rows.at("\\BIG.BIN")[0], "failed");
    EXPECT_EQ(rows.at("\\BIG.BIN")[2], "Error: canceled by user");
    // The copy being written was removed, not left under its pending name;
    // a file whole before the signal keeps its name.
    std::map<std::string, uintmax_t> wanted;
    if (rows.count("\\SMALL.TXT") && rows.at("\\SMALL.TXT")[0] == "recovered") wanted["SMALL.TXT"] = 13;
    EXPECT_EQ(FilesBelow(out), wanted);
  }
}

// Mounts a tmpfs of `bytes` at `point` for the test's length.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& point, uint64_t bytes) : point_(point) {
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      return;
    }
    const CommandResult mounted =
        RunCommand({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "qx-small", point_});
    if (mounted.Ok())
      mounted_ = true;
    else
      why_ = "cannot mount a tmpfs here: " + mounted.Describe();
  }
  ~SmallTmpfs() {
    if (mounted_) RunCommand({"umount", point_});
  }
  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }

 private:
  std::string point_;
  bool mounted_ = false;
  std::string why_;
};

TEST(KilledWrites, ADestinationThatFillsWhileAFileIsWrittenFailsItAndIsToldOnce) {
  FatWithBigFile f;
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  std::map<std::string, std::string> bytes;
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) bytes[name] = RandomBytes(kBigFileSize, name[0]);
  QX_REQUIRE_FIXTURE(MakeFatImage(
      f.image, options, {{"A.BIN", bytes["A.BIN"]}, {"B.BIN", bytes["B.BIN"]}, {"C.BIN", bytes["C.BIN"]}}));
  const std::string point = f.dir.MakeSubdir("tmpfs");
  // Room for every file: the free space checked before each file passes,
  // and the disk fills only while the second one is written.
  SmallTmpfs tmpfs(point, 16u << 20);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.WhyNot();
  const std::string out = point + "/out";
  std::string err, listing;
  const int code = RunKilledQxscan({"recover", f.image, "--out", out}, kBigFileSize + kBigFileSize / 2, out,
                                   &err, {{"QX_FILL_FILE", point + "/filler"}}, &listing);
  EXPECT_EQ(code, 1) << err;

  // One file whole under its name, the one being written failed with the
  // reason, the last not tried; nothing else stands in the folder.
  std::map<std::string, std::vector<std::string>> rows = RowsByPath(listing);
  ASSERT_EQ(rows.size(), 3u) << listing;
  std::map<std::string, int> results;
  std::map<std::string, uintmax_t> wanted;
  std::string notTried;
  for (const auto& [path, row] : rows) {
    const std::string name = path.substr(1);
    if (row[0] == "recovered") {
      ++results["recovered"];
      EXPECT_EQ(Md5OfFile(row[1]), Md5Hex(bytes[name])) << name;
      wanted[name] = kBigFileSize;
    } else if (row[2] == "Error: write error: No space left on device") {
      ++results["failed"];
    } else {
      EXPECT_EQ(row[2].rfind("Error: not tried: the destination " + out + " is full", 0), 0u) << row[2];
      ++results["not tried"];
      notTried = name;
    }
  }
  EXPECT_EQ(results, (std::map<std::string, int>{{"failed", 1}, {"not tried", 1}, {"recovered", 1}}))
      << listing;
  EXPECT_EQ(FilesBelow(out), wanted);
  // Told once, with what came of the files, not once per file not tried.
  const std::string told =
      "qxscan recover: the destination " + out +
      " is full: No space left on device. Files recovered: 1, failed: 1, not tried: 1.\n";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << err;
  EXPECT_EQ(err.find(notTried), std::string::npos) << err;
}

TEST(KilledWrites, TheNextSaveRemovesWhatAKilledSaveLeft) {
  FatWithBigFile f;
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  QX_REQUIRE_FIXTURE(MakeFatImage(f.image, options, {{"SMALL.TXT", "a small file\n"}}));
  const std::string saves = f.dir.MakeSubdir("saves");
  const std::string saved = saves + "/scan.qxwscan";
  std::string err;
  const int killed = RunKilledQxscan(
      {"deep", f.image, "--out", f.dir.File("first"), "--save", saved, "--stop-after", "65536"}, 100, saves, &err);
  ASSERT_EQ(killed, -1) << "not killed: " << err;
  std::map<std::string, uintmax_t> left = FilesBelow(saves);
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = left.begin()->first;
  EXPECT_TRUE(IsHidden(leftover)) << leftover;

  // A save running at the same time (its pending file marked as being
  // written) and someone else's hidden files stay, an earlier version's
  // temporary name among them: it cannot be told from a user's file.
  const std::string runningName = platform::NumberedName(platform::PendingName("scan.qxwscan"), 7);
  const std::string running = saves + "/" + runningName;
  WriteFile(running, "being written");
  const int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  WriteFile(saves + "/.other.tmp", "not a save's");
  WriteFile(saves + "/.scan.qxwscan.tmp", "not this version's");

  const CommandResult again = RunQxscan(
      QXSCAN_PATH, {"deep", f.image, "--out", f.dir.File("second"), "--save", saved, "--stop-after", "65536"});
  close(held);
  ASSERT_TRUE(again.Ok()) << again.Describe();
  left = FilesBelow(saves);
  EXPECT_EQ(left.count(leftover), 0u) << leftover;
  // Every clean-up says what it removed.
  EXPECT_NE(again.err.find("removed " + saves + "/" + leftover + ", left unfinished by an earlier run"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(left.count("scan.qxwscan"), 1u);
  EXPECT_EQ(left.count(runningName), 1u);
  EXPECT_EQ(left.count(".other.tmp"), 1u);
  EXPECT_EQ(left.count(".scan.qxwscan.tmp"), 1u);
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(RunQxscan(QXSCAN_PATH, {"scan-info", saved}).Ok());
}

struct FatToImage : FatWithBigFile {
  FatToImage() {
    FatOptions options;
    options.fatBits = 16;
    options.sizeBytes = 16u << 20;
    made = MakeFatImage(image, options, {{"SMALL.TXT", "a small file\n"}, {"BIG.BIN", big}});
  }
  FixtureStatus made;
};

TEST(KilledWrites, TheNextImageRemovesWhatAKilledImageLeft) {
  FatToImage f;
  QX_REQUIRE_FIXTURE(f.made);
  const std::string images = f.dir.MakeSubdir("images");
  const std::string target = images + "/disk.dmg";
  std::string err;
  ASSERT_EQ(RunKilledQxscan({"image", f.image, "--out", target}, 1u << 20, images, &err), -1)
      << "not killed: " << err;
  std::map<std::string, uintmax_t> left = FilesBelow(images);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, platform::PendingName("disk.dmg"));
  // Not this program's: they stay.
  WriteFile(images + "/.notes.part", "the user's");
  WriteFile(images + "/.video.mp4.part", "another program's download");

  const CommandResult again = RunQxscan(QXSCAN_PATH, {"image", f.image, "--out", target});
  ASSERT_TRUE(again.Ok()) << again.Describe();
  EXPECT_TRUE(RunCommand({"cmp", target, f.image}).Ok());
  EXPECT_NE(again.err.find("removed " + images + "/" + platform::PendingName("disk.dmg") +
                           ", left unfinished by an earlier run"),
            std::string::npos)
      << again.err;
  left = FilesBelow(images);
  const std::map<std::string, uintmax_t> wanted = {
      {".notes.part", 10}, {".video.mp4.part", 26}, {"disk.dmg", 16u << 20}};
  EXPECT_EQ(left, wanted);
}

// An image and a recovery into one folder at once: the image stops itself
// after its first MiB (its pending file made and marked), the recovery
// runs there to its end, then the image goes on. Neither takes the other's
// files: both end whole and named.
TEST(KilledWrites, AnImageAndARecoveryIntoOneFolderBothFinish) {
  FatToImage f;
  QX_REQUIRE_FIXTURE(f.made);
  const std::string out = f.dir.MakeSubdir("out");
  const std::string target = out + "/disk.dmg";
  ChildProcess image;
  ASSERT_TRUE(image.Start({QXSCAN_PATH, "image", f.image, "--out", target},
                          {{"LD_PRELOAD", KILL_AFTER_WRITES_PATH},
                           {"QX_KILL_AFTER_BYTES", std::to_string(1u << 20)},
                           {"QX_KILL_WRITES_BELOW", out},
                           {"QX_KILL_SIGNAL", std::to_string(SIGSTOP)},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
  // Until it has stopped itself (or ended, which fails below); the child is
  // left waitable for its exit.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, image.Pid(), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
  ASSERT_EQ(info.si_code, CLD_STOPPED) << "the image ended before it wrote 1 MiB";
  ASSERT_TRUE(stdfs::exists(out + "/" + platform::PendingName("disk.dmg")));

  const CommandResult recovery = RunQxscan(QXSCAN_PATH, {"recover", f.image, "--out", out});
  ASSERT_TRUE(image.Signal(SIGCONT));
  const int imageExit = image.WaitForExit(std::chrono::milliseconds(seconds(120)));
  image.Drain();
  EXPECT_TRUE(recovery.Ok()) << recovery.Describe();
  EXPECT_NE(recovery.err.find("2 of 2 files"), std::string::npos) << recovery.err;
  EXPECT_EQ(imageExit, 0) << image.Error();
  EXPECT_TRUE(RunCommand({"cmp", target, f.image}).Ok());
  EXPECT_EQ(Md5OfFile(out + "/BIG.BIN"), Md5Hex(f.big));
  EXPECT_EQ(ReadFile(out + "/SMALL.TXT"), "a small file\n");
  const std::map<std::string, uintmax_t> wanted = {
      {"BIG.BIN", kBigFileSize}, {"SMALL.TXT", 13}, {"disk.dmg", 16u << 20}};
  EXPECT_EQ(FilesBelow(out), wanted);
}

}  // namespace
}  // namespace qx::test
