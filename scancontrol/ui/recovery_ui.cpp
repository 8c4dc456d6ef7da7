/*
 * Handles the recovery's destination folder and its end. A chosen folder is tested by creating a
 * file in it, and is stored in the profile only if that works. When a recovery finishes, a tray
 * notice, a sound and the raised window tell the user; opening the folder later depends on that
 * notice still being the last one shown.
 */
#include "scancontrol/ui/recovery_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "common/text/ui_strings.h"
#include "scancontrol/ui/finish_sound.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/ui_log.h"
#include "session/main_frame_state.h"
#include "storage/text/format_string.h"
#include "uikit/base/ui_helpers.h"

namespace qx {

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

QString Format(uint32_t id, const QString& a, const QString& b = QString()) {
  return Text(FormatString(LoadUiString(id), a.toStdU16String(), b.toStdU16String()));
}

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// Creates and removes a real file, since permission bits alone would not reveal, say, a read-only
// mount. A null string means the folder can be written to; otherwise the system's error text is
// returned.
QString WriteProbeProblem(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  const int directory = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return ErrnoText(errno);
  QString problem;
  for (int attempt = 0;; ++attempt) {
    const QByteArray name =
        ".qx-write-probe-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // O_EXCL makes a name already taken fail with EEXIST instead of opening the user's file. Going
    // through the directory's descriptor keeps creation and removal in the same folder even if its
    // path is renamed meanwhile.
    const int file =
        ::openat(directory, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) {
      ::close(file);
      // A probe left behind is only logged: the folder has already proved writable.
      if (::unlinkat(directory, name.constData(), 0) != 0)
        UiLog(QStringLiteral("The write probe %1/%2 could not be removed: %3")
                  .arg(folder, QString::fromLatin1(name), ErrnoText(errno)));
      break;
    }
    // Only a name clash is retried, with a new random name: attempts 0 to 16, so 17 tries at most.
    if (errno != EEXIST || attempt >= 16) {
      // Read before the directory is closed, as close may change errno.
      problem = ErrnoText(errno);
      break;
    }
  }
  ::close(directory);
  return problem;
}

QString PickFolder(QWidget* owner, const QString& title, const QString& current) {
  QFileDialog dialog(owner, title, current);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  // Empty but not null: ChooseRecoveryFolder takes null as Cancel and empty as keeping the current
  // folder.
  return chosen.isEmpty() ? QString(QLatin1String("")) : chosen.first();
}

void ChooseRecoveryFolder(ScanUiHost& host, const FolderPicker& picker) {
  QString current = LastRecoverFolder();
  QString chosen = picker(host.OwnerWidget(), Text(LoadUiString(kTextChooseFolder)), current);
  if (chosen.isNull()) return;  // cancelled: nothing changes
  if (chosen.isEmpty()) chosen = current;
  const QString problem = WriteProbeProblem(chosen);
  if (problem.isEmpty()) {
    current = chosen;
    WriteProfileString(kProfileLastRecoverPath, current);
    // Hidden and system entries count too, so a folder holding only a dotfile is logged as not
    // empty. It is accepted all the same.
    if (!QDir(chosen).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      UiLog(Format(kTextFolderNotEmpty, chosen));
  } else {
    UiLog(Format(kTextFolderReadOnlyLog, chosen, problem.left(1024)));
    QMessageBox::warning(host.OwnerWidget(), QApplication::applicationDisplayName(),
                         Format(kTextFolderReadOnly, chosen));
  }
  // After a failed probe `current` is still the earlier folder, so the window shows that one
  // again.
  host.SetRecoveryFolderText(current);
}

void NotifyRecoveryFinishedWindow(ScanUiHost& host, FinishSound& sound) {
  MainFrameState& frame = host.Frame();
  if (frame.recoveryCancelRequested.load() || !frame.SelectedPartition()) return;
  host.ShowTrayNotice(Text(LoadUiString(kTextRecoveryFinishedTitle)),
                      Text(FormatString(LoadUiString(kTextRecoveryFinished), frame.SelectedPartitionName())));
  sound.Play();
  if (QWidget* window = host.OwnerWidget() ? host.OwnerWidget()->window() : nullptr) {
    QApplication::alert(window);
    ShowRestored(window);
    window->raise();
    window->activateWindow();
  }
}

void OnOpenRecoveryFolder(ScanUiHost& host) {
  const QString finished = Text(FormatString(LoadUiString(kTextRecoveryFinished), host.Frame().SelectedPartitionName()));
  const QString last = host.LastTrayNoticeText();
  // The notice is rebuilt with the partition selected now and compared with the last one shown;
  // the text with its placeholder unfilled matches too. Any other notice opens nothing.
  if (last.isEmpty() || (last != finished && last != Text(LoadUiString(kTextRecoveryFinished)))) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(LastRecoverFolder()));
}

}  // namespace qx
