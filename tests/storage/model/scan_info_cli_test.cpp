// qxscan scan-info on hand-made golden files, and its refusal of damaged ones.
#include <gtest/gtest.h>

#include <fstream>

#include "archive_test_util.h"
#include "storage/model/saved_scan.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// QXSCAN_PATH names the program under test, so these tests judge it from outside: exit code,
// standard output and standard error, held in exitCode, out and err.
CommandResult Qxscan(const std::vector<std::string>& arguments) { return RunQxscan(QXSCAN_PATH, arguments); }

// GoogleTest builds a new fixture object for each test, so files made by one test sit in a
// directory object the next test doesn't share.
class ScanInfoCli : public ::testing::Test {
 protected:
  // The stream closes when the function returns, so the bytes are flushed before a child process
  // opens the path. Reusing a name replaces the earlier content.
  std::string Materialize(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The file written here holds the decoded bytes although it keeps the golden's .hex name.
  std::string Materialize(const std::string& golden) {
    return Materialize(golden, HexFile(GoldenPath(golden)));
  }

  TempDir dir_{"qx-scan-info"};
};

TEST_F(ScanInfoCli, PrintsTheTwoFileGolden) {
  CommandResult outcome = Qxscan({"scan-info", Materialize("two_files.qxwscan.hex")});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // The whole output is compared, so column order, tabs and the blank line before the table are
  // part of the contract. The numbers agree with each other: area 2048+131072 in units of 512
  // bytes gives fs_offset 1048576 and fs_size 67108864, and the second file's 8+3 units give its
  // size of 5632.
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
  CommandResult old = Qxscan({"scan-info", Materialize("old_schema2.qxwscan.hex")});
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_NE(old.out.find("schema\t2\n"), std::string::npos);
  EXPECT_NE(old.out.find("lost_partitions\t32256\n"), std::string::npos);
  // The leading newline in the pattern ties the match to the start of a row. A file of this schema
  // prints "-" for both unit and extents.
  EXPECT_NE(old.out.find("\n0\t0\t0\t1024\t1262304000\t\\Found files\\old\\a.doc\t-\t-\n"), std::string::npos)
      << old.out;

  CommandResult bare = Qxscan({"scan-info", Materialize("no_trailer.qxwscan.hex")});
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_NE(bare.out.find("schema\t1\n"), std::string::npos);
  EXPECT_NE(bare.out.find("\n1\t0\t0\t3\t0\t\\b.txt\t1\t7+1\n"), std::string::npos) << bare.out;
}

TEST_F(ScanInfoCli, DamagedFilesFailWithOneLine) {
  Bytes golden = HexFile(GoldenPath("two_files.qxwscan.hex"));
  // The golden must stay longer than 150 bytes, or this range would run past its end.
  Bytes truncated(golden.begin(), golden.begin() + 150);
  Bytes newer = golden;
  // The fourth byte from the end becomes 9, one above the schema number 8 that scan-info prints
  // for the intact golden.
  newer[newer.size() - 4] = 9;
  Bytes badGroup = golden;
  // Offset 104 is counted by hand in this golden, whose rows have groups 1 and 2. A change to the
  // golden that shifts its bytes needs a new offset here.
  badGroup[104] = 7;
  for (const Bytes* bytes : {&truncated, &newer, &badGroup}) {
    CommandResult outcome = Qxscan({"scan-info", Materialize("damaged.qxwscan", *bytes)});
    EXPECT_NE(outcome.exitCode, 0);
    // Empty standard output means that the refusal comes before any part of the scan is printed.
    EXPECT_TRUE(outcome.out.empty());
    // This has to stop the test on empty text: find would return npos, size() - 1 would wrap to
    // the same value, and the one-line check below would pass.
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;  // exactly one line
  }
  EXPECT_NE(Qxscan({"scan-info", dir_.File("missing.qxwscan")}).exitCode, 0);
  EXPECT_NE(Qxscan({"scan-info"}).exitCode, 0);
}

TEST_F(ScanInfoCli, WriteScanRebuildsWhatScanInfoPrints) {
  CommandResult first = Qxscan({"scan-info", Materialize("two_files.qxwscan.hex")});
  ASSERT_EQ(first.exitCode, 0);
  const std::string rows = dir_.File("rows.txt");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // write-scan reads it.
  std::ofstream(rows) << first.out;
  const std::string rebuilt = dir_.File("rebuilt.qxwscan");
  // The output path comes first, then the rows file.
  CommandResult write = Qxscan({"write-scan", rebuilt, rows});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  CommandResult second = Qxscan({"scan-info", rebuilt});
  EXPECT_EQ(second.out, first.out);

  // Opening the file again truncates it, so only the column header and one row with group 9 are
  // left, without the name and value lines.
  std::ofstream(rows)
      << "group\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n9\t0\t0\t1\t0\t\\x\t-\t-\n";
  EXPECT_NE(Qxscan({"write-scan", rebuilt, rows}).exitCode, 0);
  EXPECT_EQ(Qxscan({"--help"}).out.find("write-scan"), std::string::npos);  // a test helper stays hidden
}

// The disk key is the one printed text of a saved scan that is not cleaned
// when it is loaded: a hostile key must not add lines or columns of its own,
// and write-scan must read the escaped form back to the same key.
TEST_F(ScanInfoCli, DiskKeyIsPrintedOnOneLineAndReadBack) {
  CScannerRezult result;
  // The escapes are easy to misread: "\tab" is a tab followed by "ab", and "\there" a tab followed
  // by "here". The key thus holds two tabs, a newline, the control character 1, a real backslash
  // and one non-ASCII character.
  result.diskKey = u"disk\tab\there\nRow\x01-\\-\u4E2D";
  const std::string path = dir_.File("key.qxwscan");
  ASSERT_TRUE(SaveObjectToFile(result, path));
  CommandResult info = Qxscan({"scan-info", path});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // Control characters come out as a backslash, x and two hex digits, and the backslash itself is
  // doubled so that reading back stays unambiguous. The non-ASCII character is printed as plain
  // UTF-8.
  EXPECT_NE(info.out.find("disk_key\tdisk\\x09ab\\x09here\\x0aRow\\x01-\\\\-\xE4\xB8\xAD\n"),
            std::string::npos)
      << info.out;

  const std::string rows = dir_.File("rows.txt");
  std::ofstream(rows) << info.out;
  const std::string rebuilt = dir_.File("rebuilt.qxwscan");
  ASSERT_EQ(Qxscan({"write-scan", rebuilt, rows}).exitCode, 0);
  // Loading the file directly compares the key itself and not another printed form of it.
  SavedScanLoad load = LoadSavedScan(rebuilt);
  ASSERT_TRUE(load.result) << load.error;
  EXPECT_EQ(load.result->diskKey, result.diskKey);
}

}  // namespace
}  // namespace qx::test
