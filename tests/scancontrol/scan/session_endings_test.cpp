// Every scan worker, ended in every phase of its work in every way the
// window ends a session: the worker is joined within a bound, the result is
// freed once (AddressSanitizer watches), no notice of the ended session runs
// afterwards, and the keep-awake holds balance. The workers: the quick scan,
// the deep scan, the all-methods sequence, the protected-data load (through
// the real service client over a socket, from a stand-in service that can
// fall silent), and the dialog workers of the partition search and of the
// disk image. A recovery's dialog worker, ended every way, keeps its session
// until it was joined. A disk removal is the real one: the image's file goes
// and the disk list's refresh drops the disk, which is freed once its last
// user (the session, the dialog's worker) has finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "protection/service.h"
#include "scancontrol/imaging/create_disk_image.h"
#include "scancontrol/recovery/recover_thread.h"
#include "scancontrol/scan/partition_search_thread.h"
#include "scancontrol/scan/protected_data_thread.h"
#include "scancontrol/scan/scan_session.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/session/load_session.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "storage/model/scanner_rezult.h"
#include "tests/protection/fake_vault_server.h"
#include "tests/scancontrol/scan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// A picture the deep scan carves: start of image, an application segment, a
// start of scan, `size` bytes in all with no marker in the coded data, end
// of image.
std::string CarvablePicture(size_t size, uint64_t seed) {
  std::string picture = "\xFF\xD8\xFF\xE0" + std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  picture += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  std::string coded = RandomBytes(size - picture.size() - 2, seed);
  for (char& c : coded)
    if (c == '\xFF') c = '\x7F';
  return picture + coded + "\xFF\xD9";
}

// The quick scan's deleted files, and deleted pictures over several of the
// deep scan's chunks, so that each worker has a first batch, later batches
// and something to save.
FixtureStatus MakeFat32WithCarvableDeletions(const std::string& folder) {
  const std::string image = folder + "/fat32.img";
  FatOptions options;
  options.sizeBytes = 64 * 1024 * 1024;
  std::vector<ImageFile> files = {{"KEEP.TXT", RandomBytes(3000, 1)},
                                  {"gone file.txt", RandomBytes(5000, 3)}};
  std::vector<std::string> deleted = {"gone file.txt"};
  for (int n = 0; n < 8; ++n) {
    const std::string name = "DCIM/PHOTO" + std::to_string(n) + ".JPG";
    files.push_back({name, CarvablePicture(48000 + 1000 * n, 10 + n)});
    deleted.push_back(name);
  }
  FixtureStatus made = MakeFatImage(image, options, files);
  if (!made.ok()) return made;
  return DeleteFatFiles(image, deleted);
}

enum class Worker { kQuick, kDeep, kAllMethods, kProtectedData, kPartitionSearch, kImaging };
enum class Phase { kSetUp, kFirstBatch, kMidScan, kSaving, kFinalNotices };
enum class Ending { kStop, kLoad, kDiskRemoval, kClose };

const char* Name(Worker w) {
  switch (w) {
    case Worker::kQuick:
      return "quick";
    case Worker::kDeep:
      return "deep";
    case Worker::kAllMethods:
      return "all methods";
    case Worker::kProtectedData:
      return "protected data";
    case Worker::kPartitionSearch:
      return "partition search";
    case Worker::kImaging:
      return "imaging";
  }
  return "";
}
const char* Name(Phase p) {
  return p == Phase::kSetUp        ? "set-up"
         : p == Phase::kFirstBatch ? "first batch"
         : p == Phase::kMidScan    ? "mid-scan"
         : p == Phase::kSaving     ? "saving"
                                   : "final notices";
}
const char* Name(Ending e) {
  return e == Ending::kStop          ? "stop"
         : e == Ending::kLoad        ? "load"
         : e == Ending::kDiskRemoval ? "disk removal"
                                     : "close";
}

