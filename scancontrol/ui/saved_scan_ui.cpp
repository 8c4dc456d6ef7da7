#include "scancontrol/ui/saved_scan_ui.h"

#include <QFileDialog>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/session/session_commands.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/task_guard.h"
#include "storage/text/format_string.h"
#include "storage/text/html_escape.h"

namespace qx {

QString PickScanFile(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QString::fromStdU16String(LoadUiString(kTextQuarnexSession)) +
                       QStringLiteral(" (*.qxwscan)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

void ShowLoadOutcome(LoadSessionOutcome outcome, const std::string& path, const std::string& error) {
  switch (outcome) {
    case LoadSessionOutcome::kDiskOffline:
      ShowOkMessage(kTextDiskOfflineTitle, LoadUiString(kTextDiskOfflineText));
      break;
    case LoadSessionOutcome::kUnreadable:
      // The user chose the file: they learn why nothing opened.
      ShowOkMessage(kTextScanNotOpenedTitle,
                    FormatString(LoadUiString(kTextScanNotOpened), EscapeHtmlSubset(Utf8ToUtf16(path)),
                                 EscapeHtmlSubset(Utf8ToUtf16(error))));
      break;
    case LoadSessionOutcome::kOtherDisk:
      // Nothing was loaded: no file is recovered from another disk's bytes.
      ShowOkMessage(kTextScanOfOtherDiskTitle,
                    FormatString(LoadUiString(kTextScanOfOtherDisk), EscapeHtmlSubset(Utf8ToUtf16(path)),
                                 EscapeHtmlSubset(Utf8ToUtf16(error))));
      break;
    case LoadSessionOutcome::kLoaded:
    case LoadSessionOutcome::kRefused:
    case LoadSessionOutcome::kDeclined:  // the user answered the question already
      break;
  }
}

namespace {

// The scan opened; a scan of a disk image that is not attached brings its
// image along when it can be found, as a scan handed to the program does.
void OpenChosenScan(ScanUiHost& host, const std::string& path) {
  std::string error;
  OfflineDisk offline;
  const LoadSessionOutcome outcome = OpenSavedScan(host.Frame(), host.Drives(), path, &error, &offline);
  if (outcome == LoadSessionOutcome::kDiskOffline &&
      OpenWithItsImage(host, QString::fromStdString(path), offline))
    return;
  ShowLoadOutcome(outcome, path, error);
}

}  // namespace

void OnLoadScanSession(ScanUiHost& host, const ScanFilePicker& picker) {
  if (RefusedWhileTaskRuns("Load scan")) return;
  const QString chosen = picker(host.OwnerWidget());
  if (chosen.isEmpty()) return;
  OpenChosenScan(host, chosen.toStdString());
}

void OnResumeLastRecovery(ScanUiHost& host) {
  if (RefusedWhileTaskRuns("Resume last recovery")) return;
  const std::string path = FindLastAutomaticSession(host.Drives());
  if (path.empty()) return;
  OpenChosenScan(host, path);
}

}  // namespace qx
