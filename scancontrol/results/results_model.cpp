#include "scancontrol/results/results_model.h"

#include <algorithm>
#include <mutex>

#include "common/text/ui_strings.h"
#include "scancontrol/results/results_notices.h"
#include "scancontrol/results/results_tree.h"
#include "session/main_frame_state.h"
#include "session/progress_dialog.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/path_helpers.h"

namespace qx {
namespace {

// Folders deeper than this are not made: a file below lists in the folder of
// its first kMaxFolderDepth components. Every folder keeps its whole path,
// so a hostile saved scan's path of 10^5 components would otherwise cost
// 10^5 folders of up to 10^5 characters each.
constexpr size_t kMaxFolderDepth = 256;

// The folder budget (see ResultsModel::folderChars_), in path characters:
// the base allowance, the characters allowed per character of a listed
// file's path, and what a folder costs beside its path (its object and its
// map node).
constexpr uint64_t kFolderBudgetBase = uint64_t{8} << 20;
constexpr uint64_t kFolderCharsPerPathChar = 1;
constexpr uint64_t kFolderOverheadChars = 64;

constexpr char16_t kGroupOne[] = u"Group 1";
constexpr char16_t kGroupTwo[] = u"Group 2";

// GetParentFolder without a copy, cut at kMaxFolderDepth components.
std::u16string_view FolderOf(std::u16string_view path) {
  const size_t last = path.rfind(u'\\');
  if (last == std::u16string_view::npos) return {};
  if (last == 0) return path.substr(0, 1);
  std::u16string_view folder = path.substr(0, last);
  size_t separators = 0;
  for (size_t at = 0; at < folder.size(); ++at) {
    if (folder[at] == u'\\' && ++separators > kMaxFolderDepth) return folder.substr(0, at);
  }
  return folder;
}

bool HasFolder(std::u16string_view path) {
  return path.size() > 1 && path.find(u'\\') != std::u16string_view::npos;
}

bool HasParentFolder(std::u16string_view path) { return std::count(path.begin(), path.end(), u'\\') >= 2; }

// Clears childrenShown below a folder whose child rows were removed.
void ForgetShownChildren(CAbstractFolder& top) {
  std::vector<CAbstractFolder*> pending{&top};
  while (!pending.empty()) {
    CAbstractFolder* folder = pending.back();
    pending.pop_back();
    folder->childrenShown = 0;
    for (CAbstract* child : folder->children)
      if (auto* sub = dynamic_cast<CAbstractFolder*>(child)) pending.push_back(sub);
  }
}

}  // namespace

ResultsModel::ResultsModel(MainFrameState& frame, ResultsTree& tree, ProgressDialog* dialog)
    : frame_(frame), tree_(tree), dialog_(dialog), folderBudget_(kFolderBudgetBase) {
  for (uint8_t group = 0; group < kFoundFileGroupCount; ++group)
    groupNames[group] = LoadUiString(FoundFileGroupStringId(group));
}

// The tree may be gone already: only the folders are freed here.
ResultsModel::~ResultsModel() { DeleteFolders(); }

void ResultsModel::DeleteFolders() {
  for (auto& entry : folders_) delete entry.second;
  FolderMap().swap(folders_);
  folderChars_ = 0;
  folderBudget_ = kFolderBudgetBase;
  budgetReported_ = false;
}

bool ResultsModel::FolderFits(size_t pathLength) {
  const uint64_t cost = pathLength + kFolderOverheadChars;
  if (folderChars_ + cost > folderBudget_) {
    if (!budgetReported_ && log)
      std::fprintf(log, "The results list shows files of very deep folders in a folder above theirs: the folders "
                        "would take far more memory than the scan holds\n");
    budgetReported_ = true;
    return false;
  }
  folderChars_ += cost;
  return true;
}

void ResultsModel::Clear() {
  tree_.DeleteAllItems();
  topLevel_.clear();
  topLevel_.shrink_to_fit();
  listedCount_ = 0;
  frame_.listedFileCount = 0;
  DeleteFolders();
  listedFiles_.Clear();
  // A listing interrupted by the end of the session stops at once: its files
  // and folders are about to go.
  waiting_.clear();
  if (listing_) aborted_ = true;
  tree_.SetItemsHeader(FormatString(LoadUiString(10925), 0));
}

void ResultsModel::AddFoundFilesToList(std::optional<std::vector<CAbstractFile*>> batch) {
  Job job;
  job.model = this;
  job.rebuild = !batch.has_value();
  if (batch) job.files = std::move(*batch);
  if (listing_) {
    waiting_.push_back(std::move(job));
    return;
  }
  listing_ = true;
  Run(std::move(job));
  while (!waiting_.empty()) {
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    Run(std::move(next));
  }
  listing_ = false;
}

void ResultsModel::Run(Job job) {
  aborted_ = false;
  if (job.rebuild) {
    tree_.DeleteAllItems();
    topLevel_.clear();
    listedCount_ = 0;
    DeleteFolders();
    listedFiles_.Clear();
    // Batches waiting now were appended to the result before the copy below,
    // so the rebuild lists them; listing them again would count them twice.
    std::erase_if(waiting_, [](const Job& waiting) { return !waiting.rebuild; });
    if (CScannerRezult* result = frame_.CurrentResult()) job.files = result->SnapshotFiles();
  }
  if (job.files.size() >= kListInDialogFrom && frame_.Bridge()) {
    UPWorkerContext context;
    context.worker = UpdateFilesListThread;
    context.parameter = &job;
    const std::u16string title = LoadUiString(11179);
    if (dialog_)
      dialog_->Run(title, context, false);
    else
      frame_.RunProgressDialog(title, false, context);
  } else {
    ListFiles(job, nullptr);
  }
  frame_.listedFileCount = listedCount_;
  tree_.SetItemsHeader(FormatString(LoadUiString(10925), listedCount_));
  tree_.Repaint();
  tree_.SortIfNeeded();
}

const std::u16string& ResultsModel::GroupName(uint8_t group) const {
  return groupNames[group < kFoundFileGroupCount ? group : 0];
}

bool ShowsResultGroups(uint32_t resultKind) {
  return resultKind == ScanKindAllMethods || resultKind == ScanKindQuick;
}

std::u16string ResultsModel::TreePath(const CAbstractFile& file, uint32_t resultKind) const {
  if (!ShowsResultGroups(resultKind)) return file.GetPath();
  return JoinPath(file.GetPath(), u"\\" + GroupName(file.group));
}

CAbstractFolder* ResultsModel::FindFolder(std::u16string_view path) const {
  auto found = folders_.find(path);
  return found == folders_.end() ? nullptr : found->second;
}

CAbstractFolder* ResultsModel::CreateFolder(std::u16string path, CAbstractFolder* parent) {
  auto folder = std::make_unique<CAbstractFolder>();
  folder->path = std::move(path);
  folder->parent = parent;
  CAbstractFolder* made = folder.get();
  folders_.emplace(made->path, folder.release());
  (parent ? parent->children : topLevel_).push_back(made);
  if (!parent)
    InsertItem(nullptr, made);
  else if (parent->childrenShown && parent->treeItem)
    InsertItem(parent, made);
  return made;
}

CAbstractFolder* ResultsModel::FindOrCreateFolder(std::u16string_view path, bool create) {
  if (!HasFolder(path)) return nullptr;
  if (CAbstractFolder* found = FindFolder(path)) return found;
  if (!create) return nullptr;
  // The missing folders are the path and its parents up to the first one
  // that exists or the top; all are prefixes of the path.
  std::vector<size_t> missing{path.size()};
  CAbstractFolder* parent = nullptr;
  while (true) {
    const std::u16string_view current = path.substr(0, missing.back());
    if (!HasParentFolder(current)) break;
    const std::u16string parentPath = GetParentFolder(current);
    // GetParentFolder answers a drive root (c: and a backslash) for itself.
    if (!HasFolder(parentPath) || parentPath.size() >= current.size()) break;
    if ((parent = FindFolder(parentPath))) break;
    missing.push_back(parentPath.size());
  }
  for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
    if (!FolderFits(*length)) break;
    parent = CreateFolder(std::u16string(path.substr(0, *length)), parent);
  }
  return parent;
}