// A progress dialog's position above 0: its work has shown progress.
bool DialogMoved(const std::string& event) {
  return event.rfind("dialog pos ", 0) == 0 && event != "dialog pos 0";
}

// Whether the last of the recorded `events` marks `phase`. A dialog worker's
// set-up is its first text, its first batch its first progress, and its
// mid-scan a later progress.
bool Marks(Phase phase, const std::vector<std::string>& events) {
  const std::string& event = events.back();
  switch (phase) {
    case Phase::kSetUp:
      return event.rfind("status ", 0) == 0 || event.rfind("dialog text ", 0) == 0;
    case Phase::kFirstBatch:
      return event == "files" || DialogMoved(event);
    case Phase::kMidScan:
      // The scan goes on after it showed files: a later batch, or a new
      // status line (the deep scan's progress, the next step of a sequence).
      if (DialogMoved(event)) return std::find_if(events.begin(), events.end() - 1, DialogMoved) != events.end() - 1;
      return (event == "files" || event.rfind("status ", 0) == 0) &&
             std::find(events.begin(), events.end() - 1, "files") != events.end() - 1;
    case Phase::kSaving:
      return event == "save";
    case Phase::kFinalNotices:
      return event.rfind("tray ", 0) == 0 || event.rfind("message ", 0) == 0;
  }
  return false;
}

// The protection service as the protected-data worker meets it: the real
// client over a socket, and a stand-in service that sends the records of
// the volume's deleted pictures and answers, or (`silent`) sends them and
// then never answers, as a service that hangs.
class StandInService {
 public:
  StandInService() {
    server_ = std::make_unique<test::FakeVaultServer>(
        socket_, [this](std::unique_ptr<MpsMessage>& call, const std::string&, MpsConnection& connection) {
          Value* visit = nullptr;
          std::string_view path;
          retrieveDict__value(call->dict, "fnVisit", &visit);
          retrieveString__value(visit, "sNsPath", &path);
          for (int n = 0; n < 3; ++n)
            Notify(connection, std::string(path), [n](Value* dict) {
              placeString__value(dict, "sFolder", "/DCIM", nullptr);
              placeString__value(dict, "sFile", "PHOTO" + std::to_string(n) + ".JPG", nullptr);
              placeInt64__value(dict, "nSize", 48000 + 1000 * n, nullptr);
              placeInt64At__value(placeArray__value(dict, "rgOffsets", 9, nullptr), 0, 100 + 20 * n, nullptr);
              placeInt64At__value(placeArray__value(dict, "rgExtents", 9, nullptr), 0, 12, nullptr);
            });
          if (!silent) return AnswerOk(call, connection);
          std::lock_guard held(heldMutex_);
          held_.push_back(std::move(call));
        });
    CServiceOptions options;
    options.socketPath = socket_;
    // Far beyond the table's bound: only the worker's stop request can end
    // the wait for a silent service in time.
    options.requestTimeout = std::chrono::seconds(60);
    options.enumerationTimeout = std::chrono::seconds(60);
    options.log = log_;
    client_ = std::make_unique<CService>(options);
    scan_ = std::make_unique<ServiceProtectedData>(*client_);
  }
  ~StandInService() {
    scan_.reset();
    client_.reset();
    server_.reset();
    std::fclose(log_);
  }
  ProtectedDataScan* Scan() { return scan_.get(); }
  std::atomic<bool> silent{false};

 private:
  TempDir dir_;
  std::string socket_ = dir_.File("vaultd.sock");
  // The calls of a silent service, never answered; the server's threads
  // keep them here (not in the server, which its destruction takes away
  // while they may still run).
  std::mutex heldMutex_;
  std::vector<std::unique_ptr<MpsMessage>> held_;
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::FakeVaultServer> server_;
  std::unique_ptr<CService> client_;
  std::unique_ptr<ServiceProtectedData> scan_;
};

