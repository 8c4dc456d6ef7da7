// The inotify watcher: one watch per folder of the protected subtrees, kept
// right while folders come, go and move. A new folder is watched as soon as
// its creation is read (files made in it before that are found by the
// vault's walk of the new folder); a moved folder keeps its watches under its
// new path (renames pair by cookie within one read); a folder moved out or
// removed loses them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>
#include <unordered_map>

#include "platform/watch/change_watcher.h"
#include "platform/watch/inotify_events.h"

namespace qx::platform {
namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make the call fail if the path has become a file or a link since
// it was looked at. IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW arrive without being asked for.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// `path` is `folder` or lies below it ("" holds everything).
bool Within(const std::string& path, const std::string& folder) {
  // The '/' test keeps siblings apart: "ab" starts with "a", but its next character is 'b', so it
  // does not lie within "a".
  if (folder.empty()) return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// "/docs/" becomes "docs", and "/" becomes "", the whole root.
std::string Normalised(std::string scope) {
  while (!scope.empty() && scope.front() == '/') scope.erase(0, 1);
  while (!scope.empty() && scope.back() == '/') scope.pop_back();
  return scope;
}

// Open places the first watches on the caller's thread, then starts Run, which reads events and
// lets Process turn them into records and keep the watch maps right. The maps have no lock: Open
// fills them before the thread starts, and Close clears them after joining it.
class InotifyWatcher final : public ChangeWatcher {
 public:
  ~InotifyWatcher() override { Close(); }

  IoStatus Open(const std::string& root, const std::vector<std::string>& scopes, Handler handler) override {
    Close();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    scopes_.clear();
    for (const std::string& scope : scopes) scopes_.push_back(Normalised(scope));
    struct stat rootStat;
    if (::lstat(root_.c_str(), &rootStat) != 0) return IoStatus::FromErrno(errno, "stat " + root_);
    device_ = rootStat.st_dev;
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) return IoStatus::FromErrno(errno, "inotify_init1");
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
      // Saved first, because the calls in Close may overwrite errno.
      const int error = errno;
      Close();
      return IoStatus::FromErrno(error, "eventfd");
    }
    handler_ = std::move(handler);
    Place("");
    // Empty when the root's own watch was refused or no scope was given. A failure further down
    // does not fail the opening.
    if (paths_.empty()) {
      const IoStatus failed =
          IoStatus::FromErrno(lastAddError_ ? lastAddError_ : ENOENT, "inotify_add_watch " + root_);
      Close();
      return failed;
    }
    thread_ = std::thread([this] { Run(); });
    return IoStatus::Ok();
  }