bool ResultsModel::InsertItem(CAbstractFolder* parent, CAbstract* item) {
  if (!worker_) {
    UiAddResultsItem(tree_, parent ? &parent->treeItem : nullptr, item)(frame_);
    return true;
  }
  UiBridge* bridge = frame_.Bridge();
  if (!bridge || !bridge->Send(UiAddResultsItem(tree_, parent ? &parent->treeItem : nullptr, item)))
    aborted_ = true;
  return !aborted_;
}

bool ResultsModel::UpdateItem(CAbstractFolder* folder) {
  if (!worker_) {
    tree_.UpdateFolderItem(folder);
    return true;
  }
  UiBridge* bridge = frame_.Bridge();
  if (!bridge || !bridge->Send(UiUpdateResultsFolder(tree_, folder))) aborted_ = true;
  return !aborted_;
}

bool ResultsModel::CollapseItem(CAbstractFolder* folder) {
  if (!worker_) {
    tree_.CollapseAndReset(folder->treeItem);
    return true;
  }
  UiBridge* bridge = frame_.Bridge();
  if (!bridge || !bridge->Send(UiCollapseResultsFolder(tree_, folder))) aborted_ = true;
  return !aborted_;
}

void ResultsModel::ExpandFolder(CAbstractFolder* folder) {
  // A listing running as a dialog worker owns the folders meanwhile.
  if (!folder || !folder->treeItem || folder->childrenShown || worker_) return;
  for (CAbstract* child : folder->children) tree_.AddFoundItem(folder->treeItem, child);
  folder->childrenShown = 1;
}

