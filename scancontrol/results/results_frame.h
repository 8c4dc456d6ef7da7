// ResultsFrame: the main window's engine state with its results list: found
// files that walks and scans hand over (AddFoundFilesToList) go into the
// ResultsModel, and the end of a session clears it. The Qt main window
// derives from it with its column tree; tests and the headless driver use
// it with a RecordingResultsTree.
//
// Threads: as MainFrameState.
#pragma once

#include "scancontrol/results/results_model.h"
#include "storage/engine/main_frame_state.h"

namespace qx {

class ResultsFrame : public MainFrameState {
 public:
  // `dialog` runs large listings; null: RunProgressDialog.
  explicit ResultsFrame(ResultsTree& tree, ProgressDialog* dialog = nullptr);
  ~ResultsFrame() override;

  ResultsModel& Results() { return results_; }

  void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override;
  void ClearResultsView() override;
  // Also while a listing runs as a dialog worker, so that EndSession waits
  // for it before it frees the result. Overrides must include this answer.
  bool RecoveryDialogRunning() const override;

 private:
  ResultsModel results_;
};

}  // namespace qx
