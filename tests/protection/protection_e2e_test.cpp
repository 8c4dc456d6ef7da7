// End to end, as a user runs it: a real vaultd in console mode, `qxscan
// protect` on a volume (the ext4 test volume type, and NTFS through ntfs-3g),
// files written and left to settle, all of them deleted, and `qxscan
// protected --out` listing every name with the runs the file system held and
// recovering every file MD5-identical; again after vaultd was killed with -9
// and started anew, with files deleted after the restart too. A file whose
// clusters no longer hold its bytes (the file system gave them to something
// written since, the service's own databases included) cannot come back whole
// and is reported apart, with what took them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/text/text_codec.h"
#include "protection/vault_client.h"
#include "tests/protection/protection_test_support.h"
#include "tests/protection/volume_truth.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 90s;
constexpr uint32_t kClusterSize = 4096;  // both volumes are made with 4 KiB clusters

bool Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// "start+length,..." of a listing row (holes skipped).
std::vector<BlockRun> ParseExtents(const std::string& text) {
  std::vector<BlockRun> runs;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t plus = item.find('+');
    if (plus == std::string::npos || item.rfind("hole", 0) == 0) continue;
    runs.push_back({std::stoull(item.substr(0, plus)), std::stoull(item.substr(plus + 1))});
  }
  return runs;
}

// "\a\b c\f.bin" -> "a/b c/f.bin"
std::string RelativeOf(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.substr(path.find_first_not_of('/'));
}

class ProtectionEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ntfs_ = GetParam() == "ntfs";
    QX_REQUIRE_FIXTURE(
        disk_.Make("1G", ntfs_ ? VaultdTestVolume::Kind::kNtfs : VaultdTestVolume::Kind::kExt4));
    image_ = disk_.image();
    root_ = disk_.root();
    out_ = disk_.dir().MakeSubdir("out");
    ASSERT_TRUE(StartVaultd());
  }
  void TearDown() override {
    client_.reset();
    StopVaultd(SIGTERM);
    // What vaultd did (every insertion and deletion it recorded, lost
    // events, store failures) is the only account of a failure here.
    if (HasFailure()) std::printf("== vaultd's log, every run of this test\n%s\n", logs_.c_str());
  }

  bool StartVaultd() {
    if (!disk_.StartVaultd(VAULTD_PATH, kBound)) return false;
    VaultClient::Options options;
    options.socketPath = disk_.socket();
    ErrorState state;
    client_ = VaultClient::create(options, &state);
    return client_ != nullptr;
  }
  void StopVaultd(int signal) {
    client_.reset();
    if (!disk_.started()) return;
    logs_ += disk_.StopVaultd(signal, kBound) + "== (ended by signal " + std::to_string(signal) + ")\n";
  }

  // The volume's id as the service names it (from `qxscan protect`).
  std::string Protect() {
    const CommandResult protect = RunQxscan(QXSCAN_PATH, {"protect", root_});
    EXPECT_TRUE(protect.Ok()) << protect.Describe();
    EXPECT_NE(protect.out.find("isActive\t1\nfolder\t/\n"), std::string::npos) << protect.out;
    for (const auto& row : SplitTsv(protect.out))
      if (row.size() == 2 && row[0] == "volume") return row[1];
    return {};
  }

  // retrieveInfo's counts once `done` holds for them (bounded).
  bool WaitForCounts(const std::function<bool(uint32_t live, uint32_t dead, bool analyzing)>& done) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    uint32_t live = 0, dead = 0;
    while (std::chrono::steady_clock::now() < end) {
      ErrorState state;
      OwnedDict answer;
      Value* mdata = nullptr;
      bool analyzing = true, opened = false;
      if (client_->retrieveInfoW__vault_api(volume_, &answer, &state) &&
          retrieveDict__value(answer.dict, "oMdata", &mdata) &&
          retrieveBool__value(mdata, "fIsOpened", &opened) && opened) {
        int32_t value = 0;
        live = retrieveInt__value(mdata, "nLiveFilesCount", &value) ? static_cast<uint32_t>(value) : 0;
        dead = retrieveInt__value(mdata, "nDeadFilesCount", &value) ? static_cast<uint32_t>(value) : 0;
        retrieveBool__value(mdata, "fIsAnalyzing", &analyzing);
        if (done(live, dead, analyzing)) return true;
      }
      std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "counts stayed at live " << live << ", dead " << dead;
    return false;
  }

  // Files left to settle: recorded and the analyzer idle, and every file
  // written while protected recorded after its last write. The analyzer
  // holds a file that keeps changing up to 33 s (3 s more per event until
  // 30 s are passed), and a file deleted while its last update waits keeps
  // the record of an earlier state: the time of the merge window alone
  // cannot tell that the last update has been recorded, vaultd's account
  // of each insertion can. A file written in a folder just made, before
  // vaultd's watch on that folder exists (the watch follows the folder's
  // creation event, so a nested folder made with its file in one go can
  // outrun it), has no event of its own: vaultd's walk of the new folder
  // records it, and the account of that is the folder's insertion as new
  // (", 0,": the walk follows it at once). Both are looked for past where
  // the log stood once the file was written and everything vaultd had
  // written by then was read (ChildProcess::Drain).
  bool Settle(uint32_t liveFiles) {
    auto settled = [liveFiles](uint32_t live, uint32_t, bool analyzing) {
      return live >= liveFiles && !analyzing;
    };
    if (!WaitForCounts(settled)) return false;
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (const auto& [path, offset] : lastWriteAt_) {
      const std::string line = "insert entry /" + path + " (rs:1)";
      const std::string walked = "insert entry /" + path.substr(0, path.rfind('/')) + " (rs:1), 0,";
      auto recorded = [&] {
        const std::string& log = disk_.vaultd().Error();
        return log.find(line, offset) != std::string::npos || log.find(walked, offset) != std::string::npos;
      };
      while (!recorded()) {
        if (std::chrono::steady_clock::now() >= end) {
          ADD_FAILURE() << path << " was not recorded after its last write";
          return false;
        }
        disk_.vaultd().WaitForError(line, 250ms);
      }
      if (disk_.vaultd().Error().find(line, offset) == std::string::npos)
        std::printf("recorded by the walk of its new folder: %s\n", path.c_str());
    }
    lastWriteAt_.clear();
    return WaitForCounts(settled);
  }

  // Writes `count` files below `folder` (nested folders, names with blanks
  // and UTF-8, 1 KiB to 8 MiB, every tenth pair written in turn so their
  // blocks interleave) and records their MD5. Each round (`seed`) draws its
  // files from streams of its own: with streams shared across rounds, a
  // later file put on an earlier one's blocks would begin with the very
  // bytes the earlier one had there, and the earlier one would look whole.
  void WriteFiles(const std::string& folder, int count, uint64_t seed) {
    for (int i = 0; i < count; i += 2) {
      std::string paths[2];
      std::string data[2];
      for (int k = 0; k < 2 && i + k < count; ++k) {
        const int n = i + k;
        const std::string sub = folder + "/" +
                                (n % 3 == 0   ? ""
                                 : n % 3 == 1 ? "Фото été/"
                                              : "deep/er/still/");
        fs::create_directories(root_ + "/" + sub);
        paths[k] = sub + "file " + std::to_string(n) + (n % 4 == 0 ? " ünï.bin" : ".dat");
        const size_t size =
            n % 25 == 0 ? (size_t{1} << (20 + n % 4)) : 1024 + (seed * 7919 + n * 104729) % 65536;
        data[k] = RandomBytes(size, (seed << 32) + static_cast<uint64_t>(n));
        expected_[paths[k]] = Md5Hex(data[k]);
        sizes_[paths[k]] = data[k].size();
      }
      const bool interleave = (i / 2) % 5 == 0 && !paths[1].empty();
      const size_t chunk = interleave ? 16384 : SIZE_MAX;
      size_t offset = 0;
      while (offset < std::max(data[0].size(), data[1].size())) {
        for (int k = 0; k < 2; ++k) {
          if (!paths[k].empty() && offset < data[k].size()) {
            ASSERT_TRUE(Append(root_ + "/" + paths[k], data[k].substr(offset, chunk)));
          }
        }
        if (chunk == SIZE_MAX) break;
        offset += chunk;
      }
      // Where vaultd's log stood after the last writes (everything it wrote
      // before them read first): a recording of the final state follows.
      if (!volume_.empty()) {
        disk_.vaultd().Drain();
        for (const std::string& path : paths)
          if (!path.empty()) lastWriteAt_[path] = disk_.vaultd().Error().size();
      }
    }
  }

  // `qxscan protected --out` into a new folder: every file listed with the
  // runs and size it had, and every file whose clusters still hold its bytes
  // recovered MD5-identical. A file whose clusters the file system gave to
  // something written since (the growing databases and their journals, the
  // file system's own metadata, files written later) cannot come back
  // whole: it is reported apart.
  void CheckRecovered(const std::string& round) {
    const std::string target = out_ + "/" + round;
    const CommandResult listing = RunQxscan(QXSCAN_PATH, {"protected", root_}, 300);
    ASSERT_TRUE(listing.Ok()) << listing.Describe();
    std::map<std::string, std::vector<BlockRun>> runsOf;
    std::map<std::string, uint64_t> sizeOf;
    std::set<std::string> overwritten;  // listed with condition 3
    for (const auto& row : SplitTsv(listing.out)) {
      if (row.size() != 8 || row[0] != "3") continue;
      runsOf[RelativeOf(row[5])] = ParseExtents(row[7]);
      sizeOf[RelativeOf(row[5])] = std::stoull(row[3]);
      if (row[2] == "3") overwritten.insert(RelativeOf(row[5]));
    }
    const CommandResult recovered = RunQxscan(QXSCAN_PATH, {"protected", root_, "--out", target}, 300);
    // A file listed as overwritten comes back partial, which the exit says.
    EXPECT_EQ(recovered.exitCode, overwritten.empty() ? 0 : 1) << recovered.Describe();
    ::sync();  // what ntfs-3g wrote through the device's cache reaches the image
    std::vector<std::string> missing, reused;
    for (const auto& [path, md5] : expected_) {
      // Its record was rightly replaced by the later file's (one record per
      // first cluster): nothing of it is listed or can be asked for.
      if (!runsOf.count(path) && ReplacedByLaterFile(path)) {
        std::printf("%s: record replaced by a later file's: %s\n", round.c_str(), path.c_str());
        continue;
      }
      if (runsOf.count(path)) {
        EXPECT_TRUE(SameBlocks(runsOf[path], runsBefore_[path])) << round << ": the runs listed for " << path;
        EXPECT_EQ(sizeOf[path], sizes_[path]) << round << ": the size listed for " << path;
      }
      if (Md5AtRuns(image_, runsBefore_[path], kClusterSize, sizes_[path]) != md5) {
        reused.push_back(path);
        reusedIn_.emplace(path, round);
      } else if (overwritten.count(path)) {
        // Marked overwritten while its blocks still hold its bytes: only a
        // store file's block written with these very bytes could do that.
        ADD_FAILURE() << round << ": " << path << " is listed as overwritten but its blocks hold its bytes";
      } else if (!runsOf.count(path)) {
        missing.push_back(path);
      } else {
        EXPECT_EQ(Md5OfFile(target + "/" + path), md5) << round << ": " << path;
      }
    }
    EXPECT_TRUE(missing.empty()) << round << ": " << missing.size() << " not listed, e.g. "
                                 << missing.front();
    // Both file systems may place the growing databases (or later files) in
    // clusters just freed, whatever the volume's size, and how many depends
    // on when the allocator runs (7 to 38 of 220-270 files were seen on
    // ext4 on a loaded machine). The bound only keeps the check above
    // meaningful, with most files verified byte for byte. Files whose
    // clusters this test's later files took are its own doing, however many
    // the allocator gave them (over a hundred of the earlier files were
    // seen under the late round's 50 on ext4): they are not counted.
    size_t reusedByOthers = 0;
    for (const std::string& path : reused) {
      const bool byLaterFile = TakenByLaterFile(path);
      if (!byLaterFile) ++reusedByOthers;
      std::printf("%s: clusters reused%s: %s%s\n", round.c_str(), byLaterFile ? " by a later file" : "",
                  path.c_str(), overwritten.count(path) ? " (listed as overwritten)" : "");
    }
    EXPECT_LE(reusedByOthers, expected_.size() / 3) << round;
  }

  // What took the clusters of the files the rounds found reused, as The
  // Sleuth Kit reads the unmounted image: a file or folder present (the
  // databases, NTFS's $MFT and $LogFile), other metadata the allocation map
  // marks as used, or a file written later; clusters that a journal held
  // for a moment and gave back show in none of them.
  void ReportReuse() {
    StopVaultd(SIGTERM);
    ASSERT_TRUE(disk_.Unmount().ok());
    std::string error;
    auto view = TskView::Open(image_, &error);
    ASSERT_TRUE(view) << error;
    const std::vector<BlockRun> allocated = view->AllocatedRuns();
    for (const auto& [path, round] : reusedIn_) {
      std::string by = view->OwnerOf(runsBefore_[path]);
      if (by.empty() && Intersect(runsBefore_[path], allocated)) by = "the file system's own metadata";
      for (const auto& [later, runs] : runsBefore_)
        if (by.empty() && generationOf_[later] > generationOf_[path] && Intersect(runsBefore_[path], runs))
          by = "the later file " + later;
      std::printf("%s: %s: clusters taken by %s\n", round.c_str(), path.c_str(),
                  by.empty() ? "something deleted since" : by.c_str());
    }
  }

  // The files' runs, taken before they are deleted, from the file system
  // itself (not through the extent reader the service uses): what the
  // service must list.
  void NoteRuns() {
    ++generation_;
    ::sync();
    std::unique_ptr<TskView> view;
    if (ntfs_) {
      std::string error;
      view = TskView::Open(image_, &error);
      ASSERT_TRUE(view) << error;
    }
    for (const auto& [path, md5] : expected_) {
      if (runsBefore_.count(path)) continue;
      runsBefore_[path] = view ? view->Runs("/" + path, sizes_[path]) : FilefragRuns(root_ + "/" + path);
      generationOf_[path] = generation_;
    }
  }

  // "dead.db" keeps one record per first cluster: a file deleted later
  // whose first cluster was an earlier one's replaces the earlier record.
  bool ReplacedByLaterFile(const std::string& path) {
    const std::vector<BlockRun>& runs = runsBefore_[path];
    if (runs.empty()) return false;
    for (const auto& [later, laterRuns] : runsBefore_)
      if (generationOf_[later] > generationOf_[path] && !laterRuns.empty() &&
          laterRuns.front().start == runs.front().start)
        return true;
    return false;
  }

  // Whether a file written after `path` was put on some of its clusters.
  bool TakenByLaterFile(const std::string& path) {
    for (const auto& [later, runs] : runsBefore_)
      if (generationOf_[later] > generationOf_[path] && Intersect(runsBefore_[path], runs)) return true;
    return false;
  }

  void DeleteAll(const std::string& folder) {
    fs::remove_all(root_ + "/" + folder + "/deep");  // rm -rf of a folder tree
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/" + folder))
      if (entry.is_regular_file()) fs::remove(entry.path());
    fs::remove_all(root_ + "/" + folder);
    ::sync();
  }

  VaultdTestVolume disk_{"protection-e2e"};
  ScopedEnvironment socketForQxscan_{"QUARNEX_VAULTD_SOCKET", disk_.socket()};
  std::string image_, root_, out_, volume_;
  std::unique_ptr<VaultClient> client_;
  std::map<std::string, std::string> expected_;  // relative path -> MD5
  std::map<std::string, std::vector<BlockRun>> runsBefore_;
  std::map<std::string, uint64_t> sizes_;
  std::map<std::string, int> generationOf_;  // files written later may reuse the blocks of earlier ones
  int generation_ = 0;
  std::map<std::string, std::string> reusedIn_;  // path -> the first round that found its clusters reused
  std::map<std::string, size_t> lastWriteAt_;    // path -> the length of vaultd's log after its last write
  std::string logs_;                             // the logs of the vaultd runs that ended
  bool ntfs_ = false;
};

