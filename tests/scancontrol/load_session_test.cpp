// Loading saved scans on attached images: the disk and partition found again
// (the selected one, another disk with the key, a lost partition added
// again, the whole disk, none), the refusals, the last automatic save, and
// the removal of the disk being scanned.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/text/text_codec.h"
#include "scancontrol/session/data_folder.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/session/load_session.h"
#include "scancontrol/session/save_session.h"
#include "scancontrol/session/session_commands.h"
#include "storage/disks/drive_route.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tests/scancontrol/session_frame.h"
#include "tests/storage/disks/disk_fixtures.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Two attached images with the same layout (LostLayout): `a`, a copy, is
// listed first; `b` is the cached fixture itself.
struct TwoDisks {
  TempDir dir{"qx-load"};
  CDriveRoute drives;
  CDisk* a = nullptr;
  CDisk* b = nullptr;

  FixtureStatus Attach() {
    std::string image;
    FixtureStatus made = LostPartitionsDiskImage(image);
    if (!made.ok()) return made;
    CommandResult copy = RunCommand({"cp", "--sparse=always", image, dir.File("a.img")});
    if (!copy.Ok()) return FixtureStatus::Failed("cp: " + copy.Describe());
    if (!drives.AddDiskImage(dir.File("a.img")) || !drives.AddDiskImage(image))
      return FixtureStatus::Failed("the images do not attach");
    a = drives.allDisks[0].get();
    b = drives.allDisks[1].get();
    return FixtureStatus::Ok();
  }
  static CPart* Fat(CDisk* disk) {
    for (CPart* part : disk->Partitions())
      if (part->fsOffset == LostLayout::kFatOffset) return part;
    return nullptr;
  }
  static CPart* Lost(CDisk* disk) {
    for (CPart* part : disk->Partitions())
      if (part->IsLostPartition() && part->fsOffset == LostLayout::kAtLimitOffset) return part;
    return nullptr;
  }
};

std::unique_ptr<CScannerRezult> ScanOf(const CDisk& disk, uint64_t offset, uint64_t size) {
  auto result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindQuick;
  result->completed = 1;
  result->diskKey = Utf8ToUtf16(disk.GetKey());
  result->fsOffset = offset;
  result->fsSize = size;
  for (const char16_t* path : {u"\\Found files\\one.txt", u"\\Found files\\two.txt"}) {
    auto file = std::make_unique<CAbstractFile>();
    file->SetPath(path);
    result->AppendFile(std::move(file));
  }
  return result;
}

std::string SaveToFile(CScannerRezult& result, const std::string& path) {
  std::string error;
  EXPECT_TRUE(SaveObjectToFile(result, path, &error)) << error;
  return path;
}

void SelectOnPage(SessionFrame& frame, CPart* part) {
  frame.SetUiMode(kModeNoDrive);
  frame.SelectPartition(part, part->GetDisplayName(), part->size, &part->fileSystem);
  frame.SetUiMode(kModeProtection);
}

