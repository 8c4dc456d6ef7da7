// qxscan scan-info on hand-made golden files, and its refusal of damaged ones.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "archive_test_util.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Outcome RunQxscan(const std::string& arguments) {
  const std::string errPath = fs::temp_directory_path() / ("qx-scan-info-err-" + std::to_string(::getpid()));
  std::string command = std::string(QXSCAN_PATH) + " " + arguments + " 2>" + errPath;
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
  int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  outcome.err.assign(std::istreambuf_iterator<char>(err), {});
  fs::remove(errPath);
  return outcome;
}

class ScanInfoCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx-scan-info-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Materialize(const std::string& golden, const Bytes* override = nullptr) {
    Bytes bytes = override ? *override : HexFile(GoldenPath(golden));
    std::string path = (dir_ / golden).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path dir_;
};

TEST_F(ScanInfoCli, PrintsTheTwoFileGolden) {
  Outcome outcome = RunQxscan("scan-info " + Materialize("two_files.qxwscan.hex"));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "schema\t8\n"
            "kind\t1\n"
            "completed\t1\n"
            "fs_offset\t1048576\n"
            "fs_size\t67108864\n"
            "disk_key\tdisk1-1073741824\n"
            "resume_extent\t0\n"
            "resume_offset\t0\n"
            "bytes_scanned\t67108864\n"
            "elapsed_seconds\t2.5\n"
            "area\t0\t2048+131072\n"
            "lost_partitions\t32256,1048576\n"
            "deep_scanner\t-\n"
            "files\t2\n"
            "\n"
            "group\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n"
            "1\t0\t1\t5000\t1700000000\t\\Existing files\\docs\\report.txt\t1\t100+2\n"
            "2\t1\t0\t5632\t1650000000\t\\Found "
            "files\\\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE\\\xD0\xBA\xD0\xBE\xD1\x82.jpg\t0\t"
            "4096+8,9000+3\n");
  EXPECT_TRUE(outcome.err.empty());
}

TEST_F(ScanInfoCli, PrintsTheOldSchemaGoldens) {
  Outcome old = RunQxscan("scan-info " + Materialize("old_schema2.qxwscan.hex"));
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_NE(old.out.find("schema\t2\n"), std::string::npos);
  EXPECT_NE(old.out.find("lost_partitions\t32256\n"), std::string::npos);
  EXPECT_NE(old.out.find("\n0\t0\t0\t1024\t1262304000\t\\Found files\\old\\a.doc\t-\t-\n"), std::string::npos)
      << old.out;

  Outcome bare = RunQxscan("scan-info " + Materialize("no_trailer.qxwscan.hex"));
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_NE(bare.out.find("schema\t1\n"), std::string::npos);
  EXPECT_NE(bare.out.find("\n1\t0\t0\t3\t0\t\\b.txt\t1\t7+1\n"), std::string::npos) << bare.out;
}

TEST_F(ScanInfoCli, DamagedFilesFailWithOneLine) {
  Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  Bytes truncated(golden.begin(), golden.begin() + 150);
  Bytes newer = golden;
  newer[newer.size() - 4] = 9;
  Bytes badGroup = golden;
  badGroup[104] = 7;
  for (const Bytes* bytes : {&truncated, &newer, &badGroup}) {
    Outcome outcome = RunQxscan("scan-info " + Materialize("damaged.qxwscan", bytes));
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.out.empty());
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;  // exactly one line
  }
  EXPECT_NE(RunQxscan("scan-info " + (dir_ / "missing.qxwscan").string()).exitCode, 0);
  EXPECT_NE(RunQxscan("scan-info").exitCode, 0);
}

TEST_F(ScanInfoCli, WriteScanRebuildsWhatScanInfoPrints) {
  Outcome first = RunQxscan("scan-info " + Materialize("two_files.qxwscan.hex"));
  ASSERT_EQ(first.exitCode, 0);
  const std::string rows = (dir_ / "rows.txt").string();
  std::ofstream(rows) << first.out;
  const std::string rebuilt = (dir_ / "rebuilt.qxwscan").string();
  Outcome write = RunQxscan("write-scan " + rebuilt + " " + rows);
  ASSERT_EQ(write.exitCode, 0) << write.err;
  Outcome second = RunQxscan("scan-info " + rebuilt);
  EXPECT_EQ(second.out, first.out);

  std::ofstream(rows)
      << "group\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n9\t0\t0\t1\t0\t\\x\t-\t-\n";
  EXPECT_NE(RunQxscan("write-scan " + rebuilt + " " + rows).exitCode, 0);
  EXPECT_EQ(RunQxscan("--help").out.find("write-scan"), std::string::npos);  // a test helper stays hidden
}

}  // namespace
}  // namespace qx::test
