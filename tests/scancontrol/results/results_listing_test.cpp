// How the results list is filled: check states while a scan runs, the
// progress-dialog path of large listings, and listings that arrive while
// another one runs.
#include <gtest/gtest.h>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "storage/fsscan/ui_callbacks.h"
#include "storage/model/abstract_folder.h"
#include "tests/scancontrol/results/results_harness.h"

namespace qx::test {
namespace {

// Numbers run from `first` to `first + count - 1`, and each size is the number plus one. An empty
// folder name gives top-level files: ("", 11, 5000) makes "\f5000.bin" to "\f5010.bin" with sizes
// 5001 to 5011.
std::vector<FileSpec> NumberedFiles(std::string_view folder, size_t count, size_t first = 0) {
  std::vector<FileSpec> specs;
  for (size_t n = first; n < first + count; ++n)
    specs.push_back({AsciiToUtf16(std::string(folder) + "\\f" + std::to_string(n) + ".bin"), n + 1});
  return specs;
}

std::u16string ItemsHeader(size_t count) { return AsciiToUtf16(std::to_string(count) + " items"); }

TEST(ResultsCheckStates, RoughWhileTheScanRunsAndExactAfterIt) {
  ResultsHarness list;
  // The flag decides how states are worked out when a batch is listed: with 1 they may be rough,
  // and the batch listed after it returns to 0 must put them right.
  list.Result().scanning = 1;
  list.AddBatch({{u"\\A\\B\\f1", 1, 0, 0, true}});
  CAbstractFolder* a = list.Model().FindFolder(u"\\A");
  CAbstractFolder* b = list.Model().FindFolder(u"\\A\\B");
  EXPECT_EQ(b->checkState, FolderCheckAll);
  // The first checked file settles its own folder, but the parent above it is left unknown while
  // the scan runs.
  EXPECT_EQ(a->checkState, FolderCheckUnknown);

  list.AddBatch({{u"\\A\\B\\f2", 1, 0, 0, true}});
  EXPECT_EQ(b->checkState, FolderCheckSome);  // rough: both files are checked
  EXPECT_EQ(a->checkState, FolderCheckSome);

  list.Result().scanning = 0;
  list.AddBatch({{u"\\A\\C\\f3", 1, 0, 0, true}});
  // The batch touched only \A\C, yet \A\B is corrected too, so the first listing after the scan
  // has to revisit folders outside its own files.
  EXPECT_EQ(b->checkState, FolderCheckAll);
  EXPECT_EQ(list.Model().FindFolder(u"\\A\\C")->checkState, FolderCheckAll);
  EXPECT_EQ(a->checkState, FolderCheckAll);

  // The flag is changed behind the model's back, so only the rebuild can bring it into the folder
  // states. The folders are then looked up by path again instead of being read through `a` and
  // `b`.
  list.Result().files[0]->checked = 0;
  list.Rebuild();
  EXPECT_EQ(list.Model().FindFolder(u"\\A\\B")->checkState, FolderCheckSome);
  EXPECT_EQ(list.Model().FindFolder(u"\\A\\C")->checkState, FolderCheckAll);
  EXPECT_EQ(list.Model().FindFolder(u"\\A")->checkState, FolderCheckSome);
}

TEST(ResultsCheckStates, RecomputeCheckStateCountsFilesAndSubfolders) {
  CAbstractFolder empty;
  empty.RecomputeCheckState();
  // With no children nothing is unchecked, and the result is "all", not "none".
  EXPECT_EQ(empty.checkState, FolderCheckAll);

  auto checkedFile = MakeFoundFile({u"\\x\\a", 1, 0, 0, true});
  auto uncheckedFile = MakeFoundFile({u"\\x\\b", 1, 0, 0, false});
  CAbstractFolder allChecked, noneChecked, mixed, top;
  allChecked.children = {checkedFile.get()};
  noneChecked.children = {uncheckedFile.get()};
  mixed.children = {checkedFile.get(), uncheckedFile.get()};
  top.children = {&allChecked, &noneChecked};
  // A single call on the top folder must also work out the states of the folders below it, as
  // nobody calls them directly.
  top.RecomputeCheckState();
  EXPECT_EQ(allChecked.checkState, FolderCheckAll);
  EXPECT_EQ(noneChecked.checkState, FolderCheckNone);
  EXPECT_EQ(top.checkState, FolderCheckSome);
  top.children = {&mixed};
  top.RecomputeCheckState();
  EXPECT_EQ(mixed.checkState, FolderCheckSome);
  EXPECT_EQ(top.checkState, FolderCheckSome);  // 255 below counts as neither
}

TEST(ResultsListingInDialog, LargeBatchReachesTheTreeOnlyThroughSentNotices) {
  ResultsHarness list;
  list.AddBatch({{u"\\shown\\first.bin", 1}});
  CAbstractFolder* shown = list.Model().FindFolder(u"\\shown");
  // Expanding the folder gives its files rows of their own in the tree; otherwise the 1990 files
  // added below would not show up in the count of adds.
  list.Model().ExpandFolder(shown);
  const size_t addsBefore = list.tree.adds;

  // 1990 files in the expanded folder and 11 at the top level make 2001, exactly the threshold
  // asserted below. With the one file listed earlier the folder holds 1991 and the list 2002.
  std::vector<FileSpec> batch = NumberedFiles("\\shown", 1990);
  for (FileSpec& top : NumberedFiles("", 11, 5000)) batch.push_back(top);
  ASSERT_EQ(batch.size(), kListInDialogFrom);
  list.AddBatch(batch);

  // The listing works off the user-interface thread here, so every change to the tree has to be
  // sent over; a direct call would be counted.
  EXPECT_EQ(list.tree.offThreadCalls.load(), 0u);
  EXPECT_EQ(list.tree.adds - addsBefore, 1990u + 11u);
  EXPECT_EQ(shown->fileCount, 1991);
  EXPECT_EQ(list.Model().ListedFileCount(), 2002u);
  EXPECT_EQ(list.tree.header, u"2002 items");
  EXPECT_GE(list.tree.folderUpdates, 1u);

  const HeadlessProgressDialog::Record record = list.dialog.Recorded();
  EXPECT_EQ(record.titles, std::vector<std::u16string>{LoadUiString(11179)});
  EXPECT_EQ(record.texts, std::vector<std::u16string>{LoadUiString(11247)});
  // The values match whole percentages at 0, 1000 and 2000 of 2001 files: 100000 / 2001 gives 49
  // and 200000 / 2001 gives 99.
  EXPECT_EQ(record.positions, (std::vector<int>{0, 49, 99}));
  EXPECT_FALSE(record.cancelEnabled);
}

TEST(ResultsListingInDialog, SmallerBatchesStayOnTheUserInterfaceThread) {
  ResultsHarness list;
  // One file below the threshold, so no dialog may open.
  list.AddBatch(NumberedFiles("\\a", kListInDialogFrom - 1));
  EXPECT_TRUE(list.dialog.Recorded().titles.empty());
  EXPECT_EQ(list.Model().ListedFileCount(), kListInDialogFrom - 1);
}

// A scan's batch notice that the user-interface thread handles while a
// listing runs (in the dialog, or at the pump every 1000 files).
struct ReentryCase {
  const char* name;
  // The count picks the path: 2500 is above the dialog threshold of 2001, while 1500 stays below
  // it but still passes the pump at 1000 files.
  size_t filesBefore;
};

class ResultsListingReentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(ResultsListingReentry, BatchPostedDuringARebuildIsListedOnceAfterIt) {
  ResultsHarness list;
  // The files are only appended, not listed, so the rebuild below has the whole count to work
  // through.
  list.Append(NumberedFiles("\\a", GetParam().filesBefore));
  auto late = std::make_unique<WalkBatch>();
  late->files.push_back(MakeFoundFile({u"\\a\\late.bin", 7}));
  late->files.push_back(MakeFoundFile({u"\\z\\late2.bin", 8}));
  // Taken before the batch is moved into the notice; the file object itself stays the same, so the
  // pointer can be compared later.
  CAbstractFile* lateFile = late->files[0].get();
  // Posting only queues the notice. It runs when the rebuild lets the queue be pumped, which is in
  // the middle of the listing.
  list.bridge.Post(UiAppendFoundBatch(std::move(late)));

