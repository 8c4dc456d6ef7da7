// libFuzzer target: the results list over a saved scan's hostile paths. The
// first two bytes choose the result's kind (plain or all-methods) and the
// filters, the rest is loaded as a saved scan. The list is rebuilt, fed the
// same files again as batches, and rebuilt once more; every file must be
// listed once, the top folders' counts must add up to the listed count, and
// both rebuilds must give the same tree.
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

std::u16string TreeText(const qx::ResultsModel& model, uint32_t kind, size_t* files) {
  std::u16string text;
  *files = 0;
  model.VisitItems([&](const qx::CAbstract& item, size_t depth) {
    text += static_cast<char16_t>(u'0' + depth % 10);
    if (auto* folder = dynamic_cast<const qx::CAbstractFolder*>(&item)) {
      text += folder->path + u"|" + static_cast<char16_t>(folder->fileCount & 0xFFFF);
    } else if (auto* file = dynamic_cast<const qx::CAbstractFile*>(&item)) {
      text += model.TreePath(*file, kind);
      ++*files;
    }
    text += u'\n';
  });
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