// The volume's image under a name of the case's own in `dir` (a hard link,
// else a copy), which a disk removal takes away: an attached image whose
// file went is a disk that went.
std::string PluggedImage(const std::string& fixture, const TempDir& dir) {
  const std::string plugged = dir.File("plugged.img");
  std::error_code error;
  std::filesystem::create_hard_link(fixture, plugged, error);
  if (error) std::filesystem::copy_file(fixture, plugged, error);
  return error ? std::string() : plugged;
}

// Unplugs the attached image: its file goes, and the disk list's refresh
// (ApplyRefresh) drops its disk, as a device change in the window does.
void Unplug(ScanHarness& h, const std::string& image) {
  std::filesystem::remove(image);
  EXPECT_TRUE(h.drives.RefreshDisks());
}

// Pumps until the disks the list dropped were freed (their last users have
// ended); false when some are still held after `timeout`.
bool GoneDisksFreed(ScanHarness& h, std::chrono::milliseconds timeout = 10s) {
  return h.bridge.PumpUntil([&] { return h.drives.GoneDiskCount() == 0; }, timeout);
}

// The files in `folder`, by name, with their sizes.
std::map<std::string, uintmax_t> FilesIn(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return files;
}

class SessionEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(CachedFixture("scan-fat32-carvable-deletions", MakeFat32WithCarvableDeletions, folder_));
  }
  std::string folder_;
};