// Carved files lie directly in their type folder up to the thousandth, then
// in "Group 2", "Group 3"...; once "Group 2" appears, the first thousand move
// into "Group 1". Their new paths come from their own stored paths, so the
// group folder of an all-methods result never becomes part of a stored path.
void ResultsModel::MoveFilesIntoGroupOne(std::u16string_view groupTwoPath, CScannerRezult& result) {
  const std::u16string typePath = GetParentFolder(groupTwoPath);
  CAbstractFolder* typeFolder = FindFolder(typePath);
  if (!typeFolder) return;
  CAbstractFolder* groupOne = FindOrCreateFolder(JoinPath(kGroupOne, typePath), true);
  if (!groupOne || aborted_) return;
  if (typeFolder->treeItem && typeFolder->childrenShown) {
    if (!CollapseItem(typeFolder)) return;
    ForgetShownChildren(*typeFolder);
  }
  std::vector<CAbstractFile*> moving;
  std::vector<CAbstract*> staying;
  for (CAbstract* child : typeFolder->children) {
    if (auto* file = dynamic_cast<CAbstractFile*>(child))
      moving.push_back(file);
    else
      staying.push_back(child);
  }
  if (moving.empty()) return;
  {
    // A save running meanwhile must never read a half-written path.
    std::lock_guard hold(result.lock);
    for (CAbstractFile* file : moving) {
      const std::u16string& own = file->GetPath();
      file->SetPath(JoinPath(FindFileName(own), JoinPath(kGroupOne, GetParentFolder(own))));
    }
  }
  for (CAbstractFile* file : moving) {
    groupOne->children.push_back(file);
    groupOne->totalSize += file->size;
    groupOne->fileCount += 1;
  }
  typeFolder->children = std::move(staying);
}

