// ResultsFrame: the main window's engine state with its results list and a
// headless view of them: found files that walks and scans hand over
// (AddFoundFilesToList) go into the ResultsModel, and the end of a session
// clears it. Tests and the headless driver use it with a
// RecordingResultsTree; the Qt main window keeps a ResultsModel over its
// column tree in its own view.
//
// Threads: as MainFrameState.
#pragma once

#include "scancontrol/results/results_model.h"
#include "session/main_frame_state.h"

namespace qx {

class ResultsFrame : public MainFrameState {
 public:
  // `dialog` runs large listings; null: RunProgressDialog.
  explicit ResultsFrame(ResultsTree& tree, ProgressDialog* dialog = nullptr);
  ~ResultsFrame() override;

  ResultsModel& Results() { return results_; }

 private:
  class ListView final : public HeadlessView {
   public:
    ListView(MainFrameState& frame, ResultsModel& results) : HeadlessView(frame), results_(results) {}
    void AddFoundFilesToList(const std::vector<CAbstractFile*>& files) override;
    void ClearResultsView() override;
    // Also while a listing runs as a dialog worker, so that EndSession
    // waits for it before it frees the result.
    bool RecoveryDialogRunning() const override;

   private:
    ResultsModel& results_;
  };

  ResultsModel results_;
  ListView view_{*this, results_};
};

}  // namespace qx
