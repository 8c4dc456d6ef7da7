#include "scancontrol/results/results_frame.h"

namespace qx {

ResultsFrame::ResultsFrame(ResultsTree& tree, ProgressDialog* dialog) : results_(*this, tree, dialog) {}

ResultsFrame::~ResultsFrame() = default;

void ResultsFrame::AddFoundFilesToList(const std::vector<CAbstractFile*>& files) {
  results_.AddFoundFilesToList(files);
}

void ResultsFrame::ClearResultsView() { results_.Clear(); }

bool ResultsFrame::RecoveryDialogRunning() const { return results_.WorkerRunning(); }

}  // namespace qx
