// libFuzzer target: the results list over a saved scan's hostile paths. The
// first two bytes choose the result's kind (plain or all-methods) and the
// filters, the rest is loaded as a saved scan. The list is rebuilt, fed the
// same files again as batches, and rebuilt once more; every file must be
// listed once, the top folders' counts must add up to the listed count, and
// both rebuilds must put the same rows under the same folders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_frame.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_folder.h"
#include "storage/model/saved_scan.h"

namespace {

// The item and everything below it, siblings in sorted order: the tree
// sorts its rows, so only which rows stand under which folder counts
// (hostile orders such as "Group 3" before "Group 2" place "Group 1"
// elsewhere among its siblings). Folders are at most 256 deep.
std::u16string Subtree(const qx::ResultsModel& model, const qx::CAbstract& item, uint32_t kind,
                       size_t* files) {
  if (auto* file = dynamic_cast<const qx::CAbstractFile*>(&item)) {
    ++*files;
    return model.TreePath(*file, kind) + u"\n";
  }
  auto* folder = dynamic_cast<const qx::CAbstractFolder*>(&item);
  if (!folder) std::abort();
  std::vector<std::u16string> below;
  for (const qx::CAbstract* child : folder->children) below.push_back(Subtree(model, *child, kind, files));
  std::sort(below.begin(), below.end());
  std::u16string text = folder->path + u"|" + static_cast<char16_t>(folder->fileCount & 0xFFFF) + u"{\n";
  for (const std::u16string& part : below) text += part;
  return text + u"}\n";
}

std::u16string TreeText(const qx::ResultsModel& model, uint32_t kind, size_t* files) {
  *files = 0;
  std::vector<std::u16string> top;
  for (const qx::CAbstract* item : model.TopLevelItems()) top.push_back(Subtree(model, *item, kind, files));
  std::sort(top.begin(), top.end());
  std::u16string text;
  for (const std::u16string& part : top) text += part;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qx::SavedScanLoad load = qx::LoadSavedScanFromBytes(std::span(data + 2, size - 2));
  if (!load.result) return 0;
  load.result->kind = data[0] & 1 ? qx::ScanKindAllMethods : qx::ScanKindDeep;
  const uint32_t kind = load.result->kind;

  qx::CPart partition;
  qx::RecordingResultsTree tree;
  qx::ResultsFrame frame(tree);  // no bridge: every listing runs on this thread
  frame.SelectPartition(&partition, u"fuzz", 0, nullptr);
  frame.SetUiMode(qx::kModeResults);
  std::vector<qx::CAbstractFile*> files = load.result->SnapshotFiles();
  frame.SetCurrentResult(std::move(load.result));
  qx::ResultsModel& model = frame.Results();
  model.log = nullptr;
  model.today = qx::LocalDate{2024, 2, 29};
  model.filter.kind = static_cast<qx::FileKind>((data[0] >> 1) % 6);
  model.filter.sizeStep = (data[1] & 0x0F) % 13;
  model.filter.ageStep = (data[1] >> 4) % 12;
  if (data[0] & 0x80) model.filter.searchText = u"a";

  model.AddFoundFilesToList(std::nullopt);
  size_t listed = 0;
  const std::u16string first = TreeText(model, kind, &listed);
  if (listed != model.ListedFileCount()) std::abort();
  int64_t counted = 0;
  for (qx::CAbstract* top : model.TopLevelItems()) {
    auto* folder = dynamic_cast<qx::CAbstractFolder*>(top);
    counted += folder ? folder->fileCount : 1;
  }
  if (counted != static_cast<int64_t>(listed)) std::abort();

  frame.AddFoundFilesToList(files);
  if (model.ListedFileCount() != listed) std::abort();
  model.AddFoundFilesToList(std::nullopt);
  size_t again = 0;
  if (TreeText(model, kind, &again) != first) std::abort();
  frame.SelectPartition(nullptr, {}, 0, nullptr);
  return 0;
}
