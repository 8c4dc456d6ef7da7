// qxscan recover and image signalled while they print their rows or while
// their end stalls: every row comes out whole, the exit status says the
// run was interrupted (128 + the signal), and the last line on stderr says
// only what is true: how many rows were printed, and files under pending
// names only while some are left (counted on the disk after the end).
//
// The rows of a recovery of many small files fill the pipe the test reads
// them through: once the test has read the first row and stops reading,
// the program cannot end its rows before the test reads again, so a
// signal sent then comes while the rows are printed, whatever the
// machine's speed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/thread/end_watchdog.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;

// Enough rows (about 70 bytes each) to fill a pipe (64 KiB) many times over.
constexpr int kFiles = 2000;
// The grace the stalled runs ask for: they end with the watchdog anyway.
constexpr int kShortGraceMs = 500;
const milliseconds kEndBound{EndWatchdog::kBoundMs + 30000};

// An ext4 image of kFiles tiny files in 8 folders, and the relative paths
// a recovery gives them.
struct ManySmallFiles {
  TempDir dir{"qx-signalled-rows"};
  std::string image = dir.File("many.img");
  std::map<std::string, uintmax_t> named;
  FixtureStatus made;
  ManySmallFiles() {
    std::vector<ImageFile> files;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".txt";
      files.push_back({path, "file " + std::to_string(i) + "\n"});
      named[path] = files.back().content.size();
    }
    made = MakeExt4Image(image, {32u << 20, 1024, "many"}, files);
  }
};

// Every regular file below `folder`, by its path relative to it, with its size.
std::map<std::string, uintmax_t> FilesBelow(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  if (!stdfs::exists(folder)) return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[stdfs::relative(entry.path(), folder).string()] = entry.file_size();
  return files;
}