TEST_F(SessionEndings, EveryWorkerEndsInEveryPhaseEveryWay) {
  int endedCases = 0;
  int dialogCasesEnded = 0;
  int protectedCasesEnded = 0;
  StandInService service;
  for (Worker worker : {Worker::kQuick, Worker::kDeep, Worker::kAllMethods, Worker::kProtectedData,
                        Worker::kPartitionSearch, Worker::kImaging})
    for (Phase phase : {Phase::kSetUp, Phase::kFirstBatch, Phase::kMidScan, Phase::kSaving, Phase::kFinalNotices})
      for (Ending ending : {Ending::kStop, Ending::kLoad, Ending::kDiskRemoval, Ending::kClose}) {
        SCOPED_TRACE(std::string(Name(worker)) + ", " + Name(phase) + ", " + Name(ending));
        const bool dialogWorker = worker == Worker::kPartitionSearch || worker == Worker::kImaging;
        // The dialogs save nothing: their whole runs are seen in the
        // other phases' unended cases already.
        if (dialogWorker && phase == Phase::kSaving) continue;
        ScanHarness h;
        TempDir plugged;
        const std::string image = PluggedImage(folder_ + "/fat32.img", plugged);
        ASSERT_FALSE(image.empty());
        CPart* part = h.Attach(image, 1);
        ASSERT_NE(part, nullptr);
        // The partition search runs over the whole disk, as the window's
        // command does from the disk's row.
        CPart* selected = worker == Worker::kPartitionSearch ? part->disk->wholeDisk.get() : part;
        ASSERT_NE(selected, nullptr);
        h.Select(*selected);
        part->volumeInterfacePath = "/dev/disk/by-uuid/endings";
        if (worker == Worker::kProtectedData) h.env.protectedData = service.Scan();
        // Ended while it waits for the list, the protected-data load meets a
        // service that has fallen silent.
        service.silent = phase == Phase::kSetUp;
        TempDir dir;
        const std::string imageFolder = dir.MakeSubdir("image");
        DiskImageOutcome imaged;
        h.env.autoSave = [&](MainFrameState& f) {
          if (CScannerRezult* result = f.CurrentResult()) result->saved = 1;
          static_cast<RecordingFrame&>(f).Record("save");
        };
        bool ended = false;
        size_t endedAt = 0;
        h.frame.onEvent = [&](const std::string&) {
          if (ended || !Marks(phase, h.frame.events)) return;
          ended = true;
          endedAt = h.frame.events.size();
          MainFrameState& frame = h.frame;
          switch (ending) {
            case Ending::kStop:
              frame.stopRequested = 1;
              break;
            case Ending::kLoad:
              // A load ends the session first; then a loaded result comes.
              frame.EndSession();
              if (!frame.Session()) frame.SetCurrentResult(std::make_unique<CScannerRezult>());
              break;
            case Ending::kDiskRemoval:
              Unplug(h, image);
              break;
            case Ending::kClose:
              SaveBeforeEndingSession(frame, dir.File("close.qxwscan"));
              frame.EndSession();
              break;
          }
        };
        const auto start = std::chrono::steady_clock::now();
        h.Run([&] {
          switch (worker) {
            case Worker::kQuick:
              return StartQuickScan(h.env);
            case Worker::kDeep:
              return StartDeepScan(h.env, true);
            case Worker::kAllMethods:
              return StartAllMethods(h.env);
            case Worker::kProtectedData:
              return StartProtectedData(h.env);
            case Worker::kPartitionSearch: {
              // The window's command: a modal dialog over the worker, from
              // the disk's page (no scan session).
              PartitionSearchRequest request{&h.env, selected};
              UPWorkerContext context;
              context.worker = PartitionSearchWorker;
              context.parameter = &request;
              h.frame.RunProgressDialog(u"Searching", /*cancelAllowed=*/true, context);
              return true;
            }
            case Worker::kImaging:
              imaged = CreateDiskImage(h.frame, imageFolder + "/disk.dmg");
              return true;
          }
          return false;
        });
        // What the ending deferred runs now.
        h.frame.PumpPendingMessage();
        const bool unplugged = ended && ending == Ending::kDiskRemoval;
        if (unplugged) {
          // The disk left the list at once and was freed once its last user
          // (the session, the dialog's worker) had ended; the scan of it
          // ended with it.
          EXPECT_TRUE(h.drives.allDisks.empty());
          EXPECT_TRUE(GoneDisksFreed(h)) << h.drives.GoneDiskCount();
          EXPECT_EQ(h.frame.SelectedPartition(), nullptr);
          EXPECT_EQ(h.frame.Mode(), kModeNoDrive);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 30s);
        EXPECT_FALSE(ScanWorking(h.frame));
        EXPECT_EQ(h.frame.searchRunning.load(), 0);
        EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
        if (worker == Worker::kProtectedData && ended) {
          ++protectedCasesEnded;
          // The service's silence (60 s) did not hold the end up.
          EXPECT_LT(took, 10s);
        }
        // A dialog's progress is posted, not sent: its worker may be ahead of
        // what the dialog showed when the ending came, so what a dialog
        // worker did is checked against what it left, not against the phase.
        if (worker == Worker::kPartitionSearch) {
          // Told once, and only by a search that ran to its end; the
          // volume's own partition is never added again as a lost one.
          const auto told = std::count(h.frame.events.begin(), h.frame.events.end(),
                                       "tray Search for lost partitions finished");
          EXPECT_LE(told, 1);
          if (!ended) {
            EXPECT_EQ(told, 1);
          }
          if (!unplugged)
            for (CPart* found : part->disk->Partitions()) EXPECT_FALSE(found->IsLostPartition());
        }
        if (worker == Worker::kImaging) {
          // What the command answers is what is on the disk: a whole image
          // when it says created, else no file at all (no temporary left).
          const std::map<std::string, uintmax_t> files = FilesIn(imageFolder);
          if (imaged.result == DiskImageResult::kCreated) {
            EXPECT_EQ(files, (std::map<std::string, uintmax_t>{{"disk.dmg", imaged.imageBytes}}));
            EXPECT_GT(imaged.imageBytes, 0u);
          } else {
            EXPECT_TRUE(files.empty()) << files.size();
            EXPECT_TRUE(ended) << "an image nobody ended was not made";
          }
        }
        if (dialogWorker && ended) ++dialogCasesEnded;
        // After the ended session's results were cleared, nothing of its
        // worker was shown. (A dialog worker of the disk's page works for
        // no session: what it shows is not bound to one.)
        if (ended && ending != Ending::kStop && !dialogWorker) {
          size_t lastClear = 0;
          for (size_t i = endedAt; i < h.frame.events.size(); ++i)
            if (h.frame.events[i] == "clear") lastClear = i;
          for (size_t i = lastClear + 1; lastClear && i < h.frame.events.size(); ++i) {
            const std::string& event = h.frame.events[i];
            EXPECT_TRUE(event != "files" && event.rfind("tray ", 0) != 0 && event != "save")
                << "after the end: " << event;
          }
        }
        // The session ends (the result freed once) as the window closes.
        h.frame.EndSession();
        EXPECT_EQ(h.frame.CurrentResult(), nullptr);
        if (ended) ++endedCases;
      }
  // A phase some worker does not have (a standalone quick scan of this small
  // volume shows one batch and saves nothing; the protected-data load shows
  // one batch) lets it run to its end; every other case was ended, the deep
  // scan's in all five phases. The dialogs show their text and their tray
  // notice always; their first and later progress usually (the position is
  // coalesced: a loaded machine may show only the last).
  EXPECT_GE(endedCases, 48 + 8 + 16) << endedCases;
  EXPECT_GE(protectedCasesEnded, 8) << protectedCasesEnded;
  EXPECT_GE(dialogCasesEnded, 16) << dialogCasesEnded;
}

