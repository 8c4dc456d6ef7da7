// The shape of the results tree: folders from paths, the carved files'
// "Group 1" move, the group folders of an all-methods result, and the same
// tree whichever way the files arrive.
#include <gtest/gtest.h>

#include "storage/model/abstract_folder.h"
#include "tests/scancontrol/results/results_harness.h"

namespace qx::test {
namespace {

// Sizes are 10 plus the file number, so each file differs and a folder's total shows whether the
// right ones are in it.
std::vector<FileSpec> CarvedFiles(size_t count, size_t first = 0) {
  std::vector<FileSpec> specs;
  for (size_t n = first; n < first + count; ++n) specs.push_back({CarvedPath(n), 10 + n});
  return specs;
}

struct GroupMoveCase {
  // Files are numbered from 0, so 1000 of them end at number 999 and need no second group. The
  // 1001st has number 1000, whose path is the first to name "Group 2".
  size_t files;
  bool groupTwo;
};

class GroupMoveTest : public ::testing::TestWithParam<GroupMoveCase> {};

TEST_P(GroupMoveTest, FilesOfTheTypeFolderMoveIntoGroupOneOnceGroupTwoAppears) {
  const GroupMoveCase c = GetParam();
  ResultsHarness list;
  // The pointers are kept because the move changes the paths of these same objects, which is
  // checked through them at the end.
  std::vector<CAbstractFile*> files = list.Append(CarvedFiles(c.files));
  list.Rebuild();

  CAbstractFolder* type = list.Model().FindFolder(u"\\Pictures\\jpg");
  ASSERT_NE(type, nullptr);
  CAbstractFolder* groupOne = list.Model().FindFolder(u"\\Pictures\\jpg\\Group 1");
  CAbstractFolder* groupTwo = list.Model().FindFolder(u"\\Pictures\\jpg\\Group 2");
  // Counts include files in subfolders, so the type folder's number is the same before and after
  // the move, while its direct children shrink to the two groups.
  EXPECT_EQ(type->fileCount, static_cast<int32_t>(c.files));
  EXPECT_EQ(list.Model().FindFolder(u"\\Pictures")->fileCount, static_cast<int32_t>(c.files));
  if (!c.groupTwo) {
    EXPECT_EQ(groupOne, nullptr);
    EXPECT_EQ(groupTwo, nullptr);
    EXPECT_EQ(type->children.size(), c.files);
    EXPECT_EQ(files[0]->GetPath(), u"\\Pictures\\jpg\\file000000.jpg");
    return;
  }
  ASSERT_NE(groupOne, nullptr);
  ASSERT_NE(groupTwo, nullptr);
  // "Group 1" comes first although it is only made once a "Group 2" path turns up.
  EXPECT_EQ(type->children, (std::vector<CAbstract*>{groupOne, groupTwo}));
  EXPECT_EQ(groupOne->fileCount, 1000);
  EXPECT_EQ(groupOne->children.size(), 1000u);
  EXPECT_EQ(groupTwo->fileCount, static_cast<int32_t>(c.files - 1000));
  // The sum is 1000 * 10 + 499500 = 509500 bytes. The files were moved out of the type folder, and
  // their sizes have to arrive in the new folder with them.
  uint64_t groupOneBytes = 0;
  for (size_t n = 0; n < 1000; ++n) groupOneBytes += 10 + n;
  EXPECT_EQ(groupOne->totalSize, groupOneBytes);
  // The move is written into the stored path, unlike the group folders of an all-methods result,
  // which appear only in tree paths.
  EXPECT_EQ(files[0]->GetPath(), u"\\Pictures\\jpg\\Group 1\\file000000.jpg");
  EXPECT_EQ(files[999]->GetPath(), u"\\Pictures\\jpg\\Group 1\\file000999.jpg");
  EXPECT_EQ(files[1000]->GetPath(), u"\\Pictures\\jpg\\Group 2\\file001000.jpg");
}

INSTANTIATE_TEST_SUITE_P(CarvedCounts, GroupMoveTest,
                         ::testing::Values(GroupMoveCase{999, false}, GroupMoveCase{1000, false},
                                           GroupMoveCase{1001, true}));

TEST(ResultsTreeShape, AllMethodsResultListsEveryFileBelowItsGroupFolder) {
  const std::vector<FileSpec> files = {
      {u"\\DCIM\\a.jpg", 5, 0, uint8_t(FoundFileGroup::Found)},
      {u"\\Docs\\b.txt", 7, 0, uint8_t(FoundFileGroup::Existing)},
      {u"\\root.txt", 11, 0, uint8_t(FoundFileGroup::Found)},
  };
  ResultsHarness groups(ScanKindAllMethods);
  groups.Append(files);
  groups.Rebuild();
  // Each row reads depth, kind, size, file count and check state. The first folder has 5 + 11 = 16
  // bytes in 2 files, and state 0 because no file is checked.
  EXPECT_EQ(groups.Rows(),
            "0 folder 16 2 0 \\Found files\n"
            "1 folder 5 1 0 \\Found files\\DCIM\n"
            "2 file 5 1 0 \\Found files\\DCIM\\a.jpg\n"
            "1 file 11 1 0 \\Found files\\root.txt\n"
            "0 folder 7 1 0 \\Existing files\n"
            "1 folder 7 1 0 \\Existing files\\Docs\n"
            "2 file 7 1 0 \\Existing files\\Docs\\b.txt\n");
  // Only the top rows reach the tree, since nothing has been expanded.
  EXPECT_EQ(groups.tree.Dump(), "Found files (2)\nExisting files (1)\n");
  EXPECT_EQ(groups.Result().files[0]->GetPath(), u"\\DCIM\\a.jpg");  // stored paths stay as found

  // The same specs in a deep-scan result: the group value is ignored and paths start at the top
  // level.
  ResultsHarness plain(ScanKindDeep);
  plain.Append(files);
  plain.Rebuild();
  EXPECT_EQ(plain.Rows(),
            "0 folder 5 1 0 \\DCIM\n"
            "1 file 5 1 0 \\DCIM\\a.jpg\n"
            "0 folder 7 1 0 \\Docs\n"
            "1 file 7 1 0 \\Docs\\b.txt\n"
            "0 file 11 1 0 \\root.txt\n");
  EXPECT_EQ(plain.tree.Dump(), "DCIM (1)\nDocs (1)\nroot.txt\n");
  EXPECT_EQ(plain.tree.header, u"3 items");
}

TEST(ResultsTreeShape, RebuildsGiveTheSameTreeAndNeverPrefixStoredPaths) {
  ResultsHarness list(ScanKindAllMethods);
  // 1200 files reach number 1199, so the first rebuild moves the first thousand into "Group 1" and
  // rewrites their paths. The later rebuilds start from those changed paths and must still end
  // with the same rows.
  std::vector<CAbstractFile*> files = list.Append(CarvedFiles(1200));
  list.Append({{u"\\DCIM\\a.jpg", 5, 0, uint8_t(FoundFileGroup::Found)}});
  list.Rebuild();
  const std::string first = list.Rows();
  list.Rebuild();
  EXPECT_EQ(list.Rows(), first);
  list.Rebuild();
  EXPECT_EQ(list.Rows(), first);
  EXPECT_EQ(files[0]->GetPath(), u"\\Pictures\\jpg\\Group 1\\file000000.jpg");
  EXPECT_NE(list.Model().FindFolder(u"\\Reconstructed files\\Pictures\\jpg\\Group 1"), nullptr);
  // A doubled group folder would appear if a rebuild stored the prefixed path and then put the
  // prefix on again.
  EXPECT_EQ(list.Model().FindFolder(u"\\Reconstructed files\\Reconstructed files"), nullptr);
  EXPECT_EQ(list.Model().ListedFileCount(), 1201u);
}

TEST(ResultsTreeShape, BatchesAndARebuildOfTheSameFilesGiveTheSameTree) {
  for (uint32_t kind : {uint32_t(ScanKindDeep), uint32_t(ScanKindAllMethods)}) {
    SCOPED_TRACE(kind);
    std::vector<FileSpec> specs = CarvedFiles(2100);
    specs.push_back({u"\\Found\\x\\y\\z.doc", 3, 0, uint8_t(FoundFileGroup::Found)});
    specs.push_back({u"\\top.bin", 4, 0, uint8_t(FoundFileGroup::Existing)});
    ResultsHarness list(kind);
    // The 2102 files arrive in batches of 97, the last one holding 65. The batch from 970 to 1066
    // crosses number 1000, so the move to "Group 1" has to take files listed by earlier batches as
    // well as some from its own.
    for (size_t at = 0; at < specs.size(); at += 97)
      list.AddBatch(
          std::vector<FileSpec>(specs.begin() + at, specs.begin() + std::min(at + 97, specs.size())));
    const std::string batched = list.Rows();
    EXPECT_EQ(list.Model().ListedFileCount(), specs.size());
    // The rebuild takes all 2102 files at once, enough for the progress-dialog path, while each
    // batch stayed far below it.
    list.Rebuild();
    EXPECT_EQ(list.Rows(), batched);
  }
}

TEST(ResultsTreeShape, ARebuildAfterAFilterChangeEqualsAFreshList) {
  const std::vector<FileSpec> files = {{u"\\a\\one.JPG", 2048},
                                       {u"\\a\\two.txt", 10},
                                       {u"\\b\\c\\three.png", 5},
                                       {u"\\noext", 1},
                                       {u"\\d\\four.gif", 9}};
  ResultsHarness used;
  used.Append(files);
  used.Rebuild();
  // Setting the filter changes nothing by itself; the next rebuild applies it, and must also drop
  // rows and folder counts left from the unfiltered list.
  used.Model().filter.kind = FileKind::Pictures;
  used.Rebuild();

  ResultsHarness fresh;
  fresh.Append(files);
  fresh.Model().filter.kind = FileKind::Pictures;
  fresh.Rebuild();
  EXPECT_EQ(used.Rows(), fresh.Rows());
  EXPECT_EQ(used.tree.Dump(), fresh.tree.Dump());
  EXPECT_EQ(used.Model().FolderCount(), fresh.Model().FolderCount());
  // one.JPG, three.png and four.gif pass, so upper-case extensions count as well.
  EXPECT_EQ(used.Model().ListedFileCount(), 3u);
  EXPECT_EQ(used.tree.header, u"3 items");
}

TEST(ResultsTreeShape, RepeatedFilesAreListedAndCountedOnce) {
  ResultsHarness list;
  std::vector<CAbstractFile*> files = list.AddBatch({{u"\\a\\x.txt", 5}, {u"\\top.txt", 1}});
  // The first call repeats both files in a new batch, the second repeats one file within a batch.
  // Neither may raise a count.
  list.frame.AddFoundFilesToList(files);
  list.frame.AddFoundFilesToList({files[0], files[0]});
  EXPECT_EQ(list.Model().ListedFileCount(), 2u);
  EXPECT_EQ(list.Model().FindFolder(u"\\a")->fileCount, 1);
  EXPECT_EQ(list.Model().TopLevelItems().size(), 2u);
}

TEST(ResultsTreeShape, FindOrCreateFolderMakesParentsAndRefusesPathsWithoutAFolder) {
  ResultsHarness list;
  ResultsModel& model = list.Model();
  // A lone backslash names no folder and "a" lacks the leading one, so both give null even though
  // creation is allowed.
  EXPECT_EQ(model.FindOrCreateFolder(u"\\", true), nullptr);
  EXPECT_EQ(model.FindOrCreateFolder(u"a", true), nullptr);
  // Without permission to create, a missing folder is null, and the tests below rely on nothing
  // having been made here.
  EXPECT_EQ(model.FindOrCreateFolder(u"\\a\\b\\c", false), nullptr);
  CAbstractFolder* c = model.FindOrCreateFolder(u"\\a\\b\\c", true);
  ASSERT_NE(c, nullptr);
  CAbstractFolder* a = model.FindFolder(u"\\a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(c->parent->parent, a);
  EXPECT_EQ(model.TopLevelItems(), std::vector<CAbstract*>{a});
  // Asking again returns the existing folder, not a second one with the same path.
  EXPECT_EQ(model.FindOrCreateFolder(u"\\a\\b\\c", true), c);
  EXPECT_EQ(list.tree.Dump(), "a (0)\n");  // only the top row: a is not expanded
  // A drive root is its own parent to GetParentFolder; the walk up still ends.
  ASSERT_NE(model.FindOrCreateFolder(u"\\:\\x\\y", true), nullptr);
  EXPECT_NE(model.FindFolder(u"\\:\\"), nullptr);
}

TEST(ResultsTreeShape, DeepHostilePathsStopMakingFoldersAtTheDepthLimit) {
  std::u16string deep;
  // 20000 nested folders are asked for, but only the first 256 may be made.
  for (int i = 0; i < 20000; ++i) deep += u"\\d";
  ResultsHarness list;
  list.Append({{deep + u"\\f.bin", 1}, {u"\\d\\g.bin", 2}});
  list.Rebuild();
  EXPECT_EQ(list.Model().ListedFileCount(), 2u);
  // g.bin lies in the first of the 256 folders, so it adds none.
  EXPECT_EQ(list.Model().FolderCount(), 256u);
  // The deep file is still listed and counted in its ancestors, although its full chain of folders
  // does not exist.
  EXPECT_EQ(list.Model().FindFolder(u"\\d")->fileCount, 2);
}

}  // namespace
}  // namespace qx::test
