/*
 * Registers a member view with the base frame for the object's lifetime; the view forwards its
 * calls to the results model.
 */
#include "scancontrol/results/results_frame.h"

namespace qx {

ResultsFrame::ResultsFrame(ResultsTree& tree, ProgressDialog* dialog) : results_(*this, tree, dialog) {
  SetView(&view_);
}

// The base is destroyed after view_, so it must not keep the pointer.
ResultsFrame::~ResultsFrame() { SetView(nullptr); }

void ResultsFrame::ListView::AddFoundFilesToList(const std::vector<CAbstractFile*>& files) {
  results_.AddFoundFilesToList(files);
}

void ResultsFrame::ListView::ClearResultsView() { results_.Clear(); }

bool ResultsFrame::ListView::RecoveryDialogRunning() const { return results_.WorkerRunning(); }

}  // namespace qx