// The ending a recovery test asks for, run on the user-interface thread by
// a notice the dialog's worker posts before it starts copying.
struct RecoveryEnding {
  Ending ending = Ending::kStop;
  std::function<void()> unplug;
  std::string closeSave;
  std::atomic<bool> ran{false};
  // The worker gave up waiting for the ending (a session end that waits for
  // the worker while the worker waits for it would otherwise hang).
  std::atomic<bool> waitedOut{false};
};
RecoveryEnding* recoveryEnding = nullptr;

bool RecoverAfterAnEnding(UPWorkerContext* context) {
  RecoveryEnding& asked = *recoveryEnding;
  context->frame->Bridge()->Post([&asked](MainFrameState& frame) {
    switch (asked.ending) {
      case Ending::kStop:
        frame.stopRequested = 1;
        break;
      case Ending::kLoad:
        frame.EndSession();
        if (!frame.Session()) frame.SetCurrentResult(std::make_unique<CScannerRezult>());
        break;
      case Ending::kDiskRemoval:
        asked.unplug();
        break;
      case Ending::kClose:
        SaveBeforeEndingSession(frame, asked.closeSave);
        frame.EndSession();
        break;
    }
    asked.ran = true;
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!asked.ran.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  asked.waitedOut = !asked.ran.load();
  return RecoverThread(context);
}

// A recovery of the session's files, ended every way while its dialog's
// worker copies: the session (its result, the files the worker copies) is
// held until the worker was joined; an ending that cancels the recovery
// leaves no file behind; only then does the session end.
TEST_F(SessionEndings, ARecoveryKeepsItsSessionUntilItsWorkerIsJoined) {
  for (Ending ending : {Ending::kStop, Ending::kLoad, Ending::kDiskRemoval, Ending::kClose}) {
    SCOPED_TRACE(Name(ending));
    ScanHarness h;
    TempDir plugged;
    const std::string image = PluggedImage(folder_ + "/fat32.img", plugged);
    ASSERT_FALSE(image.empty());
    CPart* part = h.Attach(image, 1);
    ASSERT_NE(part, nullptr);
    h.Select(*part);
    h.Run([&] { return StartQuickScan(h.env); });
    CScannerRezult* result = h.frame.CurrentResult();
    ASSERT_NE(result, nullptr);
    TempDir dir;
    RecoveryRequest request{result, &part->fileSystem, {}, dir.MakeSubdir("out")};
    for (CAbstractFile* file : result->SnapshotFiles()) {
      if (file->size == 0 || !file->place) continue;
      file->checked = 1;
      request.files.push_back(file);
    }
    ASSERT_GE(request.files.size(), 3u);

    RecoveryEnding asked;
    asked.ending = ending;
    asked.unplug = [&] { Unplug(h, image); };
    asked.closeSave = dir.File("close.qxwscan");
    recoveryEnding = &asked;
    result->recovering = 1;
    UPWorkerContext context;
    context.worker = RecoverAfterAnEnding;
    context.parameter = &request;
    const auto start = std::chrono::steady_clock::now();
    h.frame.RunProgressDialog(u"Recovering", /*cancelAllowed=*/false, context);
    recoveryEnding = nullptr;
    EXPECT_TRUE(asked.ran.load());
    EXPECT_FALSE(asked.waitedOut.load());
    // The worker is joined: what the ending deferred runs now.
    h.frame.PumpPendingMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    if (ending == Ending::kDiskRemoval) {
      EXPECT_TRUE(h.drives.allDisks.empty());
      EXPECT_TRUE(GoneDisksFreed(h)) << h.drives.GoneDiskCount();
    }

    size_t copied = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path() + "/out"))
      if (entry.is_regular_file()) ++copied;
    if (ending == Ending::kStop) {
      // A stop is for scans: the recovery copies every file.
      ASSERT_EQ(h.frame.CurrentResult(), result);
      EXPECT_EQ(result->filesRecovered.load(), request.files.size());
      EXPECT_EQ(copied, request.files.size());
      h.frame.EndSession();
    } else {
      // The session ended once the worker was joined; its cancel reached
      // the worker before the first copy.
      EXPECT_EQ(h.frame.Session(), nullptr);
      EXPECT_EQ(h.frame.CurrentResult(), nullptr);
      EXPECT_EQ(copied, 0u);
    }
  }
}

