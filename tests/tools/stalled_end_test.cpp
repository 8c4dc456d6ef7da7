// qxscan recover ended by SIGTERM where its end stalls (a preloaded stand-in
// slows the destination's syncs or hangs the image's reads at a chosen
// point, and sends the signal there): the last batch waiting for a slow
// sync, longer than the watchdog's grace, is still synced and named; a read
// that never returns ends the program after the grace with a record of what
// is left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/thread/end_watchdog.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;

struct StalledRun {
  int code = 0;
  std::string out, err;
};

// Runs `qxscan recover IMAGE --out OUT` with the stand-in and `settings`.
StalledRun RecoverStalled(const std::string& image, const std::string& out,
                          std::map<std::string, std::string> settings) {
  settings["LD_PRELOAD"] = STALLING_IO_PATH;
  settings["QX_STALL_BELOW"] = out;
  settings["QX_STALL_SIGNAL"] = std::to_string(SIGTERM);
  settings["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  ChildProcess child;
  EXPECT_TRUE(child.Start({QXSCAN_PATH, "recover", image, "--out", out}, settings));
  // Beyond the watchdog's overall bound the end hangs.
  StalledRun run;
  run.code = child.WaitForExit(std::chrono::milliseconds(EndWatchdog::kBoundMs + 30000));
  child.Drain();
  run.out = child.Output();
  run.err = child.Error();
  return run;
}

// Every regular file below `folder`, by its path relative to it, with its size.
std::map<std::string, uintmax_t> FilesBelow(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  if (!stdfs::exists(folder)) return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[stdfs::relative(entry.path(), folder).string()] = entry.file_size();
  return files;
}

TEST(StalledEnd, SigtermWhileTheLastBatchWaitsForASlowSyncNamesItsCopies) {
  TempDir dir("qx-stalled-sync");
  const std::string image = dir.File("fat.img");
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  const std::map<std::string, std::string> files = {
      {"A.TXT", "the first file\n"}, {"B.BIN", RandomBytes(200000, 3)}, {"C.TXT", "the third file\n"}};
  std::vector<ImageFile> entries;
  for (const auto& [name, bytes] : files) entries.push_back({name, bytes});
  QX_REQUIRE_FIXTURE(MakeFatImage(image, options, entries));
  const std::string out = dir.File("out");
  // Each sync of the destination takes twice the grace: an end timed from
  // the signal would cut it.
  const StalledRun run =
      RecoverStalled(image, out, {{"QX_SLOW_SYNC_MS", std::to_string(2 * EndWatchdog::kGraceMs)}});
  // Every file recovered, and the status says a signal came.
  EXPECT_EQ(run.code, 128 + SIGTERM) << run.err;
  EXPECT_NE(run.err.find("qxscan recover: stopped by SIGTERM while the files were copied: 0 of 3 files not "
                         "copied (their rows say canceled by user); all 3 rows printed\n"),
            std::string::npos)
      << run.err;
  std::map<std::string, uintmax_t> wanted;
  for (const auto& [name, bytes] : files) {
    wanted[name] = bytes.size();
    EXPECT_EQ(Md5OfFile(out + "/" + name), Md5Hex(bytes)) << name;
  }
  // Every copy named, nothing left hidden.
  EXPECT_EQ(FilesBelow(out), wanted);
  int recovered = 0;
  for (const auto& row : SplitTsv(run.out))
    if (row.size() >= 3 && row[2] == "recovered") ++recovered;
  EXPECT_EQ(recovered, 3) << run.out;
}

TEST(StalledEnd, SigtermWhileAReadHangsEndsTheProgramAfterTheGraceSayingWhatIsLeft) {
  TempDir dir("qx-stalled-read");
  const std::string image = dir.File("fat.img");
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  QX_REQUIRE_FIXTURE(
      MakeFatImage(image, options, {{"SMALL.TXT", "a small file\n"}, {"BIG.BIN", RandomBytes(3u << 20, 9)}}));
  const std::string out = dir.File("out");
  const auto start = std::chrono::steady_clock::now();
  const StalledRun run = RecoverStalled(image, out,
                                        {{"QX_HANG_READS_OF", stdfs::canonical(image).string()},
                                         {"QX_HANG_AFTER_WRITTEN", std::to_string(1u << 20)}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.code, EndWatchdog::kStatus) << run.err;
  EXPECT_GE(took, std::chrono::milliseconds(EndWatchdog::kGraceMs));
  // Nothing cut stands under a name: the big file's bytes so far are hidden.
  int hidden = 0;
  for (const auto& [path, size] : FilesBelow(out)) {
    if (stdfs::path(path).filename().string()[0] == '.')
      ++hidden;
    else
      EXPECT_EQ(path, "SMALL.TXT") << size;
  }
  EXPECT_EQ(FilesBelow(out).count("BIG.BIN"), 0u);
  // The record counts what is left under pending names as the disk holds it.
  ASSERT_GE(hidden, 1);
  const std::string left = hidden == 1
                               ? "1 file is left under a hidden pending name"
                               : std::to_string(hidden) + " files are left under hidden pending names";
  EXPECT_NE(
      run.err.find("qxscan: no progress for 3 s in the end after SIGTERM (a worker is stuck in a read): "
                   "ended now; " +
                   left + " below " + out + " (the next recovery into it removes them); no rows printed"),
      std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace qx::test