  list.Rebuild();
  EXPECT_EQ(list.bridge.Pending(), 0u);  // the notice ran during the rebuild
  EXPECT_EQ(list.Model().ListedFileCount(), GetParam().filesBefore + 2);
  CAbstractFolder* a = list.Model().FindFolder(u"\\a");
  // Only one of the two late files lies in \a; the other makes the folder \z, hence plus 1 here
  // and plus 2 for the whole list.
  EXPECT_EQ(a->fileCount, static_cast<int32_t>(GetParam().filesBefore + 1));
  ASSERT_FALSE(a->children.empty());
  // Being last shows that the batch waited for the running rebuild and did not slip in between its
  // files.
  EXPECT_EQ(a->children.back(), lateFile);
  EXPECT_EQ(list.tree.header, ItemsHeader(GetParam().filesBefore + 2));

  const std::string afterNotice = list.Rows();
  list.Rebuild();
  // A second rebuild reads the files from the result, so equal rows prove that the late files were
  // stored there and listed neither twice nor out of order.
  EXPECT_EQ(list.Rows(), afterNotice);
}

INSTANTIATE_TEST_SUITE_P(Paths, ResultsListingReentry,
                         ::testing::Values(ReentryCase{"InTheDialog", 2500},
                                           ReentryCase{"OnThisThread", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResultsListingReentryQueue, BatchesWaitingWhenARebuildStartsAreListedByIt) {
  ResultsHarness list;
  list.Append(NumberedFiles("\\a", 2500));
  // While the first rebuild runs: a rebuild is asked for, then a scan hands
  // over a batch. The second rebuild already sees the batch's files.
  list.bridge.Post([&](MainFrameState&) { list.Rebuild(); });
  auto batch = std::make_unique<WalkBatch>();
  batch->files.push_back(MakeFoundFile({u"\\a\\new.bin", 3}));
  list.bridge.Post(UiAppendFoundBatch(std::move(batch)));
  list.Rebuild();
  // The new file is reached both by the second rebuild and by its own notice, but must count once:
  // 2500 + 1.
  EXPECT_EQ(list.Model().ListedFileCount(), 2501u);
  EXPECT_EQ(list.Model().FindFolder(u"\\a")->fileCount, 2501);
  // One dialog for each rebuild; the notice for a single file adds none.
  EXPECT_EQ(list.dialog.Recorded().titles.size(), 2u);
}

class ResultsListingSessionEnd : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(ResultsListingSessionEnd, StopsTheListingAndClearsTheList) {
  ResultsHarness list;
  list.Append(NumberedFiles("\\a", GetParam().filesBefore));
  // The session ends from inside the pump, while the listing still has files of that result to go
  // through. It must stop without touching them again.
  list.bridge.Post([](MainFrameState& frame) { frame.EndSession(); });
  list.Rebuild();
  EXPECT_EQ(list.frame.CurrentResult(), nullptr);
  EXPECT_EQ(list.Model().ListedFileCount(), 0u);
  EXPECT_EQ(list.Model().FolderCount(), 0u);
  EXPECT_EQ(list.tree.header, u"0 items");
  EXPECT_FALSE(list.frame.RecoveryDialogRunning());
}

INSTANTIATE_TEST_SUITE_P(Paths, ResultsListingSessionEnd,
                         ::testing::Values(ReentryCase{"InTheDialog", 2500}, ReentryCase{"OnThisThread", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