// 200 random sequences of starts, stops, loads and closes, on the real
// workers over one image, with the bridge pumped for random short spells in
// between: whatever the order, every worker is joined, every result freed
// once, and nothing of an ended session runs. Every worker a session runs
// takes part: the three scans, the protected-data load (from a stand-in
// service that may fall silent), and the dialog workers of the disk's page
// (the partition search, the disk image) and of a load of the saved scan;
// while a dialog or a scan shows its progress, an ending may come from the
// events it shows (a stop, a load, the window's close).
TEST_F(SessionEndings, TwoHundredRandomSequencesOfStartsStopsLoadsAndCloses) {
  StandInService service;
  ScanHarness h;
  CPart* part = h.Attach(folder_ + "/fat32.img", 1);
  ASSERT_NE(part, nullptr);
  CPart* wholeDisk = part->disk->wholeDisk.get();
  ASSERT_NE(wholeDisk, nullptr);
  h.env.protectedData = service.Scan();
  h.Select(*part);
  TempDir dir;
  const std::string saved = dir.File("close.qxwscan");
  const std::string imageFolder = dir.MakeSubdir("image");
  std::mt19937 random(42);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto pumpFor = [&](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      h.bridge.Pump();
      h.bridge.WaitForWork(1ms);
    }
  };
  // The window's endings, as the user-interface thread runs them.
  auto endSomehow = [&](int how) {
    switch (how) {
      case 0:
        h.frame.stopRequested = 1;
        break;
      case 1:  // a load: the session ends, a loaded result comes
        h.frame.EndSession();
        if (!h.frame.Session()) h.frame.SetCurrentResult(std::make_unique<CScannerRezult>());
        break;
      case 2:  // the window closes its session
        SaveBeforeEndingSession(h.frame, saved);
        h.frame.EndSession();
        break;
    }
  };
  // Now and then an ending comes from inside what a worker shows (a scan's
  // notice, a dialog's progress), never from inside another ending. (Its
  // own draws: how many events come depends on timing, and the steps'
  // sequence stays the same whatever it is.)
  std::mt19937 eventRandom(7);
  bool ending = false;
  int endingsFromEvents = 0;
  h.frame.onEvent = [&](const std::string&) {
    if (ending || eventRandom() % 6 != 0) return;
    ending = true;
    ++endingsFromEvents;
    endSomehow(static_cast<int>(eventRandom() % 3));
    ending = false;
  };
  // The scans run from the results view of the volume; the dialogs from the
  // disk's page (leaving the results view ends the session).
  auto toResults = [&] {
    if (h.frame.Mode() == kModeResults && h.frame.SelectedPartition() == part) return;
    h.Select(*part);
    h.frame.SetUiMode(kModeResults);
  };
  std::map<std::string, int> ran;
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    for (int step = 0; step < 4; ++step) {
      const int what = pick(10);
      switch (what) {
        case 0:
          toResults();
          ran["quick"] += StartQuickScan(h.env) ? 1 : 0;
          break;
        case 1:
          toResults();
          ran["deep"] += StartDeepScan(h.env, /*newScan=*/true) ? 1 : 0;
          break;
        case 2:
          toResults();
          ran["all methods"] += StartAllMethods(h.env) ? 1 : 0;
          break;
        case 3:
          toResults();
          service.silent = pick(3) == 0;
          ran["protected data"] += StartProtectedData(h.env) ? 1 : 0;
          break;
        case 4:
          // The dialogs read the whole disk, or copy it: a few of them.
          if (pick(3) != 0) break;
          if (pick(2) == 0) {
            h.Select(*wholeDisk);
            PartitionSearchRequest request{&h.env, wholeDisk};
            UPWorkerContext context;
            context.worker = PartitionSearchWorker;
            context.parameter = &request;
            h.frame.RunProgressDialog(u"Searching", /*cancelAllowed=*/true, context);
            ++ran["partition search"];
            for (CPart* found : part->disk->Partitions()) EXPECT_FALSE(found->IsLostPartition());
          } else {
            h.Select(*part);
            const DiskImageOutcome imaged = CreateDiskImage(h.frame, imageFolder + "/disk.dmg");
            ++ran["imaging"];
            // What the command answers is what is on the disk.
            const std::map<std::string, uintmax_t> files = FilesIn(imageFolder);
            if (imaged.result == DiskImageResult::kCreated)
              EXPECT_EQ(files, (std::map<std::string, uintmax_t>{{"disk.dmg", imaged.imageBytes}}));
            else
              EXPECT_TRUE(files.empty()) << files.size();
            std::filesystem::remove(imageFolder + "/disk.dmg");
          }
          break;
        case 5:
          // A load of the scan saved by an earlier close, through its dialog.
          if (!std::filesystem::exists(saved)) break;
          h.frame.EndSession();
          h.Select(*part);
          ran["load"] += LoadSession(h.frame, h.drives, saved) == LoadSessionOutcome::kLoaded ? 1 : 0;
          break;
        case 6:
        case 7:
          endSomehow(0);  // stop
          break;
        case 8:
          endSomehow(1);  // load
          break;
        default:
          endSomehow(2);  // close
          break;
      }
      pumpFor(pick(25));
    }
    h.frame.EndSession();
    EXPECT_EQ(h.frame.Session(), nullptr);
    EXPECT_FALSE(ScanWorking(h.frame));
    EXPECT_EQ(h.frame.searchRunning.load(), 0);
  }
  int started = 0;
  for (const char* name : {"quick", "deep", "all methods", "protected data", "partition search", "imaging", "load"}) {
    SCOPED_TRACE(name);
    const int count = ran[name];
    EXPECT_GT(count, 5);
    if (std::string(name) != "partition search" && std::string(name) != "imaging" && std::string(name) != "load")
      started += count;
  }
  EXPECT_GT(started, 100);
  EXPECT_GT(endingsFromEvents, 20);
  EXPECT_EQ(h.inhibitor.acquired, h.inhibitor.released);
}

}  // namespace
}  // namespace qx::test
