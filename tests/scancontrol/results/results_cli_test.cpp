// qxscan results on scans written by qxscan write-scan: the printed tree,
// the filters and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/support.h"

namespace qx::test {
namespace {

// Drives the qxscan command on small scans and checks its exit code, standard output and standard
// error. Tests describe files as rows, WriteScan has write-scan turn them into a saved scan in the
// fixture's temporary folder, and the results command reads that scan back. The printed tree is
// compared as text, while the error stream is mostly searched for fixed parts.
CommandResult Qxscan(const std::vector<std::string>& arguments) { return RunQxscan(QXSCAN_PATH, arguments); }

class ResultsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the driver's age filter counts local days
  }
  // A saved scan of the given kind with rows "group<TAB>size<TAB>time<TAB>path".
  std::string WriteScan(uint32_t kind, const std::vector<std::string>& files) {
    // The rows file opens with the scan's kind and a blank line, then the column names, whose
    // order the rows below must follow.
    std::string rows =
        "kind\t" + std::to_string(kind) + "\n\ngroup\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n";
    for (const std::string& file : files) {
      const size_t first = file.find('\t');
      // Puts deleted and condition after the group, and dashes for unit and extents at the end:
      // group 2, size 5, time 0, \a.txt becomes 2, 1, 0, 5, 0, \a.txt, -, -. The second part keeps
      // its leading tab, which separates it from the condition.
      rows += file.substr(0, first) + "\t1\t0" + file.substr(first) + "\t-\t-\n";
    }
    const std::string rowsPath = dir_.File("rows.txt");
    // The temporary stream closes at the end of this statement, so the rows are written out before
    // write-scan opens the file.
    std::ofstream(rowsPath) << rows;
    const std::string scanPath = dir_.File("scan" + std::to_string(++scans_) + ".qxwscan");
    CommandResult written = Qxscan({"write-scan", scanPath, rowsPath});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_TRUE(written.Ok()) << written.err;
    return scanPath;
  }

  TempDir dir_{"qx-results-cli"};
  int scans_ = 0;
};