void ResultsModel::ListFiles(const Job& job, UPWorkerContext* worker) {
  CScannerRezult* result = frame_.CurrentResult();
  // Not the result's file count: that takes the result's lock, which a scan
  // worker holds while it appends (and may be preempted holding), and the
  // files handed over are the result's own anyway.
  if (!result || job.files.empty()) return;
  worker_ = worker;
  const ResultsFilter passes(filter, today ? *today : TodayLocalDate());
  const bool underGroups = ShowsResultGroups(result->kind);
  std::array<std::u16string, kFoundFileGroupCount> groupFolders;
  for (size_t group = 0; group < groupFolders.size(); ++group)
    groupFolders[group] = u"\\" + groupNames[group];

  size_t listed = 0, belowMinimumSize = 0;
  std::u16string treePath;
  std::u16string previousFolderPath;
  bool havePrevious = false;
  CAbstractFolder* folder = nullptr;
  std::vector<CAbstractFolder*> refresh;
  PointerSet inRefresh;
  auto markForRefresh = [&](CAbstractFolder* changed) {
    if (changed->treeItem && inRefresh.Insert(changed)) refresh.push_back(changed);
  };

  const size_t count = job.files.size();
  for (size_t i = 0; i < count && !aborted_; ++i) {
    if (i > 0 && i % kListProgressEvery == 0) {
      if (worker) {
        worker->SetProgress(static_cast<int>(100 * i / count));
      } else {
        frame_.PumpPendingMessage();
        if (aborted_) break;  // the session ended meanwhile: the files are gone
      }
    }
    CAbstractFile* file = job.files[i];
    if (!file || file->GetPath().empty()) continue;
    if (!passes.Passes(*file, &belowMinimumSize)) continue;
    // Each file is listed once, whatever repeats a caller hands over.
    if (!listedFiles_.Insert(file)) continue;
    ++listed;

    std::u16string_view path = file->GetPath();
    folderBudget_ += kFolderCharsPerPathChar * path.size();
    if (underGroups) {
      treePath = JoinPath(path, groupFolders[file->group < kFoundFileGroupCount ? file->group : 0]);
      path = treePath;
    }
    const std::u16string_view folderPath = FolderOf(path);
    if (!havePrevious || folderPath != previousFolderPath) {
      previousFolderPath.assign(folderPath);
      havePrevious = true;
      folder = FindFolder(folderPath);
      if (!folder) {
        if (file->group == uint8_t(FoundFileGroup::Reconstructed) && FindFileName(folderPath) == kGroupTwo)
          MoveFilesIntoGroupOne(folderPath, *result);
        folder = FindOrCreateFolder(folderPath, true);
        if (aborted_) break;
      }
    }

    if (listedCount_++ == 0)
      if (UiBridge* bridge = frame_.Bridge())
        bridge->Post([](MainFrameState& frame) { frame.SetUiMode(kModeRefresh); });

    if (!folder) {
      topLevel_.push_back(file);
      InsertItem(nullptr, file);
      continue;
    }
    folder->children.push_back(file);
    if (folder->childrenShown && folder->treeItem && !InsertItem(folder, file)) break;
    folder->totalSize += file->size;
    folder->fileCount += 1;
    // Kept roughly while files arrive: a first checked file makes a fresh
    // folder "all", any further file makes an "all" folder (and everything
    // above it) "some"; the exact state comes once no scan is running.
    bool nowSome = false;
    if (folder->checkState == FolderCheckUnknown) {
      if (file->checked) folder->checkState = FolderCheckAll;
    } else if (folder->checkState == FolderCheckAll) {
      folder->checkState = FolderCheckSome;
      nowSome = true;
    }
    markForRefresh(folder);
    for (CAbstractFolder* above = folder->parent; above; above = above->parent) {
      above->totalSize += file->size;
      above->fileCount += 1;
      if (nowSome) above->checkState = FolderCheckSome;
      markForRefresh(above);
    }
  }

  if (!aborted_) {
    // A folder with a row has rows above it up to the top, so the top
    // folders' recursive recomputation covers every folder that changed.
    if (!result->scanning.load())
      for (CAbstractFolder* changed : refresh)
        if (!changed->parent) changed->RecomputeCheckState();
    for (CAbstractFolder* changed : refresh)
      if (!UpdateItem(changed)) break;
    // A rebuild follows a change of the filters: one line says what they
    // let through, however many files they hid.
    if (job.rebuild && log && passes.Filters()) {
      std::fprintf(log, "Results filtered: %zu of %zu files listed", listed, count);
      if (passes.MinimumSize() != 0)
        std::fprintf(log, ", %zu smaller than %llu bytes", belowMinimumSize,
                     static_cast<unsigned long long>(passes.MinimumSize()));
      std::fputc('\n', log);
    }
  }
  worker_ = nullptr;
}

void ResultsModel::VisitItems(const std::function<void(const CAbstract& item, size_t depth)>& visit) const {
  struct Pending {
    const CAbstract* item;
    size_t depth;
  };
  std::vector<Pending> pending;
  for (auto item = topLevel_.rbegin(); item != topLevel_.rend(); ++item) pending.push_back({*item, 0});
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    visit(*next.item, next.depth);
    if (auto* folder = dynamic_cast<const CAbstractFolder*>(next.item))
      for (auto child = folder->children.rbegin(); child != folder->children.rend(); ++child)
        pending.push_back({*child, next.depth + 1});
  }
}

bool UpdateFilesListThread(UPWorkerContext* context) {
  ScopedProgressContext current(context);
  context->DisableCancel();
  context->SetText(LoadUiString(11247));
  context->SetProgress(0);
  const auto* job = static_cast<const ResultsModel::Job*>(context->parameter);
  if (job && job->model) job->model->ListFiles(*job, context);
  return true;
}

void ResultsModel::RecomputeCheckStates() {
  if (listing_) return;  // the listing that runs sets the states as it ends
  for (CAbstract* item : topLevel_)
    if (auto* folder = dynamic_cast<CAbstractFolder*>(item)) folder->RecomputeCheckState();
}

}  // namespace qx