TEST(LoadSession, FindsTheScannedPartition) {
  using Pick = CPart* (*)(TwoDisks&);
  struct Case {
    const char* name;
    Pick selectedBefore;  // null: nothing selected
    // Writes the saved scan to `path`.
    void (*save)(TwoDisks&, SessionFrame&, const std::string& path);
    LoadSessionOutcome outcome;
    Pick expected;  // the partition selected after the load
  };
  const Pick fatOfA = [](TwoDisks& d) { return TwoDisks::Fat(d.a); };
  const Pick fatOfB = [](TwoDisks& d) { return TwoDisks::Fat(d.b); };
  const auto saveFatOfB = [](TwoDisks& d, SessionFrame&, const std::string& path) {
    CPart* fat = TwoDisks::Fat(d.b);
    SaveToFile(*ScanOf(*d.b, fat->fsOffset, fat->size), path);
  };
  const Case cases[] = {
      {"the selected partition matches", fatOfB, saveFatOfB, LoadSessionOutcome::kLoaded, fatOfB},
      {"another disk has the key", fatOfA, saveFatOfB, LoadSessionOutcome::kLoaded, fatOfB},
      {"a saved lost partition is added again", nullptr,
       [](TwoDisks&, SessionFrame& frame, const std::string& path) {
         // Saved in a session where the search had found it: the save names
         // the disk's lost partitions, and a new list of disks gets it back
         // from the file.
         TwoDisks earlier;
         ASSERT_TRUE(earlier.Attach().ok());
         CPart* lost = earlier.b->AddLostPartition(LostLayout::kAtLimitOffset);
         ASSERT_NE(lost, nullptr);
         SelectOnPage(frame, lost);
         frame.SetCurrentResult(ScanOf(*earlier.b, lost->fsOffset, lost->size));
         frame.SetUiMode(kModeResults);
         EXPECT_TRUE(SaveSession(frame, path));
         frame.SetUiMode(kModeNoDrive);
       },
       LoadSessionOutcome::kLoaded, [](TwoDisks& d) { return TwoDisks::Lost(d.b); }},
      {"the whole disk matches", fatOfA,
       [](TwoDisks& d, SessionFrame&, const std::string& path) {
         CPart* whole = d.b->wholeDisk.get();
         SaveToFile(*ScanOf(*d.b, whole->fsOffset, whole->size), path);
       },
       LoadSessionOutcome::kLoaded, [](TwoDisks& d) { return d.b->wholeDisk.get(); }},
      {"nothing matches", nullptr,
       [](TwoDisks& d, SessionFrame&, const std::string& path) {
         auto result = ScanOf(*d.b, 12345 * 512, 4096);
         result->AddLostPartitionOffset(LostLayout::kAtLimitOffset);
         SaveToFile(*result, path);
       },
       LoadSessionOutcome::kDiskOffline, [](TwoDisks&) -> CPart* { return nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisks disks;
    QX_REQUIRE_FIXTURE(disks.Attach());
    SessionFrame frame;
    const std::string path = disks.dir.File("scan.qxwscan");
    c.save(disks, frame, path);
    if (c.selectedBefore) SelectOnPage(frame, c.selectedBefore(disks));
    const size_t partsOfA = disks.a->Partitions().size();

    ASSERT_EQ(LoadSession(frame, disks.drives, path), c.outcome);
    CPart* expected = c.expected(disks);
    EXPECT_EQ(frame.SelectedPartition(), expected);
    if (c.outcome == LoadSessionOutcome::kLoaded) {
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(frame.Mode(), kModeProtection);
      ASSERT_NE(frame.CurrentResult(), nullptr);
      EXPECT_EQ(frame.CurrentResult()->FileCount(), 2u);
      ASSERT_FALSE(frame.dialogs.empty());
      EXPECT_EQ(frame.dialogs.back().title, "Loading session");
      ASSERT_FALSE(frame.dialogs.back().record.texts.empty());
      EXPECT_EQ(frame.dialogs.back().record.texts[0],
                u"Now loading session. This can take some time, please wait");
      EXPECT_FALSE(frame.dialogs.back().record.cancelEnabled);
    } else {
      EXPECT_EQ(frame.CurrentResult(), nullptr);
      // Lost partitions go only to the disk with the key.
      EXPECT_NE(TwoDisks::Lost(disks.b), nullptr);
    }
    EXPECT_EQ(disks.a->Partitions().size(), partsOfA);
  }
}

// A scan of this version (its files carry first-block checks) whose disk
// sample was cut out, over a disk with nothing carved to tell it by: nothing
// tells whether the disk is the scanned one, so the load asks, naming the
// disk and why, and loads only when the user goes on. A scan of an earlier
// form (no checks) loads as it always did.
TEST(LoadSession, ADiskNothingTellsIsTakenOnlyWhenTheUserGoesOn) {
  TwoDisks disks;
  QX_REQUIRE_FIXTURE(disks.Attach());
  CPart* fat = TwoDisks::Fat(disks.b);
  ASSERT_NE(fat, nullptr);
  struct Case {
    const char* what;
    bool checks;
    bool goOn;
    LoadSessionOutcome outcome;
    size_t asked;
  };
  const Case cases[] = {
      {"checks, the user goes on", true, true, LoadSessionOutcome::kLoaded, 1},
      {"checks, the user does not", true, false, LoadSessionOutcome::kDeclined, 1},
      {"an earlier form", false, false, LoadSessionOutcome::kLoaded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = ScanOf(*disks.b, fat->fsOffset, fat->size);
    if (c.checks) {
      for (auto& file : result->files) {
        file->size = 10;
        file->firstBlockBytes = 10;
        file->firstBlockHash = 0x1234;
      }
    }
    const std::string path = SaveToFile(*result, disks.dir.File("cut.qxwscan"));
    SessionFrame frame;
    frame.goOnWithUnproven = c.goOn;
    std::string error;
    EXPECT_EQ(LoadSession(frame, disks.drives, path, &error), c.outcome) << error;
    ASSERT_EQ(frame.unprovenDisks.size(), c.asked);
    if (c.asked > 0) {
      EXPECT_EQ(frame.unprovenDisks[0], "it cannot be told whether " + disks.b->devicePath +
                                            " is the disk the scan was made on: the saved scan holds no sample of "
                                            "its disk");
    }
    EXPECT_EQ(frame.CurrentResult() != nullptr, c.outcome == LoadSessionOutcome::kLoaded);
    if (c.outcome == LoadSessionOutcome::kDeclined) {
      EXPECT_EQ(error, frame.unprovenDisks[0]);
    }
  }
}

// A device change through the refresh's own path (ApplyRefresh): the disks
// at `pulled` leave the list (their files gone), those at `plugged` join it.
void PullAndPlug(CDriveRoute& drives, const std::vector<std::string>& pulled,
                 const std::vector<std::string>& plugged) {
  CDriveRoute::RefreshPlan plan;
  plan.goneImages = pulled;
  for (const std::string& path : plugged) {
    std::unique_ptr<CDisk> disk = drives.OpenDiskImage(path);
    ASSERT_NE(disk, nullptr) << path;
    plan.opened.push_back(std::move(disk));
  }
  ASSERT_TRUE(drives.ApplyRefresh(std::move(plan)));
}

// Disks pulled and plugged while the load's dialogs run, served by the
// dialogs' own pumps as the window's nested loops serve a device change:
// the file's reading (dialog 0) and, for a scan of an earlier form without
// a sample, the scanned disk's comparison (dialog 1). The list grows past
// its room and loses disks under the load; the load never takes a disk that
// left it: it goes on with those still listed (for a scan with its sample,
// the scanned image's copy at another path) or says the disk is offline.
TEST(LoadSession, DisksPulledAndPluggedWhileItsDialogsRunAreNeverUsedGone) {
  struct Case {
    const char* name;
    bool sampled;   // the scan keeps a sample of its disk
    size_t dialog;  // the dialog the change comes in
    bool pullB;     // the scanned disk is pulled
    bool pullA;     // its copy at another path is pulled
    LoadSessionOutcome outcome;
    CDisk* TwoDisks::*selected;  // the disk whose FAT is selected after; null: none
  };
  const Case cases[] = {
      {"no sample; its copy pulled while the scanned disk is compared", false, 1, false, true,
       LoadSessionOutcome::kLoaded, &TwoDisks::b},
      {"no sample; the scanned disk pulled while it is compared", false, 1, true, false,
       LoadSessionOutcome::kDiskOffline, nullptr},
      {"no sample; the scanned disk pulled while the file is read", false, 0, true, false,
       LoadSessionOutcome::kDiskOffline, nullptr},
      {"sampled; the scanned disk pulled while the file is read: its copy", true, 0, true, false,
       LoadSessionOutcome::kLoaded, &TwoDisks::a},
      {"sampled; both pulled while the file is read", true, 0, true, true, LoadSessionOutcome::kDiskOffline,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisks disks;
    QX_REQUIRE_FIXTURE(disks.Attach());
    std::vector<std::string> plugged;
    for (const char* name : {"c.img", "d.img", "e.img"}) {
      plugged.push_back(disks.dir.File(name));
      CommandResult copy = RunCommand({"cp", "--sparse=always", disks.a->devicePath, plugged.back()});
      ASSERT_TRUE(copy.Ok()) << copy.Describe();
    }
    CPart* fat = TwoDisks::Fat(disks.b);
    ASSERT_NE(fat, nullptr);
    auto result = ScanOf(*disks.b, fat->fsOffset, fat->size);
    if (c.sampled) {
      SessionFrame sampling;
      SelectOnPage(sampling, fat);
      KeepDiskFingerprint(sampling, *result);
      ASSERT_FALSE(result->diskFingerprint.Empty());
      sampling.SetUiMode(kModeNoDrive);
    }
    const std::string path = SaveToFile(*result, disks.dir.File("scan.qxwscan"));

    SessionFrame frame;
    std::vector<std::string> pulled;
    if (c.pullA) pulled.push_back(disks.a->devicePath);
    if (c.pullB) pulled.push_back(disks.b->devicePath);
    bool changed = false;
    frame.insideDialog = [&](size_t dialog) {
      if (dialog != c.dialog || changed) return;
      changed = true;
      PullAndPlug(disks.drives, pulled, plugged);
    };
    EXPECT_EQ(LoadSession(frame, disks.drives, path), c.outcome);
    ASSERT_TRUE(changed) << "no dialog " << c.dialog << " ran; " << frame.dialogs.size() << " did";
    frame.insideDialog = nullptr;
    EXPECT_EQ(disks.drives.allDisks.size(), 2 + plugged.size() - pulled.size());
    CPart* selected = frame.SelectedPartition();
    if (!c.selected) {
      EXPECT_EQ(selected, nullptr);
      EXPECT_EQ(frame.CurrentResult(), nullptr);
      continue;
    }
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected, TwoDisks::Fat(disks.*c.selected));
    const bool listed = std::any_of(disks.drives.allDisks.begin(), disks.drives.allDisks.end(),
                                    [&](const auto& disk) { return disk.get() == selected->disk; });
    EXPECT_TRUE(listed);
    ASSERT_NE(frame.CurrentResult(), nullptr);
    EXPECT_EQ(frame.CurrentResult()->FileCount(), 2u);
  }
}

TEST(LoadSession, RefusesWithoutTouchingTheWindow) {
  TwoDisks disks;
  QX_REQUIRE_FIXTURE(disks.Attach());
  CPart* fat = TwoDisks::Fat(disks.b);
  const std::string path =
      SaveToFile(*ScanOf(*disks.b, fat->fsOffset, fat->size), disks.dir.File("s.qxwscan"));
  const std::string fifo = disks.dir.File("fifo.qxwscan");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string damaged = disks.dir.File("damaged.qxwscan");
  WriteFile(damaged, std::string(100, '\x7f'));

  struct Case {
    const char* name;
    void (*prepare)(SessionFrame&, CPart*);
    std::string path;
    LoadSessionOutcome outcome;
  };
  const Case cases[] = {
      {"a result exists",
       [](SessionFrame& f, CPart*) { f.SetCurrentResult(std::make_unique<CScannerRezult>()); }, path,
       LoadSessionOutcome::kRefused},
      {"results view", [](SessionFrame& f, CPart* p) { SelectOnPage(f, p), f.SetUiMode(kModeResults); }, path,
       LoadSessionOutcome::kRefused},
      {"protection screen", [](SessionFrame& f, CPart* p) { SelectOnPage(f, p), f.protectionScreen = 1; },
       path, LoadSessionOutcome::kRefused},
      {"no file", [](SessionFrame&, CPart*) {}, disks.dir.File("missing.qxwscan"),
       LoadSessionOutcome::kRefused},
      {"a FIFO", [](SessionFrame&, CPart*) {}, fifo, LoadSessionOutcome::kRefused},
      {"not a saved scan", [](SessionFrame&, CPart*) {}, damaged, LoadSessionOutcome::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFrame frame;
    c.prepare(frame, TwoDisks::Fat(disks.a));
    CPart* selected = frame.SelectedPartition();
    CScannerRezult* result = frame.CurrentResult();
    EXPECT_EQ(LoadSession(frame, disks.drives, c.path), c.outcome);
    EXPECT_EQ(frame.SelectedPartition(), selected);
    EXPECT_EQ(frame.CurrentResult(), result);
  }
}

void Touch(const std::string& path, const char* when) {
  CommandResult touched = RunCommand({"touch", "-d", when, path});
  ASSERT_TRUE(touched.Ok()) << touched.Describe();
}

TEST(ResumeLastScan, LoadsTheNewestAutomaticSave) {
  TwoDisks disks;
  QX_REQUIRE_FIXTURE(disks.Attach());
  ScopedEnvironment dataHome("XDG_DATA_HOME", disks.dir.File("share"));
  {
    SessionFrame frame;
    EXPECT_EQ(ResumeLastScan(frame, disks.drives), LoadSessionOutcome::kRefused);  // none saved yet
  }
  CPart* onA = TwoDisks::Fat(disks.a);
  CPart* onB = disks.b->wholeDisk.get();
  fs::create_directories(DataFolderPath());
  const std::string fileA =
      SaveToFile(*ScanOf(*disks.a, onA->fsOffset, onA->size), AutomaticSessionPath(*onA));
  const std::string fileB =
      SaveToFile(*ScanOf(*disks.b, onB->fsOffset, onB->size), AutomaticSessionPath(*onB));

  struct Case {
    const char* timeA;
    const char* timeB;
    CPart* expected;
  };
  const Case cases[] = {
      {"2024-01-01 10:00:00", "2024-01-01 10:00:01", onB},
      {"2024-01-01 10:00:01", "2024-01-01 10:00:00", onA},
      {"2024-01-01 10:00:00", "2024-01-01 10:00:00", onA},  // equal: the first met
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timeA) + " / " + c.timeB);
    Touch(fileA, c.timeA);
    Touch(fileB, c.timeB);
    SessionFrame frame;
    ASSERT_EQ(ResumeLastScan(frame, disks.drives), LoadSessionOutcome::kLoaded);
    EXPECT_EQ(frame.SelectedPartition(), c.expected);
    EXPECT_EQ(frame.Mode(), kModeResults);
    EXPECT_EQ(frame.listedFileCount, 2u);
  }
}

TEST(OnScannedDiskRemoved, SavesAnUnsavedScanOnceAndTellsTheUser) {
  struct Case {
    const char* name;
    size_t files;
    bool savedBefore;
    bool selected;
    bool fileWritten;
    int notices;
  };
  const Case cases[] = {
      {"unsaved with files", 2, false, true, true, 1},
      {"unsaved without files", 0, false, true, false, 1},
      {"already saved", 2, true, true, false, 0},
      {"another partition", 2, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDisks disks;
    QX_REQUIRE_FIXTURE(disks.Attach());
    ScopedEnvironment dataHome("XDG_DATA_HOME", disks.dir.File("share"));
    CPart* part = TwoDisks::Fat(disks.b);
    SessionFrame frame;
    SelectOnPage(frame, part);
    auto result = ScanOf(*disks.b, part->fsOffset, part->size);
    if (c.files == 0) result = std::make_unique<CScannerRezult>();
    result->saved = c.savedBefore ? 1 : 0;
    frame.SetCurrentResult(std::move(result));
    frame.SetUiMode(kModeResults);

    CPart* removed = c.selected ? part : disks.b->wholeDisk.get();
    for (int time = 0; time < 2; ++time) {
      OnScannedDiskRemoved(frame, removed);
      frame.Queue().Pump();
    }
    EXPECT_EQ(frame.diskGoneNotices, c.notices);
    EXPECT_EQ(fs::exists(AutomaticSessionPath(*part)), c.fileWritten);
    EXPECT_EQ(removed->removed.load(), c.selected ? 1 : 0);
    if (c.selected) {
      EXPECT_EQ(frame.CurrentResult(), nullptr);
      EXPECT_EQ(frame.SelectedPartition(), nullptr);
      EXPECT_EQ(frame.Mode(), kModeNoDrive);
    } else {
      EXPECT_NE(frame.CurrentResult(), nullptr);
      EXPECT_EQ(frame.Mode(), kModeResults);
    }
  }
}

// The detach of the scanned image ends the scan and saves it under a
// dialog; a refresh served inside that dialog may drop the same disk (its
// file gone): it is saved and dropped once all the same.
TEST(DetachDiskImage, EndsTheScanSavesItAndDropsTheDisk) {
  for (const bool pulledWhileSaved : {false, true}) {
    SCOPED_TRACE(pulledWhileSaved ? "its file gone while the scan is saved" : "plain");
    TwoDisks disks;
    QX_REQUIRE_FIXTURE(disks.Attach());
    ScopedEnvironment dataHome("XDG_DATA_HOME", disks.dir.File("share"));
    CPart* part = TwoDisks::Fat(disks.b);
    const std::string automatic = AutomaticSessionPath(*part);
    SessionFrame frame;
    SelectOnPage(frame, part);
    frame.SetCurrentResult(ScanOf(*disks.b, part->fsOffset, part->size));
    frame.SetUiMode(kModeResults);
    bool pulled = false;
    if (pulledWhileSaved) {
      frame.insideDialog = [&](size_t) {
        if (pulled) return;
        pulled = true;
        PullAndPlug(disks.drives, {disks.b->devicePath}, {});
      };
    }
    DetachDiskImage(frame, disks.drives, disks.b);
    frame.Queue().Pump();
    EXPECT_EQ(pulled, pulledWhileSaved);
    EXPECT_EQ(disks.drives.allDisks.size(), 1u);
    EXPECT_EQ(disks.drives.GoneDiskCount(), 0u);
    EXPECT_EQ(frame.SelectedPartition(), nullptr);
    EXPECT_EQ(frame.diskGoneNotices, 1);
    SavedScanLoad load = LoadSavedScan(automatic);
    ASSERT_TRUE(load.result) << load.error;
    EXPECT_EQ(load.result->FileCount(), 2u);
  }
}

}  // namespace
}  // namespace qx::test
