// ResultsModel: the results list of the main window as engine code: the
// folders (CAbstractFolder) built from the found files' paths, the map from
// a folder path to its folder, the top-level items, the count of listed
// files, the filter choices and the names of the result groups. It feeds a
// ResultsTree and keeps the folders' counts, sizes and check states.
//
//   ResultsModel model(frame, tree);        // frame holds the current result
//   model.filter.kind = FileKind::Pictures;
//   model.AddFoundFilesToList(std::nullopt);  // rebuild from every found file
//   model.AddFoundFilesToList(batch);         // files a scan just added
//
// A listing of fewer than 2001 files runs on the calling (user-interface)
// thread, which handles one round of pending events every 1000 files; a
// larger one runs under the progress dialog (UpdateFilesListThread), which
// reaches the tree only through notices sent over the frame's UiBridge.
// Either way events are handled meanwhile, and a batch or rebuild that they
// bring is queued and listed after the running one, in order: two listings
// never change the folders at once.
//
// Paths: a found file's tree path is its own path, or, in a result that
// shows its groups (ShowsResultGroups), its path below its group's folder:
// "\DCIM\a.jpg" shows as "\Found files\DCIM\a.jpg". The model never
// changes a path except in the "Group 1" move of carved files, and then
// under the result's lock.
//
// Threads: every public member on the user-interface thread. While a
// listing runs as a dialog worker the folders belong to that worker.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scancontrol/results/pointer_set.h"
#include "scancontrol/results/results_filter.h"
#include "storage/model/found_file_types.h"

namespace qx {

class CAbstract;
class CAbstractFile;
class CAbstractFolder;
class CScannerRezult;
class MainFrameState;
class ProgressDialog;
class ResultsTree;
struct UPWorkerContext;

// Whether a result of this kind lists its files below their groups' top
// folders ("Existing files", "Found files", ...). An all-methods result
// does, and so does a quick scan: the walk of an unmounted or lost volume
// reports existing files beside deleted ones with the same kind of path,
// and the groups are what tells a user which of them were deleted. A deep
// scan lists its carved files by the kind's folder their own paths begin
// with ("\Pictures\jpg\..."), as it always has.
bool ShowsResultGroups(uint32_t resultKind);

// Listings of this many files or more run under the progress dialog.
inline constexpr size_t kListInDialogFrom = 2001;
// Progress (dialog) or one round of events (user-interface thread) this often.
inline constexpr size_t kListProgressEvery = 1000;

class ResultsModel {
 public:
  // `dialog` runs large listings; null: the frame's RunProgressDialog.
  ResultsModel(MainFrameState& frame, ResultsTree& tree, ProgressDialog* dialog = nullptr);
  ~ResultsModel();
  ResultsModel(const ResultsModel&) = delete;
  ResultsModel& operator=(const ResultsModel&) = delete;

  // Lists a batch of found files that the current result already holds, or,
  // without a batch, rebuilds the whole list from the result's files under
  // the current filter. Then sets the "%d items" header, repaints and sorts.
  void AddFoundFilesToList(std::optional<std::vector<CAbstractFile*>> batch);

  // The folder of a tree path, made with its missing parents when `create`
  // is set. Paths without a second backslash-separated component ("\",
  // "\a.jpg"'s folder) have no folder: null.
  CAbstractFolder* FindOrCreateFolder(std::u16string_view path, bool create);
  // The folder of a tree path, or null.
  CAbstractFolder* FindFolder(std::u16string_view path) const;

  // Shows the folder's children under its row (the row was expanded).
  void ExpandFolder(CAbstractFolder* folder);

  // Forgets the list: rows, top-level items, folders and the count (the
  // session ended).
  void Clear();

  // The path under which `file` is shown, given the result's kind.
  std::u16string TreePath(const CAbstractFile& file, uint32_t resultKind) const;

