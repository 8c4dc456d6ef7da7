// The inotify watcher on a real temporary folder: what it reports for
// creations, writes, deletions and moves, and that its watches follow new and
// moved folders.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/watch/change_watcher.h"
#include "platform/watch/inotify_events.h"
#include "tests/support/support.h"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

class Collector {
 public:
  ChangeWatcher::Handler Handler() {
    return [this](ChangeBatch&& batch) {
      std::lock_guard lock(mutex_);
      for (auto& record : batch.records) records_.push_back(record);
      overflow_ = overflow_ || batch.overflow;
      ended_ = ended_ || batch.ended;
      changed_.notify_all();
    };
  }
  // Waits (bounded) until `record` was reported.
  bool WaitFor(const ChangeRecord& record, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return std::find(records_.begin(), records_.end(), record) != records_.end(); });
  }
  bool Has(ChangeAction action, const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const ChangeRecord& r) { return r.action == action && r.path == path; });
  }
  bool HasPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const ChangeRecord& r) { return r.path == path; });
  }
  bool WaitForEnd(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChangeRecord> records_;
  bool overflow_ = false;
  bool ended_ = false;
};

void Write(const std::string& path, const std::string& text = "data") { std::ofstream(path) << text; }

void Shell(const std::string& script) {
  const test::CommandResult result = test::RunShell(script, 30);
  ASSERT_TRUE(result.Ok()) << result.Describe();
}

class InotifyWatcher : public ::testing::Test {
 protected:
  void Open(std::vector<std::string> scopes) {
    const IoStatus status = watcher_->Open(dir_.Path(), scopes, collector_.Handler());
    ASSERT_TRUE(status.ok()) << status.message();
  }
  std::string At(const std::string& path) const { return dir_.File(path); }

  test::TempDir dir_{"inotify"};
  // The collector outlives the watcher: the watcher's thread may hand it a
  // batch until the watcher is gone.
  Collector collector_;
  std::unique_ptr<ChangeWatcher> watcher_ = MakeInotifyWatcher();
};

TEST_F(InotifyWatcher, CreateModifyDelete) {
  Open({""});
  Write(At("a.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "a.txt", false}));
  std::this_thread::sleep_for(50ms);
  std::ofstream(At("a.txt"), std::ios::app) << "more";
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kModified, "a.txt", false}));
  ASSERT_EQ(::unlink(At("a.txt").c_str()), 0);
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRemoved, "a.txt", false}));
}

// mkdir -p and a file right after: the new folders are watched as soon as
// their creation is read, so later changes inside them are seen.
TEST_F(InotifyWatcher, NewFoldersAreWatchedAtOnce) {
  Open({""});
  Shell("mkdir -p '" + At("x/y/z") + "'");
  ASSERT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "x", true}));
  std::this_thread::sleep_for(100ms);
  Write(At("x/y/z/late.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "x/y/z/late.txt", false}));
}

TEST_F(InotifyWatcher, MovesInOutAndWithin) {
  dir_.MakeSubdir("watched/tree/deep");
  dir_.MakeSubdir("outside/incoming/sub");
  Write(At("watched/tree/deep/f.txt"));
  Write(At("outside/incoming/sub/g.txt"));
  Open({"watched"});
  // Within: the moved tree keeps its watches under the new name.
  Shell("mv '" + At("watched/tree") + "' '" + At("watched/renamed") + "'");
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRenamedOld, "watched/tree", true}));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRenamedNew, "watched/renamed", true}));
  Write(At("watched/renamed/deep/new.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "watched/renamed/deep/new.txt", false}));
  // In: a tree from outside the scope is watched from now on.
  Shell("mv '" + At("outside/incoming") + "' '" + At("watched/incoming") + "'");
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRenamedNew, "watched/incoming", true}));
  Write(At("watched/incoming/sub/h.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "watched/incoming/sub/h.txt", false}));
  // Out: a removal, and the tree is no longer watched.
  Shell("mv '" + At("watched/renamed") + "' '" + At("outside/gone") + "'");
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRenamedOld, "watched/renamed", true}));
  Write(At("outside/gone/deep/after.txt"));
  Write(At("watched/marker.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "watched/marker.txt", false}));
  EXPECT_FALSE(collector_.HasPath("outside/gone/deep/after.txt"));
  EXPECT_FALSE(collector_.HasPath("watched/renamed/deep/after.txt"));
}

TEST_F(InotifyWatcher, DeepRemovalReportsEveryItem) {
  Shell("mkdir -p '" + At("w/a/b/c/d") + "' && for d in a a/b a/b/c a/b/c/d; do echo x > '" + At("w/") +
        "'$d/f; done");
  Open({"w"});
  Shell("rm -rf '" + At("w/a") + "'");
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kRemoved, "w/a", true}));
  for (const char* file : {"w/a/f", "w/a/b/f", "w/a/b/c/f", "w/a/b/c/d/f"})
    EXPECT_TRUE(collector_.Has(ChangeAction::kRemoved, file)) << file;
}

// Scopes: only their subtrees are reported; a scope that does not exist yet
// is found once it is made, through its nearest existing ancestor.
TEST_F(InotifyWatcher, ScopesAndFoldersThatDoNotExistYet) {
  dir_.MakeSubdir("other");
  Open({"/later/docs/"});
  Write(At("other/x.txt"));
  Shell("mkdir -p '" + At("later/docs/inner") + "'");
  ASSERT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "later", true}));
  std::this_thread::sleep_for(100ms);
  Write(At("later/docs/inner/y.txt"));
  EXPECT_TRUE(collector_.WaitFor({ChangeAction::kAdded, "later/docs/inner/y.txt", false}));
  EXPECT_FALSE(collector_.HasPath("other/x.txt"));
}

TEST_F(InotifyWatcher, CloseStopsReporting) {
  Open({""});
  watcher_->Close();
  Write(At("after.txt"));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(collector_.HasPath("after.txt"));
  EXPECT_FALSE(watcher_->Open(dir_.File("missing"), {""}, collector_.Handler()).ok());
}

TEST(InotifyEvents, ParserRefusesTruncatedEvents) {
  std::vector<uint8_t> buffer(sizeof(inotify_event) + 16);
  inotify_event header{};
  header.wd = 3;
  header.mask = IN_CREATE;
  header.len = 16;
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, "name", 4);
  std::vector<InotifyEvent> events;
  ASSERT_TRUE(ParseInotifyEvents(buffer.data(), buffer.size(), &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "name");
  events.clear();
  EXPECT_FALSE(ParseInotifyEvents(buffer.data(), buffer.size() - 1, &events));
  EXPECT_FALSE(ParseInotifyEvents(buffer.data(), 5, &events));
}

}  // namespace
}  // namespace qx::platform