  // Can be repeated, and also cleans up after a half-done Open. The handler must not call it,
  // since the thread would then join itself. The descriptors are closed only after the join
  // because Run polls them.
  void Close() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (::write(stopFd_, &one, sizeof one) < 0) {
        // An eventfd write fails only on overflow, which one write cannot reach.
      }
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    fd_ = stopFd_ = -1;
    paths_.clear();
    wds_.clear();
    unwatched_.clear();
    handler_ = nullptr;
  }

 private:
  bool InScope(const std::string& path) const {
    for (const std::string& scope : scopes_)
      if (Within(path, scope)) return true;
    return false;
  }
  // True for a strict ancestor of a scope: with scope "a/b", both "" and "a" lead to it, while
  // "a/b" itself is in scope instead.
  bool LeadsToScope(const std::string& path) const {
    for (const std::string& scope : scopes_)
      if (scope != path && Within(scope, path)) return true;
    return false;
  }
  bool Reported(const std::string& path) const { return InScope(path) || LeadsToScope(path); }

  std::string Full(const std::string& path) const { return path.empty() ? root_ : root_ + "/" + path; }

  bool AddWatch(const std::string& path) {
    const int wd = ::inotify_add_watch(fd_, Full(path).c_str(), kWatchMask);
    if (wd < 0) {
      lastAddError_ = errno;
      // Only a lack of watches or memory is reported to the owner. Other failures, such as a
      // folder that vanished meanwhile, just skip the folder.
      if (errno == ENOSPC || errno == ENOMEM) unwatched_.push_back(path);
      return false;
    }
    // The kernel returns the same descriptor for a folder it already watches, so placing a folder
    // again replaces its path and adds no second watch.
    auto old = paths_.find(wd);
    if (old != paths_.end()) wds_.erase(old->second);
    paths_[wd] = path;
    wds_[path] = wd;
    return true;
  }

  // A folder of a protected subtree with every folder below it, never
  // through a link and never onto another file system.
  void AddTree(const std::string& top) {
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
      const std::string path = std::move(pending.back());
      pending.pop_back();
      // Watched before it is listed: a subfolder made in between shows up in the listing, as an
      // event, or both. The other order could miss it.
      if (!AddWatch(path)) continue;
      const int dirFd = ::open(Full(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dirFd < 0) continue;
      DIR* dir = ::fdopendir(dirFd);
      if (dir == nullptr) {
        ::close(dirFd);
        continue;
      }
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Some file systems leave the type unknown, so fstatat below decides.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && st.st_dev == device_) pending.push_back(Join(path, name));
      }
      ::closedir(dir);
    }
  }

  // A folder seen for the first time (at opening, created or moved in).
  void Place(const std::string& path) {
    if (InScope(path)) {
      AddTree(path);
      return;
    }
    // Outside the scopes only the ancestors of a scope are watched, each without its other
    // children, so that the scope's creation is noticed.
    if (!LeadsToScope(path)) return;
    if (!AddWatch(path)) return;
    for (const std::string& scope : scopes_) {
      if (scope == path || !Within(scope, path)) continue;
      const size_t start = path.empty() ? 0 : path.size() + 1;
      // Takes one more component of the scope. For scope "a/b/c", path "" gives "a", "a" gives
      // "a/b" (the search starts at 2), and "a/b" gives "a/b/c", which is in scope and goes to
      // AddTree. If "a/b" does not exist, the descent stops with "a" watched, and the creation of
      // "b" resumes it.
      const std::string next = scope.substr(0, scope.find('/', start));
      struct stat st;
      if (::lstat(Full(next).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device_) Place(next);
    }
  }

  // Forgets the watches of `top` and below; with `remove` also asks the
  // kernel to drop them (a folder moved away still exists).
  void DropTree(const std::string& top, bool remove) {
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (Within(it->second, top)) {
        // The kernel answers with IN_IGNORED, which Process skips because the descriptor is no
        // longer in paths_.
        if (remove) ::inotify_rm_watch(fd_, it->first);
        wds_.erase(it->second);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A watch follows the folder itself, not its path, so only the maps change: from "a" to "b",
  // "a/x" becomes "b" plus "/x".
  void RenameTree(const std::string& from, const std::string& to) {
    std::vector<std::pair<int, std::string>> moved;
    for (const auto& [wd, path] : paths_)
      if (Within(path, from)) moved.emplace_back(wd, to + path.substr(from.size()));
    for (const auto& [wd, path] : moved) {
      wds_.erase(paths_[wd]);
      paths_[wd] = path;
      wds_[path] = wd;
    }
  }

  void Add(ChangeBatch& batch, ChangeAction action, const std::string& path, bool isFolder) {
    // The watch on an ancestor also sees children that have nothing to do with a scope; they are
    // dropped here.
    if (!Reported(path)) return;
    // A write burst, or the writes of a file just made: one record says it
    // (each record would push the item's due time 3 s further).
    if (action == ChangeAction::kModified && !batch.records.empty() && batch.records.back().path == path &&
        (batch.records.back().action == ChangeAction::kModified ||
         batch.records.back().action == ChangeAction::kAdded))
      return;
    batch.records.push_back({action, path, isFolder});
  }

  void Process(const std::vector<InotifyEvent>& events, ChangeBatch& batch) {
    struct MovedFrom {
      std::string path;
      bool isFolder;
    };
    // Holds the first halves of renames until their second half arrives. With cookie 7, "a/x"
    // moved to "b/x" gives the old name and then the new one, side by side. It lives for one call,
    // so halves from different reads do not pair.
    std::map<uint32_t, MovedFrom> movedFrom;
    for (const InotifyEvent& event : events) {
      // Tested before the lookup, since an overflow event carries descriptor -1 and belongs to no
      // folder.
      if (event.mask & IN_Q_OVERFLOW) {
        batch.overflow = true;
        continue;
      }
      if (event.mask & IN_UNMOUNT) {
        batch.ended = true;
        continue;
      }
      auto folder = paths_.find(event.wd);
      if (folder == paths_.end()) continue;
      // The kernel has dropped this watch, so the entry must go too.
      if (event.mask & IN_IGNORED) {
        if (folder->second.empty()) batch.ended = true;  // the volume's root went away
        wds_.erase(folder->second);
        paths_.erase(folder);
        continue;
      }
      if (event.name.empty()) continue;
      const std::string path = Join(folder->second, event.name);
      const bool isFolder = (event.mask & IN_ISDIR) != 0;
      if (event.mask & IN_CREATE) {
        if (isFolder) Place(path);
        Add(batch, ChangeAction::kAdded, path, isFolder);
      }
      if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) && !isFolder)
        Add(batch, ChangeAction::kModified, path, false);
      if (event.mask & IN_DELETE) {
        // The folder is gone and the kernel removes its watches itself, so only the maps need
        // clearing.
        if (isFolder) DropTree(path, false);
        Add(batch, ChangeAction::kRemoved, path, isFolder);
      }
      if (event.mask & IN_MOVED_FROM) movedFrom[event.cookie] = {path, isFolder};
      if (event.mask & IN_MOVED_TO) {
        auto from = movedFrom.find(event.cookie);
        if (from != movedFrom.end()) {
          Add(batch, ChangeAction::kRenamedOld, from->second.path, isFolder);
          if (isFolder) {
            RenameTree(from->second.path, path);
            // The new place may be visible only through an ancestor's watch, outside the scopes;
            // the watches that came along are then given up.
            if (!Reported(path)) DropTree(path, true);
            // Watches whatever had no watch at the old place, such as a folder moved into a scope
            // from beside it. Folders already watched keep their descriptors.
            Place(path);
          }
          movedFrom.erase(from);
        } else if (isFolder) {
          // No first half in this read: the folder came from an unwatched place and has to be
          // walked.
          Place(path);
        }
        Add(batch, ChangeAction::kRenamedNew, path, isFolder);
      }
    }
    // Moved out of everything watched: a removal.
    for (const auto& [cookie, from] : movedFrom) {
      Add(batch, ChangeAction::kRenamedOld, from.path, from.isFolder);
      if (from.isFolder) DropTree(from.path, true);
    }
    // Goes through the scopes from the root again. It makes no records for what it finds; the
    // overflow flag tells the owner to rescan.
    if (batch.overflow) Place("");  // folders made while events were lost
    batch.unwatched = std::move(unwatched_);
    unwatched_.clear();
  }

  void Run() {
    // Folders refused during Open are reported here, so that the handler runs on this thread only.
    if (!unwatched_.empty()) {
      ChangeBatch first;
      first.unwatched = std::move(unwatched_);
      unwatched_.clear();
      handler_(std::move(first));
    }
    std::vector<uint8_t> buffer(256 * 1024);
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ChangeBatch failed;
        failed.ended = true;
        failed.error = errno;
        handler_(std::move(failed));
        return;
      }
      // Checked before reading, so a stop wins over events still queued.
      if (watched[1].revents) return;
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        ChangeBatch failed;
        failed.ended = true;
        failed.error = errno;
        handler_(std::move(failed));
        return;
      }
      std::vector<InotifyEvent> events;
      ParseInotifyEvents(buffer.data(), static_cast<size_t>(got), &events);
      ChangeBatch batch;
      Process(events, batch);
      // Copied because the batch is moved into the handler before the flag is needed.
      const bool ended = batch.ended;
      // Events that concern no scope can leave the batch empty, and the handler is then not
      // called.
      if (!batch.records.empty() || batch.overflow || batch.ended || !batch.unwatched.empty())
        handler_(std::move(batch));
      // Only the thread ends here; the descriptors and maps stay until Close.
      if (ended) return;
    }
  }

  std::string root_;
  std::vector<std::string> scopes_;
  // The root's file system; folders on another one, such as mount points, are not entered.
  dev_t device_ = 0;
  int fd_ = -1;
  int stopFd_ = -1;
  int lastAddError_ = 0;
  Handler handler_;
  std::thread thread_;
  // Watch descriptor to path relative to the root, where "" is the root itself. Events carry only
  // the descriptor, so a stale path here would misname every record below that folder.
  std::unordered_map<int, std::string> paths_;
  std::unordered_map<std::string, int> wds_;
  std::vector<std::string> unwatched_;
};

}  // namespace

std::unique_ptr<ChangeWatcher> MakeInotifyWatcher() { return std::make_unique<InotifyWatcher>(); }

}  // namespace qx::platform