int HiddenFilesBelow(const std::string& folder) {
  int hidden = 0;
  for (const auto& [path, size] : FilesBelow(folder))
    if (stdfs::path(path).filename().string()[0] == '.') ++hidden;
  return hidden;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const size_t start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Checks that `listing` is the header and rows of `columns` cells each,
// every one ending in its line break; the number of rows.
size_t WholeRows(const std::string& listing, const std::string& header, size_t columns) {
  EXPECT_EQ(listing.substr(0, header.size() + 1), header + "\n");
  EXPECT_TRUE(listing.empty() || listing.back() == '\n') << "the last row is cut: " << LastLine(listing);
  size_t rows = 0;
  for (const auto& row : SplitTsv(listing.substr(std::min(listing.size(), header.size() + 1)))) {
    EXPECT_EQ(row.size(), columns) << "a row cut or run together";
    ++rows;
  }
  return rows;
}

// Waits until the child has ended without reading its output (its pipes
// stay full); false at the time-out.
bool EndedUnread(const ChildProcess& child, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child.Pid())
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// Starts `qxscan recover` of the image and waits until its first row is
// read, then stops reading.
void StartAndReadTheFirstRow(ChildProcess& child, const ManySmallFiles& f, const std::string& out,
                             const std::map<std::string, std::string>& environment = {}) {
  ASSERT_TRUE(child.Start({QXSCAN_PATH, "recover", f.image, "--out", out}, environment));
  ASSERT_TRUE(child.WaitForOutput("\trecovered\t", kEndBound)) << child.Error();
}

TEST(SignalledRows, SigtermWhileTheRowsArePrintedLetsThemAllBePrintedWhole) {
  ManySmallFiles f;
  QX_REQUIRE_FIXTURE(f.made);
  const std::string out = f.dir.File("out");
  ChildProcess child;
  StartAndReadTheFirstRow(child, f, out);
  ASSERT_TRUE(child.Signal(SIGTERM));
  const int code = child.WaitForExit(kEndBound);
  child.Drain();
  EXPECT_EQ(code, 128 + SIGTERM) << child.Error();
  EXPECT_EQ(WholeRows(child.Output(), "path\tsize\tresult\ttarget\tnote", 5), size_t(kFiles));
  int recovered = 0;
  for (const auto& row : SplitTsv(child.Output()))
    if (row.size() == 5 && row[2] == "recovered") ++recovered;
  EXPECT_EQ(recovered, kFiles);
  EXPECT_EQ(LastLine(child.Error()), "qxscan recover: SIGTERM came after the copies had ended; all " +
                                         std::to_string(kFiles) + " rows printed");
  EXPECT_EQ(FilesBelow(out), f.named);
}

TEST(SignalledRows, AStalledOutputEndsWithTheRowsPrintedWholeAndCounted) {
  ManySmallFiles f;
  QX_REQUIRE_FIXTURE(f.made);
  const std::string out = f.dir.File("out");
  ChildProcess child;
  StartAndReadTheFirstRow(child, f, out, {{"QX_END_GRACE_MS", std::to_string(kShortGraceMs)}});
  // Nobody reads the rows from here on: the end makes no progress.
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(EndedUnread(child, kEndBound)) << "the watchdog did not end the program";
  const int code = child.WaitForExit(kEndBound);
  child.Drain();
  EXPECT_EQ(code, EndWatchdog::kStatus) << child.Error();
  const size_t rows = WholeRows(child.Output(), "path\tsize\tresult\ttarget\tnote", 5);
  EXPECT_LT(rows, size_t(kFiles));
  // Every copy was named before the rows: none is said to be left.
  EXPECT_EQ(LastLine(child.Error()),
            "qxscan: no progress for 0.5 s in the end after SIGTERM (the standard output takes no more "
            "rows): ended now; no file is left under a pending name; the copies had ended before the "
            "rows began (" +
                std::to_string(kFiles) + " of " + std::to_string(kFiles) +
                " files named at the destination); " + std::to_string(rows) + " of " +
                std::to_string(kFiles) + " rows printed, each whole");
  EXPECT_EQ(FilesBelow(out), f.named);
}

// A 16 MiB FAT16 image holding a file of 3 MiB.
struct FatToImage {
  TempDir dir{"qx-signalled-image"};
  std::string image = dir.File("fat.img");
  std::string images = dir.MakeSubdir("images");
  std::string target = images + "/disk.dmg";
  FixtureStatus made;
  FatToImage() {
    FatOptions options;
    options.fatBits = 16;
    options.sizeBytes = 16u << 20;
    made = MakeFatImage(image, options, {{"BIG.BIN", RandomBytes(3u << 20, 5)}});
  }
};

TEST(SignalledRows, AnImageSignalledMidCopyPrintsItsRowWholeAndSaysNoImageWasMade) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    FatToImage f;
    QX_REQUIRE_FIXTURE(f.made);
    ChildProcess child;
    // The signal comes once 1 MiB of the image is written.
    ASSERT_TRUE(child.Start({QXSCAN_PATH, "image", f.image, "--out", f.target},
                            {{"LD_PRELOAD", KILL_AFTER_WRITES_PATH},
                             {"QX_KILL_AFTER_BYTES", std::to_string(1u << 20)},
                             {"QX_KILL_WRITES_BELOW", f.images},
                             {"QX_KILL_SIGNAL", std::to_string(signal)},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
    const int code = child.WaitForExit(kEndBound);
    child.Drain();
    EXPECT_EQ(code, 128 + signal) << child.Error();
    EXPECT_EQ(child.Output(), "path\tbytes\tunreadable\tresult\n" + f.target + "\t" +
                                  std::to_string(16u << 20) + "\t0\tcancelled\n");
    EXPECT_EQ(LastLine(child.Error()), std::string("qxscan image: stopped by ") +
                                           (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                           ": no image was made");
    EXPECT_EQ(FilesBelow(f.images).size(), 0u);
  }
}

TEST(SignalledRows, AnImageWhoseReadHangsAfterSigtermIsEndedSayingItsPendingFileIsLeft) {
  FatToImage f;
  QX_REQUIRE_FIXTURE(f.made);
  ChildProcess child;
  ASSERT_TRUE(child.Start({QXSCAN_PATH, "image", f.image, "--out", f.target},
                          {{"LD_PRELOAD", STALLING_IO_PATH},
                           {"QX_STALL_BELOW", f.images},
                           {"QX_STALL_SIGNAL", std::to_string(SIGTERM)},
                           {"QX_HANG_READS_OF", stdfs::canonical(f.image).string()},
                           {"QX_HANG_AFTER_WRITTEN", std::to_string(1u << 20)},
                           {"QX_END_GRACE_MS", std::to_string(kShortGraceMs)},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
  const int code = child.WaitForExit(kEndBound);
  child.Drain();
  EXPECT_EQ(code, EndWatchdog::kStatus) << child.Error();
  EXPECT_EQ(child.Output(), "");
  ASSERT_EQ(HiddenFilesBelow(f.images), 1) << "no pending image is left: the case proves nothing";
  EXPECT_EQ(LastLine(child.Error()),
            "qxscan: no progress for 0.5 s in the end after SIGTERM (a worker is stuck in a read): ended "
            "now; 1 file is left under a hidden pending name beside " +
                f.target + " (the next image into that folder removes it); no rows printed");
}

}  // namespace
}  // namespace qx::test
