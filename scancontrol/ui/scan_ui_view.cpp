#include "scancontrol/ui/scan_ui_view.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/text/ui_strings.h"
#include "scancontrol/ui/column_tree_ctrl.h"
#include "scancontrol/ui/finish_sound.h"
#include "scancontrol/ui/recovery_ui.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/ui_log.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/main_frame_state.h"
#include "platform/text/text_codec.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/html_escape.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/msgbox/message_box.h"

namespace qx {

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

constexpr uint32_t kTextOk = 10150;
constexpr uint32_t kTextQuickScan = 11239;
constexpr uint32_t kTextDiskGoneTitle = 10124;
constexpr uint32_t kTextDiskGone = 10191;
constexpr uint32_t kTextYes = 10263;
constexpr uint32_t kTextNo = 10177;
constexpr char16_t kCancelingScan[] = u"Canceling scan...";
constexpr char16_t kUnprovenDiskTitle[] = u"Disk not verified";
constexpr char16_t kUnprovenDiskText[] =
    u"%s.\n\nOpen the saved scan on this disk anyway? Each found file is still checked as it is "
    u"recovered: a file whose first bytes are not the ones found is not written.";

// The stop wait's worker: its parameter is the engine's test of the stop.
bool QuickScanStopWorker(UPWorkerContext* context) {
  const auto& stopped = *static_cast<const std::function<bool()>*>(context->parameter);
  context->SetText(kCancelingScan);
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

}  // namespace

void ShowOkMessage(uint32_t titleId, const std::u16string& text) {
  ShowHtmlMessageBox(Text(LoadUiString(titleId)), Text(text), Text(LoadUiString(kTextOk)));
}

ScanUiView::ScanUiView(ScanUiHost& host, CColumnTreeCtrl& tree)
    : host_(host),
      tree_(tree),
      resultsTree_(tree),
      results_(host.Frame(), resultsTree_),
      chime_(std::make_unique<WavFinishSound>()),
      sound_(chime_.get()) {
  // The empty tree's message follows the scan: none yet, running, or done
  // (with or without files the filter hides).
  MainFrameState& frame = host.Frame();
  tree_.scanState = [&frame] {
    CColumnTreeCtrl::ScanState state;
    if (CScannerRezult* result = frame.CurrentResult()) {
      state.present = true;
      state.running = result->scanning.load() != 0;
      // Painting never waits for the lock: a save holds it for a whole
      // file. While it is held the files are there (a save of none takes
      // no lock for long), so "found" is the answer then.
      std::unique_lock<ResultLock> hold(result->lock, std::try_to_lock);
      state.filesFound = hold.owns_lock() ? !result->files.empty() : true;
    }
    return state;
  };
}

ScanUiView::~ScanUiView() { tree_.scanState = nullptr; }

void ScanUiView::Refresh() {
  host_.RefreshWindow();
  tree_.Repaint();
}

void ScanUiView::ClearResultsView() { results_.Clear(); }

void ScanUiView::AddFoundFilesToList(const std::vector<CAbstractFile*>& files) {
  results_.AddFoundFilesToList(files);
}

void ScanUiView::NotifyRecoveryFinished() {
  NotifyRecoveryFinishedWindow(host_, *sound_);
  tree_.Repaint();
}

void ScanUiView::WaitProcessingEvents(const std::function<bool()>& finished) {
  // What `finished` waits for need not arrive as an event: look again at
  // least every 20 ms. While the application quits (SIGTERM) every loop
  // ends at once: then sleep instead of spinning.
  while (!finished()) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    if (loop.exec() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ScanUiView::PumpPendingMessage() { qx::PumpPendingMessage(); }

void ScanUiView::WaitForQuickScanStop(const std::function<bool()>& stopped) {
  if (stopped()) return;
  std::function<bool()> test = stopped;
  CUPDialog dialog(host_.OwnerWidget(), QuickScanStopWorker, &test, LoadUiString(kTextQuickScan), false,
                   &host_.Frame());
  dialog.RunModal();
}

bool ScanUiView::RecoveryDialogRunning() const { return CUPDialog::RunningCount() > 0 || results_.WorkerRunning(); }

int ScanUiView::RunProgressDialog(const std::u16string& title, bool cancelAllowed, UPWorkerContext& context) {
  CUPDialog dialog(host_.OwnerWidget(), context, title, cancelAllowed, &host_.Frame());
  return dialog.RunModal();
}

void ScanUiView::UiShowDiskGoneMessage() { ShowOkMessage(kTextDiskGoneTitle, LoadUiString(kTextDiskGone)); }

void ScanUiView::ShowTrayNotice(const std::u16string& title, const std::u16string& text) {
  if (host_.ShowTrayNotice(Text(title), Text(text))) return;
  // No notification area (no tray host on the desktop, a bare X server):
  // the user still hears and sees that the work is done.
  UiLog(Text(title) + QStringLiteral(": ") + Text(text));
  sound_->Play();
  if (QWidget* owner = host_.OwnerWidget()) QApplication::alert(owner->window());
}

void ScanUiView::ShowMessageNotice(const std::u16string& title, const std::u16string& text) {
  ShowHtmlMessageBox(Text(title), Text(text), Text(LoadUiString(kTextOk)));
}

void ScanUiView::RefreshDriveList() { host_.RedrawDriveList(); }

bool ScanUiView::GoOnWithUnprovenDisk(const std::string& why) {
  const std::u16string text = FormatString(kUnprovenDiskText, EscapeHtmlSubset(Utf8ToUtf16(why)));
  return ShowHtmlMessageBox(Text(kUnprovenDiskTitle), Text(text), Text(LoadUiString(kTextYes)),
                            Text(LoadUiString(kTextNo))) == kMessageBoxFirstButton;
}

}  // namespace qx
