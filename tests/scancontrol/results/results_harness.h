// A results list without a window, in the results view of a selected
// partition: a ResultsFrame over a RecordingResultsTree,
// its QueuedUiBridge (pumped by the test thread, the user-interface thread),
// a recording progress dialog and a current scan result to fill.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scancontrol/results/recording_results_tree.h"
#include "scancontrol/results/results_frame.h"
#include "session/progress_dialog.h"
#include "storage/disks/part.h"
#include "storage/model/abstract_file.h"
#include "storage/model/scanner_rezult.h"

namespace qx::test {

struct FileSpec {
  std::u16string path;
  uint64_t size = 1;
  int64_t time = 0;
  uint8_t group = 0;
  bool checked = false;
};

std::unique_ptr<CAbstractFile> MakeFoundFile(const FileSpec& fileSpec);

// Paths the deep scan gives the n-th carved file of a type:
// "\Pictures\jpg\file000999.jpg", from the thousandth on in "Group N".
std::u16string CarvedPath(size_t n);

struct ResultsHarness {
  explicit ResultsHarness(uint32_t kind = ScanKindDeep);
  ~ResultsHarness();

  ResultsModel& Model() { return frame.Results(); }
  CScannerRezult& Result() { return *frame.CurrentResult(); }
  // Appends the files to the result; returns their pointers.
  std::vector<CAbstractFile*> Append(const std::vector<FileSpec>& fileSpecs);
  // Appends and lists them as one batch, as a scan's notice does.
  std::vector<CAbstractFile*> AddBatch(const std::vector<FileSpec>& fileSpecs);
  void Rebuild() { Model().AddFoundFilesToList(std::nullopt); }
  // One line per item in tree order: depth, kind, tree path, size, count, state.
  std::string Rows();

  CPart partition;  // selected, so that a refresh keeps the results view
  RecordingResultsTree tree;
  ResultsFrame frame;
  QueuedUiBridge bridge;
  HeadlessProgressDialog dialog;
};

}  // namespace qx::test
