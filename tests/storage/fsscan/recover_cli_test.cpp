// qxscan recover on the FAT and ext4 fixtures: the deleted files come back
// with the bytes of the originals; filters; a second run never overwrites;
// a file-size limit fails the files above it cleanly.
#include <gtest/gtest.h>

#include <map>

#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct Row {
  std::string path;
  uint64_t size = 0;
  std::string result;
  std::string target;
  std::string error;
};

// Skips the heading line and takes the rest as rows. A size that is not a number makes stoull
// throw, which fails the test.
std::vector<Row> Rows(const CommandResult& run) {
  std::vector<Row> rows;
  auto table = SplitTsv(run.out);
  for (size_t i = 1; i < table.size(); ++i) {
    // Pads a line that has fewer fields with empty strings, so the fixed indexes below stay in
    // range.
    table[i].resize(5);
    rows.push_back({table[i][0], std::stoull(table[i][1]), table[i][2], table[i][3], table[i][4]});
  }
  return rows;
}

// One image and the contents its deleted files had. Both are functions, so the fixtures are made
// when a test runs and not while the program's static objects are being set up.
struct CliCase {
  const char* name;
  std::function<std::string()> image;
  std::function<std::vector<std::string>()> deleted;
};

std::vector<std::string> FatDeletedContents() {
  std::vector<std::string> contents;
  for (const FatSample& sample : FatSamples())
    if (FatSampleDeleted(sample)) contents.push_back(ContentOf(sample));
  return contents;
}

const CliCase kCliCases[] = {
    {"Fat16",
     [] {
       return FatImage({16, 24 * kMiB, 512});
     },
     FatDeletedContents},
    {"Fat32",
     [] {
       return FatImage({32, 48 * kMiB, 512});
     },
     FatDeletedContents},
    {"Ext4", Ext4Image,
     [] {
       return std::vector<std::string>{Ext4Files()[0].content, Ext4Files()[1].content,
                                       Ext4Files()[2].content};
     }},
};

class QxscanRecover : public ::testing::TestWithParam<CliCase> {};

TEST_P(QxscanRecover, BringsBackTheDeletedFilesWithMatchingMd5) {
  const std::string image = GetParam().image();
  ASSERT_FALSE(image.empty());
  TempDir out;
  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--deleted-only"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  // Recovered files are matched to their originals by size, since a deleted FAT file has lost part
  // of its name. This needs deleted files of different sizes: of two rows with the same size, the
  // later one would replace the earlier.
  std::map<uint64_t, Row> bySize;
  for (const Row& row : Rows(run)) {
    EXPECT_EQ(row.result, "recovered") << row.path << ": " << row.error;
    // rfind with position 0 matches only at the start, so this checks that the target lies under
    // the output folder.
    EXPECT_EQ(row.target.rfind(out.Path() + "/", 0), 0u) << row.target;
    bySize[row.size] = row;
  }
  for (const std::string& original : GetParam().deleted()) {
    // Must stop the test here, because operator[] on the next line would add an empty row for a
    // missing size.
    ASSERT_TRUE(bySize.count(original.size())) << original.size() << " bytes not recovered";
    EXPECT_EQ(Md5OfFile(bySize[original.size()].target), Md5Hex(original)) << bySize[original.size()].path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, QxscanRecover, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QxscanRecoverOptions, PathGlobAndExistingFiles) {
  const std::string image = FatImage({32, 48 * kMiB, 512});
  ASSERT_FALSE(image.empty());
  TempDir out;
  // A deleted FAT folder loses the first letter of its short name: SUB is _UB.
  CommandResult run =
      RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "/DOCS/_UB/*"});
  ASSERT_TRUE(run.Ok()) << run.Describe();
  std::vector<Row> rows = Rows(run);
  ASSERT_EQ(rows.size(), 2u) << run.out;
  // Rows print results paths as every command does; the glob may use either separator.
  for (const Row& row : rows) EXPECT_EQ(row.path.rfind("\\DOCS\\_UB\\", 0), 0u) << row.path;
  // This run writes to the same output folder, where the first run's copies already lie, and must
  // still report both files.
  CommandResult backslashes =
      RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "\\DOCS\\_UB\\*"});
  ASSERT_TRUE(backslashes.Ok()) << backslashes.Describe();
  EXPECT_EQ(Rows(backslashes).size(), 2u) << backslashes.out;

  // Without --deleted-only the existing files come too.
  CommandResult all = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "/keep.bin"});
  ASSERT_TRUE(all.Ok()) << all.Describe();
  rows = Rows(all);
  ASSERT_EQ(rows.size(), 1u) << all.out;
  // Relies on the order of the samples: the fourth one, index 3, has to be keep.bin.
  EXPECT_EQ(Md5OfFile(rows[0].target), Md5Hex(ContentOf(FatSamples()[3])));
}