TEST_P(ProtectionEndToEnd, DeletedFilesComeBackWholeAlsoAfterKill9) {
  WriteFiles("before", 20, 1);
  ::sync();
  volume_ = Protect();
  ASSERT_FALSE(volume_.empty());
  ASSERT_TRUE(disk_.vaultd().WaitForError("Analyzer ends\n", kBound)) << disk_.vaultd().Error();
  WriteFiles("after", 200, 2);
  ::sync();
  ASSERT_TRUE(Settle(220)) << disk_.vaultd().Error();
  NoteRuns();
  DeleteAll("before");
  DeleteAll("after");
  ASSERT_TRUE(WaitForCounts([](uint32_t, uint32_t dead, bool) { return dead >= 220; }));
  CheckRecovered("first");

  StopVaultd(SIGKILL);
  ASSERT_TRUE(StartVaultd()) << disk_.vaultd().Error();
  ASSERT_TRUE(WaitForCounts([](uint32_t, uint32_t dead, bool) { return dead >= 220; }));
  CheckRecovered("after-restart");

  WriteFiles("late", 50, 3);
  ::sync();
  ASSERT_TRUE(Settle(50)) << disk_.vaultd().Error();
  NoteRuns();
  DeleteAll("late");
  uint32_t replaced = 0;
  for (const auto& [path, runs] : runsBefore_)
    if (ReplacedByLaterFile(path)) ++replaced;
  ASSERT_TRUE(WaitForCounts([&](uint32_t, uint32_t dead, bool) { return dead + replaced >= 270; }));
  CheckRecovered("late");
  ReportReuse();
}

INSTANTIATE_TEST_SUITE_P(Volumes, ProtectionEndToEnd, ::testing::Values("ext4", "ntfs"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qx::test