TEST_F(ResultsCli, PrintsTheTreeOfAnAllMethodsScanUnderTheFilters) {
  const std::string scan =
      WriteScan(16, {"2\t5\t1700000000\t\\DCIM\\A.JPG", "1\t7\t1700000000\t\\Docs\\b.txt",
                     "2\t2000000\t1690000000\t\\DCIM\\old.jpg", "2\t11\t1700000000\t\\root.png"});
  CommandResult all = Qxscan({"results", scan});
  ASSERT_TRUE(all.Ok()) << all.err;
  // Group 2 goes under Found files and group 1 under Existing files. Folders add up what lies
  // below them: 5 + 2000000 + 11 = 2000016 bytes in 3 files.
  EXPECT_EQ(all.out,
            "item\tpath\tsize\tfiles\tcheck\n"
            "folder\t\\Found files\t2000016\t3\t0\n"
            "folder\t\\Found files\\DCIM\t2000005\t2\t0\n"
            "file\t\\Found files\\DCIM\\A.JPG\t5\t1\t0\n"
            "file\t\\Found files\\DCIM\\old.jpg\t2000000\t1\t0\n"
            "file\t\\Found files\\root.png\t11\t1\t0\n"
            "folder\t\\Existing files\t7\t1\t0\n"
            "folder\t\\Existing files\\Docs\t7\t1\t0\n"
            "file\t\\Existing files\\Docs\\b.txt\t7\t1\t0\n");
  EXPECT_NE(all.err.find("files listed\t4\n"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("rebuild seconds\t"), std::string::npos);
  EXPECT_NE(all.err.find("peak resident bytes\t"), std::string::npos);

  // One week before 20 November is 13 November; 1700000000 falls on 14 November 2023 and passes,
  // 1690000000 falls in July and does not. b.txt is no picture, which leaves Existing files empty,
  // and an empty folder is not printed.
  CommandResult recent =
      Qxscan({"results", scan, "--kind", "pictures", "--age", "1 week", "--today", "2023-11-20"});
  ASSERT_TRUE(recent.Ok()) << recent.err;
  EXPECT_EQ(recent.out,
            "item\tpath\tsize\tfiles\tcheck\n"
            "folder\t\\Found files\t16\t2\t0\n"
            "folder\t\\Found files\\DCIM\t5\t1\t0\n"
            "file\t\\Found files\\DCIM\\A.JPG\t5\t1\t0\n"
            "file\t\\Found files\\root.png\t11\t1\t0\n");

  // The size is given as the index of a filter step: step 3 is 1 MB, 1048576 bytes, which 2000000
  // exceeds. OLD finds old.jpg because the search ignores case.
  CommandResult large = Qxscan({"results", scan, "--size", "3", "--name", "OLD"});
  ASSERT_TRUE(large.Ok()) << large.err;
  EXPECT_EQ(large.out,
            "item\tpath\tsize\tfiles\tcheck\n"
            "folder\t\\Found files\t2000000\t1\t0\n"
            "folder\t\\Found files\\DCIM\t2000000\t1\t0\n"
            "file\t\\Found files\\DCIM\\old.jpg\t2000000\t1\t0\n");
  // One line for the filter, none for each file it hid.
  EXPECT_NE(large.err.find("Results filtered: 1 of "), std::string::npos) << large.err;
  EXPECT_NE(large.err.find(" smaller than 1048576 bytes\n"), std::string::npos) << large.err;
  EXPECT_EQ(large.err.find("A.JPG"), std::string::npos) << large.err;
}

TEST_F(ResultsCli, CarvedFilesOfOneTypeMoveIntoGroupOne) {
  std::vector<std::string> files;
  // The first 1000 files lie directly in the jpg folder, the last one already in Group 2. The
  // listing must gather the loose ones under Group 1 and leave Group 2 with its single file.
  for (int n = 0; n < 1001; ++n) {
    char path[80];
    if (n < 1000)
      std::snprintf(path, sizeof path, "0\t1\t0\t\\Pictures\\jpg\\file%06d.jpg", n);
    else
      std::snprintf(path, sizeof path, "0\t1\t0\t\\Pictures\\jpg\\Group 2\\file%06d.jpg", n);
    files.push_back(path);
  }
  CommandResult listed = Qxscan({"results", WriteScan(0, files)});
  ASSERT_TRUE(listed.Ok()) << listed.err;
  const std::string head =
      "item\tpath\tsize\tfiles\tcheck\n"
      "folder\t\\Pictures\t1001\t1001\t0\n"
      "folder\t\\Pictures\\jpg\t1001\t1001\t0\n"
      "folder\t\\Pictures\\jpg\\Group 1\t1000\t1000\t0\n"
      "file\t\\Pictures\\jpg\\Group 1\\file000000.jpg\t1\t1\t0\n";
  EXPECT_EQ(listed.out.substr(0, head.size()), head);
  EXPECT_NE(listed.out.find("folder\t\\Pictures\\jpg\\Group 2\t1\t1\t0\n"), std::string::npos);
}

TEST_F(ResultsCli, RefusesBadArgumentsAndDamagedScans) {
  const std::string scan = WriteScan(0, {"2\t5\t0\t\\a.txt"});
  // "3 MB" is refused because a step index is wanted, and 13 is one past the last index, 12.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"results"},
                                             {"results", scan, "--kind", "songs"},
                                             {"results", scan, "--size", "3 MB"},
                                             {"results", scan, "--size", "13"},
                                             {"results", scan, "--age", "-1"},
                                             {"results", scan, "--today", "2023-13-01"},
                                             {"results", scan, "--name"},
                                             {"results", dir_.File("missing.qxwscan")}}) {
    CommandResult refused = Qxscan(arguments);
    EXPECT_EQ(refused.exitCode, 2) << arguments.back();
    EXPECT_TRUE(refused.out.empty());
    // One newline means the refusal is explained in a single line.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
  std::ofstream(dir_.File("damaged.qxwscan"), std::ios::binary) << "not a saved scan at all";
  EXPECT_EQ(Qxscan({"results", dir_.File("damaged.qxwscan")}).exitCode, 2);
}

}  // namespace
}  // namespace qx::test