  ResultsFilterChoice filter;  // read when a listing starts
  // "Today" for the age filter; the local date when not set.
  std::optional<LocalDate> today;
  // Where a rebuild under a filter says in a line what the filter let
  // through (stderr; null: nowhere).
  std::FILE* log = stderr;
  // The top folders' names by FoundFileGroup, from the string table.
  std::array<std::u16string, kFoundFileGroupCount> groupNames;

  // Every item in tree order: each top-level item, each folder followed by
  // its children, children in the order they were added; depth 0 at the top.
  void VisitItems(const std::function<void(const CAbstract& item, size_t depth)>& visit) const;

  // Large listings run under this dialog from now on (null: the frame's).
  void SetProgressDialog(ProgressDialog* dialog) { dialog_ = dialog; }

  // Every folder's check state computed again from the marks of the files
  // below it: a recovery clears the marks of the files it copied, and the
  // folders' boxes must then say the same as the files' (and the count).
  void RecomputeCheckStates();

  const std::vector<CAbstract*>& TopLevelItems() const { return topLevel_; }
  size_t ListedFileCount() const { return listedCount_; }
  size_t FolderCount() const { return folders_.size(); }
  bool Listing() const { return listing_; }
  // A listing runs as a dialog worker now; the session must wait for it
  // before it frees the result (see ResultsFrame).
  bool WorkerRunning() const { return worker_.load() != nullptr; }

  // The worker's side; public for UpdateFilesListThread.
  struct Job {
    ResultsModel* model = nullptr;
    std::vector<CAbstractFile*> files;
    bool rebuild = false;
  };
  void ListFiles(const Job& job, UPWorkerContext* worker);

 private:
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
  };
  // Keyed by views of the folders' own paths: a folder's path is never
  // changed, and a copy as the key would double what the folders cost.
  using FolderMap = std::unordered_map<std::u16string_view, CAbstractFolder*, PathHash, std::equal_to<>>;

  void Run(Job job);
  void DeleteFolders();
  // True when a folder of `pathLength` characters fits the budget (and is
  // then counted in it).
  bool FolderFits(size_t pathLength);
  CAbstractFolder* CreateFolder(std::u16string path, CAbstractFolder* parent);
  void MoveFilesIntoGroupOne(std::u16string_view groupTwoPath, CScannerRezult& result);
  // Tree calls: direct on the user-interface thread, sent notices from the
  // worker. False when a notice could not be delivered (the session ends).
  bool InsertItem(CAbstractFolder* parent, CAbstract* item);
  bool UpdateItem(CAbstractFolder* folder);
  bool CollapseItem(CAbstractFolder* folder);
  const std::u16string& GroupName(uint8_t group) const;

  MainFrameState& frame_;
  ResultsTree& tree_;
  ProgressDialog* dialog_;

  FolderMap folders_;  // owns the folders
  // Every folder keeps its whole path, so a chain of d folders costs about
  // d^2/2 path characters: a saved scan of 4000 files, each below its own
  // chain of 256 folders, cost 3 GB. The folders of one listing may hold as
  // many characters as a base allowance plus the paths of the files listed
  // (what the scan itself holds: in any real tree many files share each
  // folder); a file whose folders do not fit lists in the deepest folder of
  // its path that does.
  uint64_t folderChars_ = 0;
  uint64_t folderBudget_ = 0;
  bool budgetReported_ = false;
  std::vector<CAbstract*> topLevel_;
  PointerSet listedFiles_;
  size_t listedCount_ = 0;

  bool listing_ = false;
  std::deque<Job> waiting_;
  std::atomic<UPWorkerContext*> worker_{nullptr};  // the running listing's dialog worker, or null
  // The running listing stops: a notice could not be delivered, or the
  // session ended while events were handled.
  std::atomic<bool> aborted_{false};
};

// The progress dialog's worker: `context->parameter` is a ResultsModel::Job.
// Sets the dialog's text (11247) without a cancel button, lists the files
// with progress every 1000 of them, and returns true.
bool UpdateFilesListThread(UPWorkerContext* context);

}  // namespace qx
