// qxscan killed with SIGKILL in the middle of a write (a preloaded stand-in
// kills it at a chosen byte, so the test never races the copy): a recovery
// leaves no cut file under a recovered file's name, and a killed save's
// hidden temporary file is removed by the next save of that scan while a
// running save's is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::seconds;

constexpr size_t kBigFileSize = 3u << 20;

// Runs qxscan with `arguments`, killed with SIGKILL once it has written
// `killAfter` bytes into files below `below`; the exit code (-1: killed).
int RunKilledQxscan(const std::vector<std::string>& arguments, uint64_t killAfter, const std::string& below,
                    std::string* err) {
  std::vector<std::string> argv = {QXSCAN_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child;
  EXPECT_TRUE(child.Start(argv, {{"LD_PRELOAD", KILL_AFTER_WRITES_PATH},
                                 {"QX_KILL_AFTER_BYTES", std::to_string(killAfter)},
                                 {"QX_KILL_WRITES_BELOW", below},
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
  const int code = child.WaitForExit(std::chrono::milliseconds(seconds(120)));
  child.Drain();
  *err = child.Error();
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
  // nothing stands under its own, and every file that has its name is whole.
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

  // A later run into the same folder: the leftover is neither counted nor
  // named as a recovered file, and every file comes out whole.
  const CommandResult again = RunQxscan(QXSCAN_PATH, {"recover", f.image, "--out", out});
  ASSERT_TRUE(again.Ok()) << again.Describe();
  EXPECT_NE(again.err.find("2 of 2 files"), std::string::npos) << again.err;
  // SMALL.TXT came out whole before the kill, so this copy is numbered;
  // BIG.BIN's name was never taken by its cut copy.
  std::map<std::string, std::string> targets;
  for (const auto& row : SplitTsv(again.out))
    if (row.size() >= 4 && row[2] == "recovered") targets[row[0]] = stdfs::path(row[3]).filename().string();
  const std::map<std::string, std::string> wantedTargets = {{"\\BIG.BIN", "BIG.BIN"},
                                                            {"\\SMALL.TXT", "SMALL1.TXT"}};
  EXPECT_EQ(targets, wantedTargets) << again.out;
  EXPECT_EQ(Md5OfFile(out + "/BIG.BIN"), Md5Hex(f.big));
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

  // A save running at the same time (its temporary file marked as being
  // written) and someone else's hidden file stay.
  const std::string running = saves + "/.scan.qxwscan7.tmp";
  WriteFile(running, "being written");
  const int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  WriteFile(saves + "/.other.tmp", "not a save's");

  const CommandResult again = RunQxscan(
      QXSCAN_PATH, {"deep", f.image, "--out", f.dir.File("second"), "--save", saved, "--stop-after", "65536"});
  close(held);
  ASSERT_TRUE(again.Ok()) << again.Describe();
  left = FilesBelow(saves);
  EXPECT_EQ(left.count(leftover), 0u) << leftover;
  EXPECT_EQ(left.count("scan.qxwscan"), 1u);
  EXPECT_EQ(left.count(".scan.qxwscan7.tmp"), 1u);
  EXPECT_EQ(left.count(".other.tmp"), 1u);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(RunQxscan(QXSCAN_PATH, {"scan-info", saved}).Ok());
}

}  // namespace
}  // namespace qx::test