TEST(QxscanRecoverOptions, SecondRunGetsNumberedNamesAndLeavesTheFirstAlone) {
  const std::string image = Ext4Image();
  ASSERT_FALSE(image.empty());
  TempDir out;
  CommandResult first =
      RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "/notes.txt"});
  ASSERT_TRUE(first.Ok()) << first.Describe();
  // Changing the first copy makes an overwrite visible; with the original bytes still there, a
  // second run that replaced the file would look the same.
  WriteFile(out.File("notes.txt"), "edited by the user");
  CommandResult second =
      RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "/notes.txt"});
  ASSERT_TRUE(second.Ok()) << second.Describe();
  ASSERT_EQ(Rows(second).size(), 1u);
  // The number goes before the extension, so the copy keeps its file type.
  EXPECT_EQ(Rows(second)[0].target, out.File("notes1.txt"));
  EXPECT_EQ(ReadFile(out.File("notes.txt")), "edited by the user");
  EXPECT_EQ(Md5OfFile(out.File("notes1.txt")), Md5Hex(Ext4Files()[2].content));
}

// prlimit caps the size of files the program may write at 4000 bytes. By default the system
// answers a write beyond the cap with SIGXFSZ, which ends the process; the rows and exit code
// expected here need a program that survives it and gets the "File too large" error instead.
TEST(QxscanRecoverOptions, FileSizeLimitFailsTheLargerFilesCleanly) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string image = FatImage({32, 48 * kMiB, 512});
  ASSERT_FALSE(image.empty());
  TempDir out;
  CommandResult run = RunCommand(
      {"prlimit", "--fsize=4000", QXSCAN_PATH, "recover", image, "--out", out.Path(), "--deleted-only"});
  // 1 means that some files failed; bad arguments or an image that can't be opened give 2, as the
  // last test checks.
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  int failed = 0, recovered = 0;
  for (const Row& row : Rows(run)) {
    if (row.size > 4000) {
      ++failed;
      EXPECT_EQ(row.result, "failed") << row.path;
      EXPECT_NE(row.error.find("write error: File too large"), std::string::npos) << row.error;
      // A failed file names no target, so a reader of the rows isn't sent to a partial copy.
      EXPECT_EQ(row.target, "");
    } else {
      ++recovered;
      EXPECT_EQ(row.result, "recovered") << row.path << ": " << row.error;
    }
  }
  // The image has four deleted files, two of them above the limit. The exact counts also catch a
  // run that stops at the first failure.
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(recovered, 2);
  EXPECT_NE(run.err.find("2 of 4 files"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 error(s)"), std::string::npos) << run.err;
}

TEST(QxscanRecoverOptions, BadInputFailsWithOneClearLine) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // x.img is never created, yet the cases that use it expect a message about the arguments: these
  // are checked before the image is opened.
  const Case cases[] = {
      {{"recover", dir.File("x.img")}, "usage"},
      {{"recover", "--out", dir.Path()}, "usage"},
      {{"recover", dir.File("missing.img"), "--out", dir.File("out")}, "cannot open"},
      {{"recover", dir.File("x.img"), "--out", dir.Path(), "--frobnicate"}, "unknown option"},
      {{"recover", dir.File("x.img"), "--out"}, "--out needs a value"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunQxscan(QXSCAN_PATH, c.args);
    EXPECT_EQ(run.exitCode, 2) << c.says;
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace qx::test
