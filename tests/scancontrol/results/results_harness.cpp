/*
 * Builds a results list from short file specs and prints it as text that tests can compare whole.
 * The constructor wires the frame, bridge, dialog, partition and an empty current result together,
 * so a test can add files at once; the destructor takes the wiring apart again. Files become the
 * property of the current result, while their raw pointers go back to the test and, for a batch,
 * on to the frame for listing. Files that are only appended wait for a later rebuild.
 */
#include "tests/scancontrol/results/results_harness.h"

#include <cstdio>

#include "platform/text/text_codec.h"
#include "storage/model/abstract_folder.h"

namespace qx::test {

std::unique_ptr<CAbstractFile> MakeFoundFile(const FileSpec& fileSpec) {
  auto file = std::make_unique<CAbstractFile>();
  file->SetPath(fileSpec.path);
  file->size = fileSpec.size;
  file->time = fileSpec.time;
  file->group = fileSpec.group;
  file->checked = fileSpec.checked ? 1 : 0;
  return file;
}

std::u16string CarvedPath(size_t n) {
  char text[96];
  // File 999 is the last one without a group; 1000 / 1000 + 1 gives "Group 2", so this function
  // never names "Group 1".
  if (n < 1000)
    std::snprintf(text, sizeof text, "\\Pictures\\jpg\\file%06zu.jpg", n);
  else
    std::snprintf(text, sizeof text, "\\Pictures\\jpg\\Group %zu\\file%06zu.jpg", n / 1000 + 1, n);
  return AsciiToUtf16(text);
}

ResultsHarness::ResultsHarness(uint32_t kind) : frame(tree), bridge(frame), dialog(frame) {
  frame.SetBridge(&bridge);
  frame.Results().SetProgressDialog(&dialog);
  frame.SelectPartition(&partition, u"Test", 0, nullptr);
  frame.SetUiMode(kModeResults);
  auto result = std::make_unique<CScannerRezult>();
  result->kind = kind;
  frame.SetCurrentResult(std::move(result));
}

ResultsHarness::~ResultsHarness() {
  // The bridge is closed and unhooked first, because members are destroyed in reverse order and
  // the frame outlives the bridge.
  bridge.Close();
  frame.SetBridge(nullptr);
  frame.SelectPartition(nullptr, {}, 0, nullptr);
}

std::vector<CAbstractFile*> ResultsHarness::Append(const std::vector<FileSpec>& fileSpecs) {
  std::vector<CAbstractFile*> added;
  for (const FileSpec& fileSpec : fileSpecs) {
    auto file = MakeFoundFile(fileSpec);
    // The pointer must be taken before the move below empties `file`.
    added.push_back(file.get());
    Result().AppendFile(std::move(file));
  }
  return added;
}

std::vector<CAbstractFile*> ResultsHarness::AddBatch(const std::vector<FileSpec>& fileSpecs) {
  std::vector<CAbstractFile*> added = Append(fileSpecs);
  frame.AddFoundFilesToList(added);
  return added;
}

std::string ResultsHarness::Rows() {
  std::string rows;
  const uint32_t kind = Result().kind;
  Model().VisitItems([&](const CAbstract& item, size_t depth) {
    char line[96];
    // Only the numbers go through the fixed buffer; the path is added as a string, so a long one
    // is not cut.
    if (auto* folder = dynamic_cast<const CAbstractFolder*>(&item)) {
      std::snprintf(line, sizeof line, "%zu folder %llu %d %d ", depth,
                    static_cast<unsigned long long>(folder->totalSize), folder->fileCount,
                    folder->checkState);
      rows += line + Utf16ToUtf8(folder->path) + "\n";
    } else if (auto* file = dynamic_cast<const CAbstractFile*>(&item)) {
      std::snprintf(line, sizeof line, "%zu file %llu 1 %d ", depth,
                    static_cast<unsigned long long>(file->size), file->checked);
      rows += line + Utf16ToUtf8(Model().TreePath(*file, kind)) + "\n";
    }
  });
  return rows;
}

}  // namespace qx::test
